#!/usr/bin/env python3
"""Where the make's time went, from the trace the benchmark case writes
(KELVARIN_BENCH_TRACE, see StickFlow.DISABLED_MakeAgainstRawCopy):

    T <ms> start|end        the task queued, its end reported
    S <ms> <step text>      a step the task reported
    L <ms> <log line>       the program log
    C <tool> <command line> a tool call the world recorded
    R make X raw Y floor Z  the run's times in seconds

Prints one row per step (its time, the time inside the tools it ran, the
rest: the program's own work, the 7-Zip layer's extraction, the waits), the
tool runs, and the longest stretches outside any tool with the log lines
around them.

    trace.py TRACE [--gaps N]
"""
import re
import sys

RUN = re.compile(r"run \[pid (\d+)\] (.*)")
EXIT = re.compile(r"\[pid (\d+)\] (exit code|time-out|cancelled|waiting failed)")


def tool_of(cmdline):
    cmd = cmdline.strip()
    if cmd.startswith('"'):
        prog, rest = cmd[1:].split('"', 1) if '"' in cmd[1:] else (cmd[1:], "")
    else:
        prog, _, rest = cmd.partition(" ")
    name = re.split(r"[\\/]", prog)[-1]
    # A tool run through the command interpreter: the tool inside.
    if name.lower() == "cmd.exe":
        inner = re.search(r'([^\\/"]+\.exe)"?\s*([^"]*)', rest)
        if inner:
            return f"cmd /C {inner.group(1)} {inner.group(2).strip()[:40]}".strip()
    words = rest.split()
    # The ISO builder: the image it writes (its last argument).
    if name.lower().startswith("oscdimg"):
        last = re.findall(r'"([^"]*)"|(\S+)', rest)
        if last:
            image = re.split(r"[\\/]", last[-1][0] or last[-1][1])[-1]
            return f"{name} -> {image}"
    # The hidden-area tool: its command and the file's name in the area.
    if name.lower().startswith("fbinst") and len(words) >= 2:
        extra = ""
        if words[1] in ("add", "add-menu") and len(words) >= 3:
            extra = " " + words[2].strip('"')
        return f"{name} {words[1]}{extra}"
    return f"{name} {' '.join(words)[:50]}".strip()


def main():
    args = sys.argv[1:]
    gaps_n = 12
    if "--gaps" in args:
        i = args.index("--gaps")
        gaps_n = int(args[i + 1])
        del args[i:i + 2]
    text = open(args[0], encoding="utf-8", errors="replace").read().splitlines()
    start = end = None
    steps, logs, result = [], [], ""
    for line in text:
        kind, _, rest = line.partition(" ")
        if kind == "T":
            ms, _, what = rest.partition(" ")
            if what == "start":
                start = int(ms)
            else:
                end = int(ms)
        elif kind == "S":
            ms, _, what = rest.partition(" ")
            steps.append((int(ms), what))
        elif kind == "L":
            ms, _, what = rest.partition(" ")
            if ms.lstrip("-").isdigit():
                logs.append((int(ms), what))
        elif kind == "R":
            result = rest
    if start is None or end is None:
        sys.exit("no start or end in the trace")
    logs = [(ms, what) for ms, what in logs if start <= ms <= end]

    runs, open_runs = [], {}
    for ms, what in logs:
        m = RUN.search(what)
        if m:
            open_runs[m.group(1)] = (ms, tool_of(m.group(2)))
            continue
        m = EXIT.search(what)
        if m and m.group(1) in open_runs:
            began, tool = open_runs.pop(m.group(1))
            runs.append((began, ms, tool))

    def tool_time(a, b):
        return sum(max(0, min(e, b) - max(s, a)) for s, e, _ in runs)

    bounds = [(ms, what) for ms, what in steps] + [(end, "(end)")]
    print(f"make: {(end - start) / 1000:.2f} s   {result}")
    print()
    print(f"{'step':<28} {'at s':>7} {'time s':>7} {'tools s':>8} {'runs':>5} {'rest s':>7}")
    first = steps[0][0] if steps else end
    if first > start:
        print(f"{'(queued, before the first step)':<28} {0:7.2f} {(first - start) / 1000:7.2f}")
    for (ms, what), (nxt, _) in zip(bounds, bounds[1:]):
        t = tool_time(ms, nxt)
        n = sum(1 for s, e, _ in runs if ms <= s < nxt)
        print(f"{what:<28} {(ms - start) / 1000:7.2f} {(nxt - ms) / 1000:7.2f} {t / 1000:8.2f} {n:5d} "
              f"{(nxt - ms - t) / 1000:7.2f}")
    total_tools = tool_time(start, end)
    print(f"{'all':<28} {'':7} {(end - start) / 1000:7.2f} {total_tools / 1000:8.2f} {len(runs):5d} "
          f"{(end - start - total_tools) / 1000:7.2f}")

    print()
    print("tool runs of 0.1 s or more (at s, time s):")
    for s, e, tool in runs:
        if e - s >= 100:
            print(f"  {(s - start) / 1000:7.2f} {(e - s) / 1000:6.2f}  {tool}")
    short = [r for r in runs if r[1] - r[0] < 100]
    print(f"  ... and {len(short)} shorter runs, {sum(e - s for s, e, _ in short) / 1000:.2f} s in all")

    # The longest stretches between two log lines with no tool running.
    gaps = []
    for (a, la), (b, lb) in zip(logs, logs[1:]):
        if b - a >= 50 and tool_time(a, b) == 0:
            gaps.append((b - a, a, la, lb))
    gaps.sort(reverse=True)
    print()
    print(f"longest stretches outside the tools (time s, at s):")
    for d, a, la, lb in gaps[:gaps_n]:
        print(f"  {d / 1000:6.2f} {(a - start) / 1000:7.2f}  after: {la[:110]}")
        print(f"  {'':6} {'':7}  before: {lb[:110]}")


if __name__ == "__main__":
    main()
