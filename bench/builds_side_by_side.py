#!/usr/bin/env python3
"""Both builds of textwechsler side by side on one tree, the binaries alternating.

  builds_side_by_side.py TREE RUNS NAME=posix:BINARY NAME=win:EXE ...

Each run gets a fresh copy of TREE (then `sync`, not timed) and replaces 'haus'
by 'Heim' in every *.txt file, with /V (Windows build, run by `wine` in the
prefix that WINEPREFIX names) or -V (POSIX build). Printed per binary: the
median wall time with min-max, and the median CPU time of the run: the
program's own, plus that of the prefix's wineserver and winedevice processes
(Wine's server and its mount manager answer the program's requests there).
The MD5 of the whole tree after each run shows that every binary left the
same bytes. Start a persistent wineserver first (`wineserver -p`), so that no
run pays for Wine's start-up of its services.

Environment: TW_MASK (default *.txt), TW_SEARCH_TEXT (default haus).
"""

import hashlib
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TICK = os.sysconf("SC_CLK_TCK")


def wine_helpers(prefix):
    """Pids of the wineserver and winedevice processes of this prefix."""
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmd = f.read()
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read()
        except OSError:
            continue
        if (b"wineserver" in cmd or b"winedevice" in cmd) and prefix.encode() in env:
            pids.append(pid)
    return pids


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / TICK


def tree_md5(root):
    h = hashlib.md5()
    for folder, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            path = os.path.join(folder, name)
            h.update(path[len(root):].encode())
            with open(path, "rb") as f:
                h.update(f.read())
    return h.hexdigest()[:12]


def command(kind, binary, work, texts, log):
    mask = os.environ.get("TW_MASK", "*.txt")
    if kind == "win":
        win = lambda p: "Z:" + p.replace("/", "\\")
        return ["wine", binary, win(work + "/" + mask), "/V", "/S:" + win(texts[0]), "/E:" + win(texts[1]),
                "/L:" + win(log)]
    return [binary, work + "/" + mask, "-V", "-S:" + texts[0], "-E:" + texts[1], "-L:" + log]


def main():
    tree, runs = sys.argv[1], int(sys.argv[2])
    tools = [arg.split("=", 1) for arg in sys.argv[3:]]
    scratch = tempfile.mkdtemp(prefix="tw-sides-")
    work = os.path.join(scratch, "work")
    texts = (os.path.join(scratch, "suchen.txt"), os.path.join(scratch, "ersetzen.txt"))
    for path, text in zip(texts, (os.environ.get("TW_SEARCH_TEXT", "haus"), "Heim")):
        with open(path, "wb") as f:
            f.write(text.encode())
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    helpers = wine_helpers(prefix)
    wall = {name: [] for name, _ in tools}
    cpu = {name: [] for name, _ in tools}
    trees = {name: set() for name, _ in tools}
    for _ in range(runs):
        for name, spec in tools:
            kind, binary = spec.split(":", 1)
            shutil.rmtree(work, ignore_errors=True)
            shutil.copytree(tree, work)
            subprocess.run(["sync"], check=True)
            cmd = command(kind, binary, work, texts, os.path.join(scratch, name + ".log"))
            children = resource.getrusage(resource.RUSAGE_CHILDREN)
            helpers_before = cpu_seconds(helpers)
            start = time.perf_counter()
            with open(os.path.join(scratch, name + ".out"), "wb") as out:
                subprocess.run(cmd, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
            wall[name].append(time.perf_counter() - start)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            own = (after.ru_utime - children.ru_utime) + (after.ru_stime - children.ru_stime)
            cpu[name].append(own + cpu_seconds(helpers) - helpers_before)
            trees[name].add(tree_md5(work))
    shutil.rmtree(scratch, ignore_errors=True)
    for name, _ in tools:
        w, c = wall[name], cpu[name]
        print(f"{name}: wall median {statistics.median(w):.3f} s ({min(w):.3f}-{max(w):.3f}), "
              f"CPU median {statistics.median(c):.3f} s ({min(c):.3f}-{max(c):.3f}), "
              f"{len(w)} runs, tree MD5 {' '.join(sorted(trees[name]))}")


if __name__ == "__main__":
    main()
