#!/usr/bin/env python3
"""vendrel-dask on this machine with 1, 2, 4 and 8 local workers against
one Vendrel_c run on the same file, side by side: the rounds interleave
every command, each job's --times line tells its cluster start, parts and
final step, and the table takes medians. The outputs of each job are
compared with the single run's once. Its section of bench/RESULTS.md
(`## vendrel-dask ...`) is replaced, the rest of the file kept; scripts/bench
rewrites the whole file, so run this after it.

    bench/dask_bench.py [--size 2G] [--part-size 128M] [--rounds 3] [--work /dev/shm]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "native")
HEADING = "## vendrel-dask: one job across local Dask workers"
FILTERS = [("/A+ (ASCII, the default)", []), ("/E= (a pattern)", [r"/E=\bqu[a-z]+e\b|the [a-z]+s\b"])]
TIMES = re.compile(r"times: cluster ([0-9.]+) s, parts ([0-9.]+) s .*final step ([0-9.]+) s")


def size_of(text):
    units = {"K": 10, "M": 20, "G": 30}
    return int(text[:-1]) << units[text[-1].upper()] if text[-1:].upper() in units else int(text)


def human(n):
    return f"{n >> 30} GiB" if n % (1 << 30) == 0 else f"{n >> 20} MiB"


def same(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def clear(paths):
    for p in paths:
        if os.path.exists(p):
            os.unlink(p)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=os.path.join(BUILD, "Vendrel_c"))
    parser.add_argument("--script", default=os.path.join(ROOT, "scripts", "vendrel-dask"))
    parser.add_argument("--tool", default=os.path.join(BUILD, "bench", "vendrel_bench_tool"))
    parser.add_argument("--size", default="2G")
    parser.add_argument("--part-size", default="128M")
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--work", default="/dev/shm" if os.path.isdir("/dev/shm") else BUILD)
    parser.add_argument("--out", default=os.path.join(ROOT, "bench", "RESULTS.md"))
    args = parser.parse_args()
    size, workers = size_of(args.size), [int(w) for w in args.workers.split(",")]
    work = tempfile.mkdtemp(prefix="vendrel-dask-bench-", dir=args.work)
    try:
        inp = os.path.join(work, "input.txt")
        subprocess.run([args.tool, "corpus", str(size), "1", "mixed", inp], check=True)
        ref = {name: (os.path.join(work, f"ref-m{i}"), os.path.join(work, f"ref-n{i}"))
               for i, (name, _) in enumerate(FILTERS)}
        m, n = os.path.join(work, "m.txt"), os.path.join(work, "n.txt")
        walls, steps, verdict = {}, {}, {}
        load = os.getloadavg()
        for rnd in range(args.rounds):
            for name, filt in FILTERS:
                # One Vendrel_c run, then the jobs, the outputs removed between.
                clear([m, n])
                started = time.monotonic()
                subprocess.run([args.program, *filt, "/I=" + inp, "/M=" + m, "/N=" + n], check=True)
                walls.setdefault((name, 0), []).append(time.monotonic() - started)
                if rnd == 0:
                    os.replace(m, ref[name][0])
                    os.replace(n, ref[name][1])
                for w in workers:
                    clear([m, n])
                    started = time.monotonic()
                    done = subprocess.run([args.script, "--times", "--workers", str(w), "--part-size",
                                           args.part_size, "--vendrel", args.program, *filt, "/I=" + inp,
                                           "/M=" + m, "/N=" + n], stderr=subprocess.PIPE, check=True)
                    walls.setdefault((name, w), []).append(time.monotonic() - started)
                    found = TIMES.search(done.stderr.decode())
                    steps.setdefault((name, w), []).append(tuple(float(x) for x in found.groups()))
                    if rnd == 0:
                        verdict[(name, w)] = "yes" if same(m, ref[name][0]) and same(n, ref[name][1]) else "NO"
                    print(f"  round {rnd + 1} {name} {w} workers: {walls[(name, w)][-1]:.2f} s", flush=True)
        clear([m, n])
    finally:
        shutil.rmtree(work, ignore_errors=True)

    cpus = os.cpu_count()
    lines = [HEADING, "",
             f"Written by `bench/dask_bench.py`; a {human(size)} corpus (seed 1, mixed line ends) in "
             f"{args.work}, ranges of {args.part_size} ({-(-size // size_of(args.part_size))} parts), "
             f"median of {args.rounds} interleaved rounds; {cpus} CPUs here, load average at the start "
             f"{load[0]:.2f}, {load[1]:.2f}, {load[2]:.2f}. `--times` splits a job's wall time: starting its "
             "local cluster (the worker processes); the parts, with the join beside them (tasks on the "
             "workers copy each part into its output, copy_file_range, once the parts before it are in); "
             "the final step (the outputs checked, their mode, the renames). The rest is Python and Dask's "
             "start, the options' check by Vendrel_c and the cluster's close.", "",
             "| Filter | Command | Wall (s) | × one run | Cluster (s) | Parts (s) | Final step (s) | "
             "Rest (s) | Outputs = one run's |",
             "|---|---|---:|---:|---:|---:|---:|---:|:---:|"]
    for name, _ in FILTERS:
        one = statistics.median(walls[(name, 0)])
        lines.append(f"| {name} | Vendrel_c, one run | {one:.2f} | 1.00 | - | - | - | - | - |")
        for w in workers:
            wall = statistics.median(walls[(name, w)])
            c, p, f = (statistics.median(s[i] for s in steps[(name, w)]) for i in range(3))
            lines.append(f"| {name} | vendrel-dask, {w} worker{'s' if w > 1 else ''} | {wall:.2f} | "
                         f"{wall / one:.2f} | {c:.2f} | {p:.2f} | {f:.2f} | {wall - c - p - f:.2f} | "
                         f"{verdict[(name, w)]} |")
    section = "\n".join(lines) + "\n"
    print(section)
    text = open(args.out).read() if os.path.exists(args.out) else ""
    at = text.find(HEADING)
    if at >= 0:
        end = text.find("\n## ", at + len(HEADING))
        text = text[:at] + section + (text[end + 1:] if end >= 0 else "")
    else:
        text = text.rstrip("\n") + "\n\n" + section
    with open(args.out, "w") as f:
        f.write(text)
    print(f"section written to {args.out}")
    return 0 if all(v == "yes" for v in verdict.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
