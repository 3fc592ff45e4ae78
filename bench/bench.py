#!/usr/bin/env python3
"""Times textwechsler against sed, perl, sd and two C floors; see README.md.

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

import gen_corpus

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
MIB = 1 << 20

SEARCH, REPLACE = "haus", "Heim"


class Scenario:
    def __init__(self, kind, amount, runs, title, all_tools=True):
        self.kind, self.amount, self.runs, self.title = kind, amount, runs, title
        self.id = f"{kind}-{amount}"
        # False: only textwechsler and the floors (the peers rewrite every file,
        # which costs many minutes on the largest tree).
        self.all_tools = all_tools


def scenarios(args):
    if args.quick:
        r = args.runs or 3
        return [
            Scenario("tree", 200, r, "200 files"),
            Scenario("tree", 2000, r, "2 000 files"),
            Scenario("big", 4 * MIB, r, "one file of 4 MiB"),
            Scenario("big", 32 * MIB, r, "one file of 32 MiB"),
            Scenario("patho", 1 * MIB, r, "one line of 1 MiB, all occurrences"),
        ]
    small, main = args.runs or 5, args.runs or 3
    return [
        Scenario("tree", 2000, small, "2 000 files"),
        Scenario("tree", 20000, main, "20 000 files"),
        Scenario("tree", 200000, args.runs_large, "200 000 files", all_tools=args.large_all),
        Scenario("big", 32 * MIB, small, "one file of 32 MiB"),
        Scenario("big", 512 * MIB, main, "one file of 512 MiB"),
        Scenario("patho", 16 * MIB, main, "one line of 16 MiB, all occurrences"),
    ]


class Tool:
    def __init__(self, name, make, changes=True, peer=True):
        self.name = name
        self.peer = peer  # False: textwechsler itself or a floor
        self.make = make  # (work copy, per-tool files prefix) -> shell command
        self.changes = changes  # False: must leave every file as it was

    @property
    def slug(self):
        return re.sub(r"[^a-z0-9]+", "-", self.name.lower()).strip("-")


def tools(args, run_dir):
    q = shlex.quote
    search_file = os.path.join(run_dir, "suchen.txt")
    replace_file = os.path.join(run_dir, "ersetzen.txt")
    for path, text in ((search_file, SEARCH), (replace_file, REPLACE)):
        with open(path, "wb") as f:
            f.write(text.encode())  # no final line break: the text is exactly the word

    def found(exe):
        return f"find {q(exe)} -type f -name '*.txt' -exec "

    out = []
    if os.access(args.bin, os.X_OK):
        out.append(Tool("textwechsler", lambda w, p: (
            f"{q(args.bin)} {q(w + '/*.txt')} -V {q('-S:' + search_file)} {q('-E:' + replace_file)} "
            f"{q('-L:' + p + '.log')} >{q(p + '.out')} 2>&1 </dev/null"), peer=False))
    else:
        print(f"warning: {args.bin} not found, running without textwechsler", file=sys.stderr)
    out += [
        Tool("sed -i", lambda w, p: found(w) + f"sed -i 's/{SEARCH}/{REPLACE}/gI' {{}} +"),
        Tool("perl -pi", lambda w, p: found(w) + f"perl -pi -e 's/{SEARCH}/{REPLACE}/gi' {{}} +"),
        Tool("sd", lambda w, p: found(w) + f"sd -f i {SEARCH} {REPLACE} {{}} +"),
        Tool("floor: read", lambda w, p: f"{q(args.floors + '/floor_read')} {q(w)} .txt",
             changes=False, peer=False),
        Tool("floor: rewrite", lambda w, p: (
            f"{q(args.floors + '/floor_rewrite')} {q(w)} .txt {SEARCH} {REPLACE}"), peer=False),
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
            sh_out("python3 --version"),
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


def run_scenario(sc, tool_list, args, corpus_root, out_dir):
    tool_list = [t for t in tool_list if sc.all_tools or not t.peer]
    work_root = os.path.join(args.dir, "work", sc.id)
    shutil.rmtree(work_root, ignore_errors=True)
    os.makedirs(work_root)
    q = shlex.quote
    manifest = {True: corpus_root + ".expected.md5", False: corpus_root + ".orig.md5"}
    prep = os.path.join(HERE, "workcopy.py")
    json_path = os.path.join(out_dir, sc.id + ".json")
    cmd = ["hyperfine", "--runs", str(sc.runs), "--ignore-failure", "--export-json", json_path,
           "--style", "full" if sys.stdout.isatty() else "basic"]
    for t in tool_list:
        cmd += ["--prepare", f"python3 {q(prep)} prepare {q(work_root)} {q(t.slug)} "
                             f"{q(corpus_root)} {q(manifest[t.changes])}"]
    for t in tool_list:
        w = os.path.join(work_root, t.slug)
        cmd += ["-n", t.name, f"timeout -k 10 {timeout_for(sc, args)} " + t.make(w, os.path.join(work_root, t.slug))]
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
    work_root = os.path.join(args.dir, "work", sc.id + "-mem")
    shutil.rmtree(work_root, ignore_errors=True)
    os.makedirs(work_root)
    prep = os.path.join(HERE, "workcopy.py")
    out = {}
    print(f"\n=== peak memory: {sc.title} ===", flush=True)
    for t in tool_list:
        manifest = corpus_root + (".expected.md5" if t.changes else ".orig.md5")
        subprocess.run(["python3", prep, "prepare", work_root, t.slug, corpus_root, manifest], check=True)
        w = os.path.join(work_root, t.slug)
        report = os.path.join(work_root, t.slug + ".time")
        # time waits for sh, and the peak it reports covers sh's waited-for children.
        subprocess.run(["/usr/bin/time", "-v", "-o", report, "timeout", "-k", "10", str(timeout_for(sc, args)),
                        "sh", "-c", t.make(w, os.path.join(work_root, t.slug))])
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


def report(scs, results, memory, tool_list, info, args):
    out = ["## Machine", ""] + [f"- {x}" for x in info] + [""]
    out.append("Times in seconds, warm page cache, work copy brought back to the corpus before every run "
               "(not timed). 'vs tw': median of the tool / median of textwechsler. "
               "'check': MD5 of every file after every run against the expected result.")
    for sc in scs:
        rows = results.get(sc.id)
        if not rows:
            continue
        tw = rows.get("textwechsler", {}).get("median")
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
                 mem[t.name]["check"]] for t in tool_list]
        out += ["", f"### Peak memory: {sc.title}", "",
                table(["tool", "peak RSS MiB", "× file size", "check"], body)]
    # Growth: medians along each kind of corpus, with the factor from one size to the next.
    for kind, label in (("tree", "files"), ("big", "file size")):
        tier = [sc for sc in scs if sc.kind == kind and sc.id in results]
        if len(tier) < 2:
            continue
        header = ["tool"] + [sc.title for sc in tier]
        header += [f"×{tier[i + 1].amount // tier[i].amount} {label}" for i in range(len(tier) - 1)]
        body = []
        for t in tool_list:
            med = [results[sc.id].get(t.name, {}).get("median") for sc in tier]
            body.append([t.name] + [fmt(m) for m in med] +
                        [f"×{fmt(med[i + 1] / med[i])}" if med[i] and med[i + 1] else "—"
                         for i in range(len(tier) - 1)])
        out += ["", f"### Growth with the number of {label} (median seconds, factor)" if kind == "tree"
                else f"### Growth with the {label} (median seconds, factor)", "", table(header, body)]
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description="Benchmark of textwechsler against sed, perl, sd and C floors.")
    ap.add_argument("--quick", action="store_true", help="small corpora only (about a minute)")
    ap.add_argument("--dir", default="/tmp/textwechsler-bench",
                    help="folder for corpora, work copies and results (default %(default)s)")
    ap.add_argument("--bin", default=os.path.join(REPO, "build", "posix", "textwechsler"),
                    help="the textwechsler to measure (default %(default)s)")
    ap.add_argument("--floors", required=True, help="folder with the compiled floors")
    ap.add_argument("--runs", type=int, default=None,
                    help="timed runs per tool (default: 5 on 2 000 files and 32 MiB, 3 on 20 000 files, "
                         "512 MiB and the pathological file; quick: 3)")
    ap.add_argument("--runs-large", type=int, default=1, help="timed runs per tool on 200 000 files (default 1)")
    ap.add_argument("--large-all", action="store_true",
                    help="time sed, perl and sd on 200 000 files too (adds many minutes)")
    ap.add_argument("--timeout", type=int, default=600, help="seconds before one run is killed (default 600; at most 120 on the pathological file)")
    ap.add_argument("--only", help="comma-separated corpus ids to run, e.g. tree-20000,big-536870912")
    ap.add_argument("--tools", help="comma-separated tools, e.g. textwechsler,sed-i,floor-rewrite")
    ap.add_argument("--no-memory", action="store_true", help="skip the peak-memory runs")
    args = ap.parse_args()
    args.dir = os.path.abspath(args.dir)
    args.bin = os.path.abspath(args.bin)

    if os.path.realpath(args.dir).startswith(os.path.realpath(REPO) + os.sep):
        sys.exit("the benchmark folder must lie outside the repository")
    os.environ["LC_ALL"] = "C.UTF-8"
    stamp = time.strftime("%Y%m%d-%H%M%S")
    out_dir = os.path.join(args.dir, "results", stamp)
    run_dir = os.path.join(args.dir, "run")
    os.makedirs(out_dir)
    os.makedirs(run_dir, exist_ok=True)
    os.chdir(args.dir)
    if os.access(args.bin, os.X_OK):
        # A snapshot, so that a rebuild during the run cannot change what is measured.
        snap = os.path.join(args.dir, "bin", "textwechsler")
        os.makedirs(os.path.dirname(snap), exist_ok=True)
        if os.path.abspath(args.bin) != snap:
            shutil.copy2(args.bin, snap)
        args.bin_origin, args.bin = args.bin, snap
    tool_list = tools(args, run_dir)
    scs = scenarios(args)
    if args.only:
        wanted = args.only.split(",")
        scs = [sc for sc in scs if sc.id in wanted]

    started = time.time()
    corpus_dir = os.path.join(args.dir, "corpus")
    roots = {sc.id: gen_corpus.ensure(corpus_dir, sc.kind, sc.amount) for sc in scs}
    print(f"corpora ready after {time.time() - started:.0f} s", flush=True)

    info = machine_info() + ["at the start: " + load_now()]
    if getattr(args, "bin_origin", None):
        commit = sh_out(f"git -C {shlex.quote(REPO)} log -1 --format='%h %cs'")
        info.append(f"textwechsler: {args.bin_origin} (repository at {commit}), "
                    f"MD5 {sh_out('md5sum ' + shlex.quote(args.bin)).split()[0]}")
    results, memory = {}, []
    for sc in scs:
        results[sc.id] = run_scenario(sc, tool_list, args, roots[sc.id], out_dir)
    if not args.no_memory:
        # The largest single file and the pathological one; memory is a multiple of their size.
        for kind in ("big", "patho"):
            tier = [sc for sc in scs if sc.kind == kind]
            if tier:
                sc = tier[-1]
                with open(roots[sc.id] + ".stamp.json") as f:
                    size = json.load(f)["bytes"]
                memory.append((sc, measure_memory(sc, tool_list, args, roots[sc.id], size)))
    shutil.rmtree(os.path.join(args.dir, "work"), ignore_errors=True)
    info.append("at the end: " + load_now())

    text = report(scs, results, memory, tool_list, info, args)
    text += f"\nTotal time of the benchmark: {(time.time() - started) / 60:.1f} min\n"
    with open(os.path.join(out_dir, "results.md"), "w") as f:
        f.write(text)
    print("\n" + text)
    print(f"Results: {out_dir}/results.md (hyperfine JSON beside it)")
    failed = any("DIFFERENT" in r["check"] or "NOT CHECKED" in r["check"]
                 for rows in results.values() for r in rows.values())
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
