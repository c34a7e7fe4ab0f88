#!/usr/bin/env python3
"""Times the start-up programs in rotation: bare window, floor, Kelvarin, bare
window, ... so that a machine that speeds up or slows down during the
measurement (other work, frequency changes) weighs on all three alike, which
one program's runs after the other's do not. Each run's wall clock and CPU
time (user + system of the started process tree) is recorded; prints the
medians and their ratios against the bare window, and writes every run to a
JSON file.

    alternate.py --runs N --dpi N --json FILE NAME=COMMAND...
"""
import argparse
import json
import os
import resource
import statistics
import subprocess
import time


def run_once(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--warmup", type=int, default=2)
    parser.add_argument("--dpi", default="96")
    parser.add_argument("--json", required=True)
    parser.add_argument("programs", nargs="+", help="NAME=COMMAND; the first is the baseline")
    args = parser.parse_args()
    programs = [p.split("=", 1) for p in args.programs]
    for _ in range(args.warmup):
        for _, command in programs:
            run_once(command)
    runs = {name: [] for name, _ in programs}
    for i in range(args.runs):
        # The order turns each round, so no program always follows the same one.
        k = i % len(programs)
        for name, command in programs[k:] + programs[:k]:
            runs[name].append(run_once(command))
    with open(args.json, "w") as out:
        json.dump({name: [{"wall": w, "cpu": c} for w, c in values] for name, values in runs.items()}, out, indent=1)

    base = programs[0][0]
    wall = {name: statistics.median(w for w, _ in values) for name, values in runs.items()}
    cpu = {name: statistics.median(c for _, c in values) for name, values in runs.items()}
    print(f"{args.runs} rounds, medians ({args.dpi} DPI, same Wine and wineserver):")
    for name, _ in programs:
        line = f"  {name:10s} {wall[name] * 1000:8.1f} ms   CPU {cpu[name] * 1000:7.1f} ms"
        if name != base:
            line += f"   ratio {wall[name] / wall[base]:5.2f}   CPU ratio {cpu[name] / cpu[base]:5.2f}"
        print(line)


if __name__ == "__main__":
    main()
