#!/usr/bin/env python3
"""Work copies of a corpus, and the check of what a tool left in them.

  workcopy.py prepare ROOT TOOL SOURCE MANIFEST [SUFFIX]
      Checks every copy left in ROOT (see finish), then gives ROOT/TOOL the
      exact content of SOURCE and flushes it to disk. MANIFEST holds the MD5
      sums that the copy must have once TOOL has run on it; SUFFIX (default
      .txt) ends the names of the files that TOOL works on.
  workcopy.py finish ROOT
      Checks and removes every copy left in ROOT.

The check compares the MD5 of every file in the copy with the manifest and
appends one JSON line to ROOT/TOOL.verdicts. Where the tool left its console
output in ROOT/TOOL.out, that is checked too. Used as hyperfine's --prepare
hook, so every timed run is checked, outside the timed part.

A checked copy is not deleted but brought back to the corpus: files whose
content differs are copied again from SOURCE, files that SOURCE lacks are
removed. On a tree of 200 000 files that saves deleting and writing every
file before each run (deleting is slow on a file system mounted with
'discard'); the content is the same as that of a fresh copy.
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys


def read_manifest(path):
    sums = {}
    with open(path) as f:
        for line in f:
            digest, rel = line.rstrip("\n").split("  ", 1)
            sums[rel] = digest
    return sums


def orig_manifest(source):
    return read_manifest(source.rstrip("/") + ".orig.md5")


def md5_tree(root):
    sums = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in filenames:
            path = os.path.join(dirpath, name)
            h = hashlib.md5()
            with open(path, "rb") as f:
                while chunk := f.read(1 << 20):
                    h.update(chunk)
            sums[os.path.relpath(path, root)] = h.hexdigest()
    return sums


def compare(actual, expected):
    """A verdict: ok, and the files that differ, are missing or are extra."""
    differ = sorted(r for r in expected if r in actual and actual[r] != expected[r])
    missing = sorted(r for r in expected if r not in actual)
    extra = sorted(r for r in actual if r not in expected)
    return {
        "ok": not (differ or missing or extra),
        "files": len(actual),
        "differ": len(differ),
        "missing": len(missing),
        "extra": len(extra),
        "examples": (differ[:3] + missing[:3] + extra[:3]),
    }


def check_console(out_path, expected, orig, suffix):
    """For textwechsler: one 'Bearbeite' line per file of the mask, 'Verändert!'
    on the changed ones. Returns None when that holds, else what was counted."""
    want_files = sum(1 for r in expected if r.endswith(suffix))
    want_changed = sum(1 for r in expected if expected[r] != orig.get(r))
    with open(out_path, "rb") as f:
        text = f.read()
    # Redirected output is UTF-8 from the POSIX build, Windows-1252 from the Windows one.
    changed_mark = "Verändert!"
    files = text.count(b"Bearbeite: ")
    changed = text.count(changed_mark.encode("utf-8")) + text.count(changed_mark.encode("cp1252"))
    if (files, changed) == (want_files, want_changed):
        return None
    return f"console shows {files} files, {changed} changed; expected {want_files}, {want_changed}"


def restore(copy, source, actual, orig):
    """Gives copy the content of source again, touching only what differs."""
    for rel in actual:
        if rel not in orig:
            os.remove(os.path.join(copy, rel))
    for rel, digest in orig.items():
        if actual.get(rel) != digest:
            dst = os.path.join(copy, rel)
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            shutil.copy2(os.path.join(source, rel), dst)


def check_leftovers(root, keep=True):
    """Checks every copy in root. With keep, one copy is restored to its corpus
    and returned with that corpus's path; all others are deleted."""
    kept = (None, None)
    for entry in sorted(os.listdir(root)):
        if not entry.endswith(".pending"):
            continue
        tool = entry[: -len(".pending")]
        with open(os.path.join(root, entry)) as f:
            pending = json.load(f)
        copy = os.path.join(root, tool)
        actual = md5_tree(copy)
        expected = read_manifest(pending["manifest"])
        orig = orig_manifest(pending["source"])
        verdict = compare(actual, expected)
        out = os.path.join(root, tool + ".out")
        if os.path.exists(out):
            verdict["console"] = check_console(out, expected, orig, pending.get("suffix", ".txt"))
            verdict["ok"] = verdict["ok"] and verdict["console"] is None
            os.remove(out)
        with open(os.path.join(root, tool + ".verdicts"), "a") as f:
            f.write(json.dumps(verdict) + "\n")
        os.remove(os.path.join(root, entry))
        if keep and kept[0] is None:
            restore(copy, pending["source"], actual, orig)
            kept = (copy, pending["source"])
        else:
            shutil.rmtree(copy)
    return kept


def prepare(root, tool, source, manifest, suffix=".txt"):
    os.makedirs(root, exist_ok=True)
    source = os.path.abspath(source)
    copy = os.path.join(root, tool)
    kept, kept_source = check_leftovers(root)
    if kept and kept_source == source:
        if kept != copy:
            shutil.rmtree(copy, ignore_errors=True)
            os.rename(kept, copy)
    else:
        if kept:
            shutil.rmtree(kept)
        shutil.rmtree(copy, ignore_errors=True)
        subprocess.run(["cp", "-a", source, copy], check=True)
    with open(os.path.join(root, tool + ".pending"), "w") as f:
        json.dump({"manifest": os.path.abspath(manifest), "source": source, "suffix": suffix}, f)
    # The copy's dirty pages, and those of the run before, go to disk now, not
    # during the next timed run.
    subprocess.run(["sync"], check=True)


def main(argv):
    if len(argv) in (6, 7) and argv[1] == "prepare":
        prepare(*argv[2:])
    elif len(argv) == 3 and argv[1] == "finish":
        check_leftovers(argv[2], keep=False)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
