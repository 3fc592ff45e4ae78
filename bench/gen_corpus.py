#!/usr/bin/env python3
"""Deterministic benchmark corpora and the result a correct replacement leaves.

Kinds of corpus (each in a folder of its own), for the replacement of 'haus'
by 'Heim', case ignored, in *.txt files:
  tree     N files of 1-20 KiB in folders nested three deep, about 20 files a
           folder, about 10 % of them holding 'haus' in some case
  big      one file of S bytes with about one occurrence per 100 KB
  plain    one file of S bytes without any occurrence
  patho    one file that is a single line made of nothing but occurrences
and for the replacement of 'int' by 'INT', case matched, in *.h files:
  include  a copy of /usr/include (regular files only, links left out), every
           line break made CR LF and a CR LF added at the end where missing

Every text file has CR LF after every line, the last one included, so that
any correct tool gives the same bytes (textwechsler writes a changed file
with CR LF line breaks, whatever it had before). The generated text is UTF-8,
German words with umlauts. Beside each corpus two manifests list the MD5 of every file: as
generated (<name>.orig.md5) and after a correct replacement
(<name>.expected.md5). The expected content is built from the same lines as
the corpus, not by running a tool.
"""

import argparse
import hashlib
import json
import os
import random
import re
import shutil
import sys
from typing import NamedTuple

# Bump when the output of any generator changes, so that cached corpora are rebuilt.
GENERATOR_VERSION = 3
SEED = 20240611

SEARCH = b"haus"
REPLACE = b"Heim"
_SEARCH_RE = re.compile(re.escape(SEARCH), re.IGNORECASE)


class Task(NamedTuple):
    """What every tool is asked to do on a corpus."""
    suffix: str  # the mask is '*' + suffix, subfolders included
    search: str
    replace: str
    match_case: bool


HAUS = Task(".txt", SEARCH.decode(), REPLACE.decode(), False)
# Case matched and ASCII: every tool agrees byte for byte on any text encoding
# whose ASCII bytes stand for ASCII characters only (UTF-8, Windows-1252).
INT = Task(".h", "int", "INT", True)
INCLUDE_SOURCE = "/usr/include"


def task_of(kind):
    return INT if kind == "include" else HAUS

FILES_PER_FOLDER = 20
MIN_FILE = 1024
MAX_FILE = 20 * 1024
SHARE_WITH_HITS = 0.10
BIG_GAP = 100_000  # mean distance of two occurrences in the big file

WORDS = """
der die das und oder aber nicht ein eine einen dem den des mit von zu auf
unter neben vor nach bei seit ohne gegen durch am im vom zum zur ist war
wird wurde sind waren hat hatte kann muss soll will darf mag sehr gern oft
immer heute morgen gestern bald schon noch wieder dort hier oben unten
Garten Baum Stadt Fenster Tür Straße Brücke Wasser Licht Abend Kinder Schule
Arbeit Zeit Jahr Weg Wald Feld Berg Fluss See Himmel Wolke Regen Sonne Wind
Stein Brot Milch Käse Apfel Birne Tisch Stuhl Lampe Buch Brief Zug Bahn Auto
Fahrrad Markt Kirche Turm Platz Hof Dorf Land Meer Insel Küste Hafen Schiff
Bäcker Metzger Lehrer Ärztin Nachbar Freundin Großvater Mädchen Junge Katze
Hund Vogel Pferd Kuh Schaf Ziege Fuchs Igel Maus Bär Löwe Tiger Blume Rose
Tulpe Gras Moos Eiche Buche Tanne Birke Weide Quelle Bach Teich Ufer Wiese
Acker Scheune Stall Zaun Tor Mauer Dach Keller Treppe Flur Küche Zimmer Bett
Schrank Spiegel Teppich Ofen Herd Topf Pfanne Teller Tasse Glas Löffel Gabel
Messer Schüssel Kanne Korb Kiste Sack Seil Nagel Hammer Säge Zange Leiter
groß klein alt neu jung schön hässlich warm kalt heiß kühl nass trocken hell
dunkel laut leise schnell langsam früh spät leicht schwer weich hart süß
sauer bitter salzig rund eckig lang kurz breit schmal hoch tief voll leer
gehen laufen fahren fliegen schwimmen lesen schreiben rechnen malen singen
tanzen spielen arbeiten schlafen essen trinken kochen backen waschen bauen
öffnen schließen suchen finden geben nehmen bringen holen tragen halten
""".split()

# Occurrences as they appear in running text: alone, in compounds and in all cases.
HIT_WORDS = """
Haus HAUS haus Haus Haus haus HAUS Hause Häuser Gasthaus Rathaus Haustür
Hausaufgabe Krankenhaus Bauernhaus HAUSTÜR Hausmeister Treppenhaus hausen
Hausnummer Gewächshaus HausHaus
""".split()

PUNCT = [".", ".", ".", ",", "!", "?", ":", ";"]


def _check_vocabulary():
    for w in WORDS:
        if _SEARCH_RE.search(w.encode()):
            raise SystemExit(f"filler word {w!r} holds the search text")


def _make_line(rng, words):
    n = rng.randint(4, 16)
    parts = [rng.choice(words) for _ in range(n)]
    parts[0] = parts[0][:1].upper() + parts[0][1:]
    return " ".join(parts) + rng.choice(PUNCT)


class Pools:
    """Lines without and with occurrences; each line carries its CR LF."""

    def __init__(self, rng):
        _check_vocabulary()
        plain = []
        for i in range(20000):
            # Some empty lines, as real text has paragraphs.
            plain.append(b"\r\n" if i % 23 == 0 else (_make_line(rng, WORDS) + "\r\n").encode())
        self.plain = plain
        self.plain_len = [len(x) for x in plain]
        hits, twins = [], []
        for _ in range(2000):
            parts = _make_line(rng, WORDS).split(" ")
            # Start, end or middle of the line: the edges matter to some matchers.
            pos = rng.choice([0, len(parts), rng.randrange(len(parts) + 1)])
            parts.insert(pos, rng.choice(HIT_WORDS))
            line = (" ".join(parts) + "\r\n").encode()
            hits.append(line)
            twins.append(_SEARCH_RE.sub(REPLACE, line))
        self.hits = hits
        self.twins = twins


def _file_lines(rng, pools, size):
    """Indexes into pools.plain whose lines add up to at least size bytes."""
    idx = []
    total = 0
    n = len(pools.plain)
    lens = pools.plain_len
    while total < size:
        i = int(rng.random() * n)
        idx.append(i)
        total += lens[i]
    return idx


def _write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def gen_tree(root, count, rng, pools):
    """count *.txt files in leaf folders three levels deep, plus one non-matching
    file per leaf folder that a correct tool must leave alone."""
    leaves = -(-count // FILES_PER_FOLDER)
    fan = 1
    while fan ** 3 < leaves:
        fan += 1
    orig, expected = {}, {}
    with_hits = 0
    for leaf in range(leaves):
        a, b, c = leaf // (fan * fan), (leaf // fan) % fan, leaf % fan
        rel_dir = f"a{a:02d}/b{b:02d}/c{c:02d}"
        os.makedirs(os.path.join(root, rel_dir), exist_ok=True)
        note = "Notiz: das Haus bleibt, denn diese Datei passt nicht zur Maske.\r\n".encode()
        rel = f"{rel_dir}/notiz.md"
        _write(os.path.join(root, rel), note)
        orig[rel] = expected[rel] = hashlib.md5(note).hexdigest()
        for k in range(leaf * FILES_PER_FOLDER, min(count, (leaf + 1) * FILES_PER_FOLDER)):
            size = rng.randint(MIN_FILE, MAX_FILE)
            lines = [pools.plain[i] for i in _file_lines(rng, pools, size)]
            twin = lines
            if rng.random() < SHARE_WITH_HITS:
                with_hits += 1
                twin = list(lines)
                for _ in range(rng.randint(1, 3)):
                    # Any line, the first and the last included.
                    at = rng.randrange(len(lines))
                    h = rng.randrange(len(pools.hits))
                    lines[at] = pools.hits[h]
                    twin[at] = pools.twins[h]
            data = b"".join(lines)
            rel = f"{rel_dir}/text{k:06d}.txt"
            _write(os.path.join(root, rel), data)
            orig[rel] = hashlib.md5(data).hexdigest()
            expected[rel] = hashlib.md5(b"".join(twin)).hexdigest() if twin is not lines else orig[rel]
    return orig, expected, {"files": count, "folders": leaves, "fan": fan, "files_with_hits": with_hits}


def gen_big(root, size, rng, pools):
    """One file of exactly size bytes, an occurrence every BIG_GAP bytes on average."""
    os.makedirs(root, exist_ok=True)
    rel = "gross.txt"
    h_orig, h_exp = hashlib.md5(), hashlib.md5()
    hits = 0
    written = 0
    with open(os.path.join(root, rel), "wb") as f:
        # Each pass writes less than 1.5 gaps plus two lines, so a good margin stays.
        while size - written > 3 * BIG_GAP:
            gap = rng.randint(BIG_GAP // 2, BIG_GAP * 3 // 2)
            lines = [pools.plain[i] for i in _file_lines(rng, pools, gap)]
            data = b"".join(lines)
            h = rng.randrange(len(pools.hits))
            at = rng.randrange(len(lines) + 1)
            # The occurrence goes in between two plain lines, so both twins stay aligned.
            pre, post = b"".join(lines[:at]), b"".join(lines[at:])
            f.write(pre + pools.hits[h] + post)
            h_orig.update(pre + pools.hits[h] + post)
            h_exp.update(pre + pools.twins[h] + post)
            written += len(data) + len(pools.hits[h])
            hits += 1
        _write_plain(f, size - written, rng, pools, (h_orig, h_exp))
    return {rel: h_orig.hexdigest()}, {rel: h_exp.hexdigest()}, {"bytes": size, "occurrences": hits}


def _write_plain(f, size, rng, pools, hashes):
    """Plain lines of exactly size bytes: random ones, then one filler line that
    makes the size exact. Written and hashed in pieces of about 1 MiB."""
    longest = max(max(pools.plain_len), max(len(x) for x in pools.hits))
    tail, held = [], 0
    rest = size
    while rest > 2 * longest:
        tail.append(pools.plain[int(rng.random() * len(pools.plain))])
        rest -= len(tail[-1])
        held += len(tail[-1])
        if held >= 1 << 20:
            _put(f, b"".join(tail), hashes)
            tail, held = [], 0
    tail.append((b"Ende " * (rest // 5 + 1))[: rest - 2] + b"\r\n")
    _put(f, b"".join(tail), hashes)


def _put(f, data, hashes):
    f.write(data)
    for h in hashes:
        h.update(data)


def gen_plain(root, size, rng, pools):
    """One file of exactly size bytes without any occurrence."""
    os.makedirs(root, exist_ok=True)
    rel = "ohne.txt"
    h = hashlib.md5()
    with open(os.path.join(root, rel), "wb") as f:
        _write_plain(f, size, rng, pools, (h,))
    return {rel: h.hexdigest()}, {rel: h.hexdigest()}, {"bytes": size, "occurrences": 0}


def gen_patho(root, size, rng, pools):
    """One line of size bytes made only of occurrences in mixed case, then CR LF."""
    os.makedirs(root, exist_ok=True)
    rel = "lauf.txt"
    unit = b"HaushAUsHAUShaus"
    n = (size - 2) // len(SEARCH)
    body = (unit * (n // 4 + 1))[: n * len(SEARCH)] + b"\r\n"
    _write(os.path.join(root, rel), body)
    twin = REPLACE * n + b"\r\n"
    return ({rel: hashlib.md5(body).hexdigest()}, {rel: hashlib.md5(twin).hexdigest()},
            {"bytes": len(body), "occurrences": n})


def crlf_lines(data):
    """The text with every line break (CR LF, lone CR, lone LF) made CR LF and
    a CR LF after the last line where it had none."""
    data = re.sub(rb"\r\n|\r|\n", b"\r\n", data)
    return data + b"\r\n" if data and not data.endswith(b"\r\n") else data


def gen_include(root, _amount, _rng, _pools, source=INCLUDE_SOURCE):
    """A copy of the system's headers as CR LF text, regular files only."""
    task = INT
    orig, expected = {}, {}
    changed = 0
    for dirpath, dirnames, filenames in os.walk(source):
        dirnames.sort()
        rel_dir = os.path.relpath(dirpath, source)
        os.makedirs(os.path.join(root, rel_dir), exist_ok=True)
        for name in sorted(filenames):
            path = os.path.join(dirpath, name)
            # Links would be a second way to the same file for some tools and
            # none for others; a name that only the case-blind mask takes
            # would be processed by textwechsler alone.
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            if name.lower().endswith(task.suffix) != name.endswith(task.suffix):
                continue
            with open(path, "rb") as f:
                data = crlf_lines(f.read())
            rel = os.path.normpath(os.path.join(rel_dir, name))
            _write(os.path.join(root, rel), data)
            orig[rel] = hashlib.md5(data).hexdigest()
            new = data.replace(task.search.encode(), task.replace.encode()) if name.endswith(task.suffix) else data
            expected[rel] = hashlib.md5(new).hexdigest()
            changed += new != data
    masked = sum(1 for rel in orig if rel.endswith(task.suffix))
    return orig, expected, {"files": len(orig), "masked": masked, "changed": changed,
                            "bytes": sum(os.path.getsize(os.path.join(root, r)) for r in orig)}


KINDS = {"tree": gen_tree, "big": gen_big, "plain": gen_plain, "patho": gen_patho, "include": gen_include}


def _write_manifest(path, sums):
    with open(path, "w") as f:
        for rel in sorted(sums):
            f.write(f"{sums[rel]}  {rel}\n")


def corpus_name(kind, amount):
    return kind if amount is None else f"{kind}-{amount}"


def ensure(corpus_dir, kind, amount, quiet=False):
    """Builds corpus <kind>-<amount> under corpus_dir unless an identical one is
    there already; returns its folder. amount: files for tree, bytes for big,
    plain and patho, None for include."""
    name = corpus_name(kind, amount)
    root = os.path.join(corpus_dir, name)
    stamp_path = root + ".stamp.json"
    stamp = {"version": GENERATOR_VERSION, "seed": SEED, "kind": kind, "amount": amount}
    try:
        with open(stamp_path) as f:
            old = json.load(f)
        if {k: old.get(k) for k in stamp} == stamp and os.path.isdir(root):
            return root
    except (OSError, ValueError):
        pass
    if not quiet:
        print(f"Generating corpus {name} ...", file=sys.stderr, flush=True)
    shutil.rmtree(root, ignore_errors=True)
    if os.path.exists(stamp_path):
        os.remove(stamp_path)
    os.makedirs(root)
    # One generator per corpus, so each corpus is the same whichever others exist.
    rng = random.Random(f"{SEED}-{kind}-{amount}")
    pools = Pools(random.Random(SEED))
    orig, expected, info = KINDS[kind](root, amount, rng, pools)
    _write_manifest(root + ".orig.md5", orig)
    _write_manifest(root + ".expected.md5", expected)
    stamp.update(info)
    with open(stamp_path, "w") as f:
        json.dump(stamp, f, indent=1)
    return root


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("corpus_dir")
    ap.add_argument("kind", choices=sorted(KINDS))
    ap.add_argument("amount", type=int, nargs="?", help="files (tree) or bytes (big, plain, patho); none for include")
    a = ap.parse_args()
    print(ensure(a.corpus_dir, a.kind, a.amount))


if __name__ == "__main__":
    main()
