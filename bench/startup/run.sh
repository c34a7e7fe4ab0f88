#!/usr/bin/env bash
# Start-up time of the main window: from the start of the process to the
# first painted main window (first_paint.exe: the configuration, the work
# thread over the real parts and TKelvarin with its pages, ending after the
# first paint) against a bare Win32 window program (bare_window.exe: one
# window of the same size with the same Chinese texts in the same font),
# and the floor (bare_common_controls.exe: that window with common controls
# 6), all under the same Wine and wineserver, in rotation (alternate.py);
# prints the medians of wall clock and CPU time and their ratios, then the timed log of each program's
# steps (median over --log-runs runs, milliseconds since the process was
# created).
#
#   bench/startup/run.sh [--runs N] [--log-runs N] [--dpi N[,N...]] [--work DIR]
#
# Defaults: 20 runs, 9 log runs, 96 and 192 DPI (one after the other, then
# both ratios side by side), work folder build/bench-startup (a
# prefix per DPI and the timings; the programs are built in build/x86_64). Needs the mingw
# toolchain, Wine (as set up by scripts/setup) and node_modules (npm ci).
# Run by hand, never by CI.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$repo/tests/wine/lib.sh"

runs=20
log_runs=9
dpis=96,192
work="$repo/build/bench-startup"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --log-runs) log_runs="$2"; shift 2 ;;
    --dpi) dpis="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    *) kv_die "unknown option '$1' (usage: run.sh [--runs N] [--log-runs N] [--dpi N[,N...]] [--work DIR])" ;;
  esac
done

kv_need wine wineserver cmake ninja python3

# 1. The two measured programs, targets of the test build (build/x86_64,
# configured like scripts/test when it is not yet), linked with the same
# libraries as the tests and the program.
build="$(kv_x86_64_build)"
ninja -C "$build" -j"${KELVARIN_JOBS:-2}" bench_startup
bin="$build/bench/startup"

measure() {
  local dpi="$1"
  # 2. A sandbox prefix of its own with a persistent server, so each Wine start
  # costs about 0.1 s, the same for both programs.
  prefix="$work/prefix-dpi$dpi"
  kv_bench_sandbox "$prefix" "$repo" --dpi "$dpi"
  bench_c="$prefix/drive_c/bench"
  mkdir -p "$bench_c"
  cp "$bin/bare_window.exe" "$bin/bare_common_controls.exe" "$bin/first_paint.exe" "$bench_c/"
  # A first run of each outside the measurement: fonts and registry are warm afterwards.
  wine 'C:\bench\bare_window.exe' || kv_die "bare_window.exe failed under Wine"
  wine 'C:\bench\bare_common_controls.exe' || kv_die "bare_common_controls.exe failed under Wine"
  wine 'C:\bench\first_paint.exe' || kv_die "first_paint.exe failed under Wine"

  # 3. The three in rotation (bare, floor, Kelvarin, then the next round in
  # another order), each run timed: a machine whose speed drifts during the
  # measurement then weighs on all three alike.
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  json="$work/startup-dpi$dpi.json"
  python3 "$repo/bench/startup/alternate.py" --runs "$runs" --dpi "$dpi" --json "$json" \
    "bare=wine 'C:\\bench\\bare_window.exe'" \
    "floor=wine 'C:\\bench\\bare_common_controls.exe'" \
    "Kelvarin=wine 'C:\\bench\\first_paint.exe'"
  echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

  # 4. Where the time goes: each program's timed log, median per step.
  for exe in bare_window bare_common_controls first_paint; do
    rm -f "$bench_c/$exe-"*.times
    for ((i = 0; i < log_runs; i++)); do
      wine "C:\\bench\\$exe.exe" --times "C:\\bench\\$exe-$i.times"
    done
  done
  python3 - "$bench_c" <<'PY'
import collections, glob, os, statistics, sys
for exe in ("bare_window", "bare_common_controls", "first_paint"):
    steps = collections.OrderedDict()
    for path in sorted(glob.glob(os.path.join(sys.argv[1], exe + "-*.times"))):
        for line in open(path):
            ms, step = line.rstrip("\n").split(" ", 1)
            steps.setdefault(step, []).append(float(ms))
    print(f"{exe}: median ms since the process was created")
    for step, values in steps.items():
        print(f"  {statistics.median(values):8.1f}  {step}")
PY
}

IFS=',' read -r -a dpi_list <<<"$dpis"
for dpi in "${dpi_list[@]}"; do
  echo "== $dpi DPI"
  measure "$dpi"
  # The next scale has a prefix (and a persistent server) of its own.
  kv_kill_wineserver "$KV_BENCH_PREFIX"
done

# 5. Both scales' ratios side by side.
python3 - "$work" "${dpi_list[@]}" <<'PY'
import json, os, statistics, sys
work, dpis = sys.argv[1], sys.argv[2:]
print("first paint, Kelvarin / bare window (medians of the rotation):")
for dpi in dpis:
    runs = json.load(open(os.path.join(work, f"startup-dpi{dpi}.json")))
    wall = {n: statistics.median(r["wall"] for r in v) for n, v in runs.items()}
    cpu = {n: statistics.median(r["cpu"] for r in v) for n, v in runs.items()}
    print(f"  {dpi:>4} DPI: wall {wall['Kelvarin'] / wall['bare']:.2f}, CPU {cpu['Kelvarin'] / cpu['bare']:.2f}"
          f"   (floor: wall {wall['floor'] / wall['bare']:.2f}, CPU {cpu['floor'] / cpu['bare']:.2f})")
PY
