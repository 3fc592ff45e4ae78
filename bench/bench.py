#!/usr/bin/env python3
"""Times textwechsler against sed, perl, sd and three C floors; see README.md.

Normally started through run.sh, which compiles the floors first.
"""

import argparse
import json
import os
import platform
import re
import shlex
import shutil
import subprocess
import sys
import time

import chart
import gen_corpus
import targets

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
MIB = 1 << 20
GIB = 1 << 30


class Scenario:
    def __init__(self, kind, amount, runs, title, all_tools=True, memory=False, wine=False):
        self.kind, self.amount, self.runs, self.title = kind, amount, runs, title
        self.id = gen_corpus.corpus_name(kind, amount)
        self.task = gen_corpus.task_of(kind)
        # False: only textwechsler and the floors (the peers rewrite every file,
        # which costs many minutes on the largest tree).
        self.all_tools = all_tools
        self.memory = memory  # also one run of each tool for its peak memory
        self.wine = wine  # the POSIX build against the Windows build under Wine, nothing else

    def takes(self, tool):
        if self.wine:
            return tool.name in (targets.TW, targets.WINE)
        return not tool.wine and (self.all_tools or not tool.peer)


def scenarios(args, quick):
    if quick:
        r = args.runs or 3
        return [
            Scenario("tree", 200, r, "200 files"),
            Scenario("tree", 2000, r, "2 000 files"),
            Scenario("include", None, r, "/usr/include, *.h, int → INT"),
            Scenario("tree", 1000, r, "1 000 files, Windows build under Wine", wine=True),
            Scenario("big", 4 * MIB, r, "one file of 4 MiB"),
            Scenario("big", 32 * MIB, r, "one file of 32 MiB", memory=True),
            Scenario("plain", 32 * MIB, r, "one file of 32 MiB without occurrence", memory=True),
            Scenario("patho", 1 * MIB, r, "one line of 1 MiB, all occurrences", memory=True),
        ]
    small, main = args.runs or 5, args.runs or 3
    out = [
        Scenario("tree", 2000, small, "2 000 files"),
        Scenario("tree", 4000, small, "4 000 files"),
        Scenario("tree", 20000, main, "20 000 files"),
        Scenario("tree", 200000, args.runs_large, "200 000 files", all_tools=args.large_all),
        Scenario("include", None, main, "/usr/include, *.h, int → INT"),
        Scenario("tree", 1000, small, "1 000 files, Windows build under Wine", wine=True),
        Scenario("big", 32 * MIB, small, "one file of 32 MiB"),
        Scenario("big", 512 * MIB, main, "one file of 512 MiB", memory=True),
        Scenario("big", 3 * GIB, args.runs_large, "one file of 3 GiB", memory=True),
        Scenario("plain", 512 * MIB, main, "one file of 512 MiB without occurrence", memory=True),
        Scenario("patho", 16 * MIB, main, "one line of 16 MiB, all occurrences", memory=True),
    ]
    return [sc for sc in out if not (args.no_huge and sc.amount == 3 * GIB)]


def chosen_scenarios(args):
    """The run's scenarios; --only picks from those of both modes."""
    scs = scenarios(args, args.quick)
    if not args.only:
        return scs
    known = {sc.id: sc for sc in scs}  # the mode's own first: their runs, their order
    for sc in scenarios(args, not args.quick):
        known.setdefault(sc.id, sc)
    wanted = [w.strip() for w in args.only.split(",")]
    unknown = [w for w in wanted if w not in known]
    if unknown:
        sys.exit(f"unknown corpus: {', '.join(unknown)}; known: {', '.join(known)}")
    return [known[w] for w in known if w in wanted]


class Tool:
    def __init__(self, name, make, changes=True, peer=True, wine=False):
        self.name = name
        self.peer = peer  # False: textwechsler itself or a floor
        self.make = make  # (work copy, per-tool files prefix, task) -> shell command
        self.changes = changes  # False: must leave every file as it was
        self.wine = wine  # runs under Wine: only in the Wine row

    @property
    def slug(self):
        return re.sub(r"[^a-z0-9]+", "-", self.name.lower()).strip("-")


def wine_path(path):
    """A host path as a program under Wine sees it (drive Z: is the root)."""
    return "Z:" + path.replace("/", "\\")


def tools(args, run_dir):
    q = shlex.quote

    def texts(task):
        """The search and replace files of a task (rewritten, same bytes, for each command)."""
        paths = []
        for kind, text in (("suchen", task.search), ("ersetzen", task.replace)):
            path = os.path.join(run_dir, f"{kind}-{task.search}.txt")
            with open(path, "wb") as f:
                f.write(text.encode())  # no final line break: the text is exactly the word
            paths.append(path)
        return paths

    def found(w, task):
        return f"find {q(w)} -type f -name {q('*' + task.suffix)} -exec "

    def textwechsler(exe, path, switch):
        def make(w, p, task):
            search_file, replace_file = texts(task)
            case = [switch + "G"] if task.match_case else []
            argv = [path(w + "/*" + task.suffix), switch + "V"] + case + [
                switch + "S:" + path(search_file), switch + "E:" + path(replace_file),
                switch + "L:" + path(p + ".log")]
            return f"{exe} {' '.join(q(a) for a in argv)} >{q(p + '.out')} 2>&1 </dev/null"
        return make

    def sed(w, p, task):
        return found(w, task) + f"sed -i {q(f's/{task.search}/{task.replace}/g' + ('' if task.match_case else 'I'))} {{}} +"

    def perl(w, p, task):
        return found(w, task) + f"perl -pi -e {q(f's/{task.search}/{task.replace}/g' + ('' if task.match_case else 'i'))} {{}} +"

    def sd(w, p, task):
        return found(w, task) + f"sd -f {'c' if task.match_case else 'i'} {q(task.search)} {q(task.replace)} {{}} +"

    def floor(name):
        def make(w, p, task):
            case = ["-G"] if task.match_case else []
            return " ".join(q(a) for a in [os.path.join(args.floors, name)] + case +
                            [w, task.suffix, task.search, task.replace])
        return make

    out = []
    if os.access(args.bin, os.X_OK):
        out.append(Tool(targets.TW, textwechsler(q(args.bin), lambda x: x, "-"), peer=False))
    else:
        print(f"warning: {args.bin} not found, running without textwechsler", file=sys.stderr)
    if args.win_bin and os.path.isfile(args.win_bin) and shutil.which("wine"):
        out.append(Tool(targets.WINE, textwechsler("wine " + q(args.win_bin), wine_path, "/"),
                        peer=False, wine=True))
    elif args.win_bin:
        print(f"warning: {args.win_bin} or wine not found, running without the Windows build", file=sys.stderr)
    out += [
        Tool("sed -i", sed),
        Tool("perl -pi", perl),
        Tool("sd", sd),
        Tool("floor: read", lambda w, p, task: f"{q(args.floors + '/floor_read')} {q(w)} {q(task.suffix)}",
             changes=False, peer=False),
        Tool(targets.REWRITE, floor("floor_rewrite"), peer=False),
        Tool(targets.STREAM, floor("floor_stream"), peer=False),
    ]
    if args.tools:
        wanted = [t.strip() for t in args.tools.split(",")]
        out = [t for t in out if t.slug in wanted or t.name in wanted]
    return out


def sh_out(cmd):
    try:
        return subprocess.run(cmd, shell=True, capture_output=True, text=True).stdout.strip()
    except OSError:
        return "?"


def machine_info():
    cpu = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    return [
        f"CPU: {cpu}; nproc: {sh_out('nproc')}",
        "memory (free -h): total {1}, used {2}, available {6}".format(*sh_out("free -h | sed -n 2p").split()),
        f"kernel: {platform.release()}; file system of the work folder: " + sh_out("df -T . | awk 'NR==2{print $2}'"),
        "versions: " + "; ".join([
            sh_out("hyperfine --version"), sh_out("sed --version | head -1"),
            sh_out("perl -e 'print \"perl $^V\"'"), sh_out("sd --version"),
            sh_out("python3 --version"), sh_out("wine --version"),
        ]),
    ]


def load_now():
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    try:
        with open("/proc/pressure/cpu") as f:
            cpu = f.readline().split()[2]  # avg60 of 'some': share of time tasks waited for a CPU
    except OSError:
        cpu = "?"
    return f"load average {load}, CPU pressure (some) {cpu}"


def fmt(x):
    if x is None:
        return "—"
    if x >= 100:
        return f"{x:.0f}"
    if x >= 10:
        return f"{x:.1f}"
    if x >= 1:
        return f"{x:.2f}"
    return f"{x:.3f}"


def last_verdicts(work_root, tool):
    path = os.path.join(work_root, tool.slug + ".verdicts")
    try:
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]
    except OSError:
        return []


def verdict_text(verdicts, runs):
    if len(verdicts) < runs:
        return f"NOT CHECKED ({len(verdicts)}/{runs})"
    bad = [v for v in verdicts if not v["ok"]]
    if not bad:
        return "same"
    v = bad[0]
    parts = [f"{v[k]} {k}" for k in ("differ", "missing", "extra") if v[k]]
    if v.get("console"):
        parts.append(v["console"])
    return f"DIFFERENT in {len(bad)}/{len(verdicts)} runs: " + ", ".join(parts) + \
        (" (e.g. " + ", ".join(v["examples"][:2]) + ")" if v["examples"] else "")


def timeout_for(sc, args):
    # Linear work on the pathological file takes seconds; a quadratic one would
    # take hours, and is cut short sooner.
    return min(args.timeout, 120) if sc.kind == "patho" else args.timeout


def prepare_command(work_root, tool, corpus_root, sc):
    """workcopy.py's prepare: check the last run, restore the copy, sync."""
    manifest = corpus_root + (".expected.md5" if tool.changes else ".orig.md5")
    return ["python3", os.path.join(HERE, "workcopy.py"), "prepare", work_root, tool.slug, corpus_root,
            manifest, sc.task.suffix]


def run_scenario(sc, tool_list, args, corpus_root, out_dir):
    tool_list = [t for t in tool_list if sc.takes(t)]
    work_root = os.path.join(args.dir, "work", sc.id)
    shutil.rmtree(work_root, ignore_errors=True)
    os.makedirs(work_root)
    prep = os.path.join(HERE, "workcopy.py")
    json_path = os.path.join(out_dir, sc.id + ".json")
    cmd = ["hyperfine", "--runs", str(sc.runs), "--ignore-failure", "--export-json", json_path,
           "--style", "full" if sys.stdout.isatty() else "basic"]
    for t in tool_list:
        cmd += ["--prepare", shlex.join(prepare_command(work_root, t, corpus_root, sc))]
    for t in tool_list:
        w = os.path.join(work_root, t.slug)
        cmd += ["-n", t.name, f"timeout -k 10 {timeout_for(sc, args)} " + t.make(w, w, sc.task)]
    print(f"\n=== {sc.title} ({sc.id}), {sc.runs} run(s) per tool ===", flush=True)
    subprocess.run(cmd, check=True)
    subprocess.run(["python3", prep, "finish", work_root], check=True)
    with open(json_path) as f:
        results = json.load(f)["results"]
    rows = {}
    for t, r in zip(tool_list, results):
        codes = [c for c in r.get("exit_codes", []) if c != 0]
        rows[t.name] = {
            "median": r["median"], "min": r["min"], "max": r["max"],
            "cpu": r["user"] + r["system"],
            "check": verdict_text(last_verdicts(work_root, t), sc.runs),
            "exit": ("timeout" if 124 in codes else f"exit {codes[0]}") if codes else "",
        }
    return rows


def measure_memory(sc, tool_list, args, corpus_root, size):
    """Peak resident memory of one run of each tool, from /usr/bin/time -v."""
    tool_list = [t for t in tool_list if sc.takes(t)]
    work_root = os.path.join(args.dir, "work", sc.id + "-mem")
    shutil.rmtree(work_root, ignore_errors=True)
    os.makedirs(work_root)
    prep = os.path.join(HERE, "workcopy.py")
    out = {}
    print(f"\n=== peak memory: {sc.title} ===", flush=True)
    for t in tool_list:
        subprocess.run(prepare_command(work_root, t, corpus_root, sc), check=True)
        w = os.path.join(work_root, t.slug)
        report = os.path.join(work_root, t.slug + ".time")
        # time waits for sh, and the peak it reports covers sh's waited-for children.
        subprocess.run(["/usr/bin/time", "-v", "-o", report, "timeout", "-k", "10", str(timeout_for(sc, args)),
                        "sh", "-c", t.make(w, w, sc.task)])
        subprocess.run(["python3", prep, "finish", work_root], check=True)
        with open(report) as f:
            m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
        kib = int(m.group(1)) if m else None
        check = verdict_text(last_verdicts(work_root, t), 1)
        out[t.name] = {"kib": kib, "multiple": kib * 1024 / size if kib else None, "check": check}
        print(f"{t.name:16} {kib / 1024 if kib else 0:9.1f} MiB  {check}", flush=True)
    return out


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(lines)


def report(scs, results, memory, tool_list, info, titles):
    out = ["## Machine", ""] + [f"- {x}" for x in info] + [""]
    out += ["## Targets", "", "From the medians below; 'not measured' where the run left the row out.", "",
            table(["target", "row", "measured", "met"], targets.judge(scs, results, memory, fmt, titles)), ""]
    out.append("Times in seconds, warm page cache, work copy brought back to the corpus and `sync` before "
               "every run (not timed). 'vs tw': median of the tool / median of textwechsler (the POSIX "
               "build; in the Wine row this is Wine / POSIX). "
               "'check': MD5 of every file after every run against the expected result.")
    for sc in scs:
        rows = results.get(sc.id)
        if not rows:
            continue
        tw = rows.get(targets.TW, {}).get("median")
        body = []
        for t in tool_list:
            if t.name not in rows:
                continue
            r = rows[t.name]
            body.append([t.name, fmt(r["median"]), f"{fmt(r['min'])}–{fmt(r['max'])}", fmt(r["cpu"]),
                         fmt(r["median"] / tw) if tw else "—",
                         r["check"] + (f" ({r['exit']})" if r["exit"] else "")])
        out += ["", f"### {sc.title} ({sc.runs} run{'s' if sc.runs > 1 else ''})", "",
                table(["tool", "median", "min–max", "CPU (mean user+sys)", "vs tw", "check"], body)]
    for sc, mem in memory:
        body = [[t.name, fmt(mem[t.name]["kib"] / 1024) if mem[t.name]["kib"] else "—",
                 fmt(mem[t.name]["multiple"]) + "×" if mem[t.name]["multiple"] else "—",
                 mem[t.name]["check"]] for t in tool_list if t.name in mem]
        out += ["", f"### Peak memory: {sc.title}", "",
                table(["tool", "peak RSS MiB", "× file size", "check"], body)]
    # Growth: medians along each kind of corpus, with the factor from one size to the next.
    for kind, label in (("tree", "files"), ("big", "file size")):
        tier = [sc for sc in scs if sc.kind == kind and not sc.wine and sc.id in results]
        if len(tier) < 2:
            continue
        header = ["tool"] + [sc.title for sc in tier]
        header += [f"×{tier[i + 1].amount // tier[i].amount} {label}" for i in range(len(tier) - 1)]
        body = []
        for t in tool_list:
            med = [results[sc.id].get(t.name, {}).get("median") for sc in tier]
            if not any(med):
                continue
            body.append([t.name] + [fmt(m) for m in med] +
                        [f"×{fmt(med[i + 1] / med[i])}" if med[i] and med[i + 1] else "—"
                         for i in range(len(tier) - 1)])
        out += ["", f"### Growth with the number of {label} (median seconds, factor)" if kind == "tree"
                else f"### Growth with the {label} (median seconds, factor)", "", table(header, body)]
    return "\n".join(out) + "\n"


def ratio_chart(scs, results, tool_list, when):
    """ratios.svg: every tool against textwechsler, textwechsler against every floor."""
    floors = [t.name for t in tool_list if not t.peer and t.name.startswith("floor")]
    others = [t.name for t in tool_list if t.name != targets.TW and t.name not in floors]
    bounds = {(sc_id, bar): bound for sc_id, bar, bound in targets.marks(scs)}
    groups, marks = [], {}
    for sc in scs:
        rows = results.get(sc.id, {})
        tw = rows.get(targets.TW, {}).get("median")
        if not tw:
            continue
        left = [(n, rows[n]["median"] / tw) for n in others if n in rows and rows[n]["median"]]
        right = [(n, tw / rows[n]["median"]) for n in floors if n in rows and rows[n]["median"]]
        groups.append((sc.title, [left, right]))
        for panel, bars in enumerate((left, right)):
            for name, _ in bars:
                if (sc.id, name) in bounds:
                    marks[(sc.title, panel, name)] = bounds[(sc.id, name)]
    if not groups:
        return None
    return chart.svg(f"textwechsler against the other tools and the floors, medians ({when})",
                     [("tool / textwechsler", "above 1: textwechsler is faster"),
                      ("textwechsler / floor", "above 1: textwechsler is slower")],
                     groups, marks)


def snapshot(path, name, args):
    """A copy in DIR/bin, so that a rebuild during the run cannot change what is measured."""
    snap = os.path.join(args.dir, "bin", name)
    os.makedirs(os.path.dirname(snap), exist_ok=True)
    if os.path.abspath(path) != snap:
        shutil.copy2(path, snap)
    return snap


def start_wine(args):
    """A prefix of the benchmark's own, set up as scripts/wine-prefix.sh does, and
    Wine started once, so that the timed runs find its server and services up."""
    os.environ.update(WINEPREFIX=os.path.join(args.dir, "wine"), WINEDEBUG="-all",
                      WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY="", WAYLAND_DISPLAY="")
    print("starting Wine ...", flush=True)
    subprocess.run(["bash", os.path.join(REPO, "scripts", "wine-prefix.sh")], check=True)
    subprocess.run(["timeout", "300", "wine", args.win_bin, "/?"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser(description="Benchmark of textwechsler against sed, perl, sd and C floors.")
    ap.add_argument("--quick", action="store_true", help="small corpora only (a few minutes)")
    ap.add_argument("--dir", default="/tmp/textwechsler-bench",
                    help="folder for corpora, work copies and results (default %(default)s)")
    ap.add_argument("--bin", default=os.path.join(REPO, "build", "posix", "textwechsler"),
                    help="the textwechsler to measure (default %(default)s)")
    ap.add_argument("--win-bin", default=os.path.join(REPO, "build", "win", "Textwechsler.exe"),
                    help="the Windows build for the Wine row (default %(default)s)")
    ap.add_argument("--floors", required=True, help="folder with the compiled floors")
    ap.add_argument("--runs", type=int, default=None,
                    help="timed runs per tool (default: 5 on 2 000, 4 000 and 1 000 (Wine) files and 32 MiB, "
                         "3 on 20 000 files, /usr/include, both files of 512 MiB and the pathological file; quick: 3)")
    ap.add_argument("--runs-large", type=int, default=1,
                    help="timed runs per tool on 200 000 files and on 3 GiB (default 1)")
    ap.add_argument("--large-all", action="store_true",
                    help="time sed, perl and sd on 200 000 files too (adds many minutes)")
    ap.add_argument("--no-huge", action="store_true", help="leave out the file of 3 GiB (3 GB less corpus, 6 GB less work space)")
    ap.add_argument("--timeout", type=int, default=600, help="seconds before one run is killed (default 600; at most 120 on the pathological file)")
    ap.add_argument("--only", help="comma-separated corpus ids to run, from the full or the quick list, "
                                   "e.g. tree-20000,big-536870912,include")
    ap.add_argument("--tools", help="comma-separated tools, e.g. textwechsler,sed-i,floor-rewrite")
    ap.add_argument("--no-memory", action="store_true", help="skip the peak-memory runs")
    args = ap.parse_args()
    args.dir = os.path.abspath(args.dir)
    args.bin = os.path.abspath(args.bin)
    args.win_bin = os.path.abspath(args.win_bin)

    if os.path.realpath(args.dir).startswith(os.path.realpath(REPO) + os.sep):
        sys.exit("the benchmark folder must lie outside the repository")
    scs = chosen_scenarios(args)
    os.environ["LC_ALL"] = "C.UTF-8"
    stamp = time.strftime("%Y%m%d-%H%M%S")
    out_dir = os.path.join(args.dir, "results", stamp)
    run_dir = os.path.join(args.dir, "run")
    os.makedirs(out_dir)
    os.makedirs(run_dir, exist_ok=True)
    os.chdir(args.dir)
    origins = {}
    if os.access(args.bin, os.X_OK):
        origins["textwechsler"], args.bin = args.bin, snapshot(args.bin, "textwechsler", args)
    wine = any(sc.wine for sc in scs) and os.path.isfile(args.win_bin) and bool(shutil.which("wine"))
    if wine:
        origins["Windows build"], args.win_bin = args.win_bin, snapshot(args.win_bin, "Textwechsler.exe", args)
    elif not any(sc.wine for sc in scs):
        args.win_bin = None
    tool_list = tools(args, run_dir)

    started = time.time()
    corpus_dir = os.path.join(args.dir, "corpus")
    roots = {sc.id: gen_corpus.ensure(corpus_dir, sc.kind, sc.amount) for sc in scs}
    print(f"corpora ready after {time.time() - started:.0f} s", flush=True)
    if wine:
        start_wine(args)

    info = machine_info() + ["at the start: " + load_now()]
    commit = sh_out(f"git -C {shlex.quote(REPO)} log -1 --format='%h %cs'")
    for what, origin in origins.items():
        snap = args.bin if what == "textwechsler" else args.win_bin
        info.append(f"{what}: {origin} (repository at {commit}), "
                    f"MD5 {sh_out('md5sum ' + shlex.quote(snap)).split()[0]}")
    results, memory = {}, []
    try:
        for sc in scs:
            results[sc.id] = run_scenario(sc, tool_list, args, roots[sc.id], out_dir)
        if not args.no_memory:
            for sc in (sc for sc in scs if sc.memory):
                with open(roots[sc.id] + ".stamp.json") as f:
                    size = json.load(f)["bytes"]
                memory.append((sc, measure_memory(sc, tool_list, args, roots[sc.id], size)))
    finally:
        if wine:
            subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)  # the prefix's own server only
    shutil.rmtree(os.path.join(args.dir, "work"), ignore_errors=True)
    info.append("at the end: " + load_now())

    titles = {sc.id: sc.title for quick in (False, True) for sc in scenarios(args, quick)}
    text = report(scs, results, memory, tool_list, info, titles)
    text += f"\nTotal time of the benchmark: {(time.time() - started) / 60:.1f} min\n"
    with open(os.path.join(out_dir, "results.md"), "w") as f:
        f.write(text)
    picture = ratio_chart(scs, results, tool_list, time.strftime("%Y-%m-%d"))
    if picture:
        with open(os.path.join(out_dir, "ratios.svg"), "w") as f:
            f.write(picture)
    print("\n" + text)
    print(f"Results: {out_dir}/results.md (hyperfine JSON and ratios.svg beside it)")
    failed = any("DIFFERENT" in r["check"] or "NOT CHECKED" in r["check"]
                 for rows in results.values() for r in rows.values())
    failed |= any("DIFFERENT" in m["check"] for _, mem in memory for m in mem.values())
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
