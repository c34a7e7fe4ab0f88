#!/usr/bin/env bash
# CPU use at rest: the main window open with nothing running (first_paint.exe
# --stay: the configuration, the work thread over the real parts and the
# window, left alone after its first paint) against a bare window that does
# nothing (bare_window.exe --stay), both under the same Wine. After a settling
# time, each process's CPU time (user + system, from /proc) is read over the
# measured span, and so is the private wineserver's: a Windows program's
# waits and messages are served there, so its share counts too. Prints the
# percentage of one core for each.
#
#   bench/idle/run.sh [--seconds N] [--settle N] [--dpi N] [--work DIR]
#
# Defaults: 30 s measured after 10 s of settling, 96 DPI, work folder
# build/bench-idle (the prefix; the programs are built in build/x86_64).
# Needs the mingw toolchain, Wine (as set up by scripts/setup) and
# node_modules (npm ci). Run by hand, never by CI.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$repo/tests/wine/lib.sh"

seconds=30
settle=10
dpi=96
work="$repo/build/bench-idle"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --settle) settle="$2"; shift 2 ;;
    --dpi) dpi="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    *) kv_die "unknown option '$1' (usage: run.sh [--seconds N] [--settle N] [--dpi N] [--work DIR])" ;;
  esac
done

kv_need wine wineserver cmake ninja python3
build="$(kv_x86_64_build)"
ninja -C "$build" -j"${KELVARIN_JOBS:-2}" bench_startup
bin="$build/bench/startup"

prefix="$work/prefix-dpi$dpi"
kv_bench_sandbox "$prefix" "$repo" --dpi "$dpi"
bench_c="$prefix/drive_c/bench"
mkdir -p "$bench_c"
cp "$bin/bare_window.exe" "$bin/first_paint.exe" "$bench_c/"

ticks="$(getconf CLK_TCK)"

# cpu_ticks PID: user + system time of a process, in clock ticks.
cpu_ticks() {
  awk '{ print $14 + $15 }' "/proc/$1/stat"
}

# The Linux process of the Windows program started with KV_BENCH_ID=$1.
find_process() {
  local id="$1" p
  for p in /proc/[0-9]*; do
    grep -qsxz "KV_BENCH_ID=$id" "$p/environ" 2>/dev/null || continue
    [[ "$(cat "$p/comm" 2>/dev/null)" == "$2" ]] || continue
    echo "${p#/proc/}"
    return 0
  done
  return 1
}

server_pid() {
  local p
  for p in /proc/[0-9]*; do
    [[ "$(cat "$p/comm" 2>/dev/null)" == wineserver* ]] || continue
    grep -qsxz "WINEPREFIX=$prefix" "$p/environ" 2>/dev/null || continue
    echo "${p#/proc/}"
    return 0
  done
  return 1
}

# measure NAME EXE: prints "NAME <program ticks> <server ticks>".
measure() {
  local name="$1" exe="$2" id="idle.$$.$RANDOM" pid server p0 p1 s0 s1
  KV_BENCH_ID="$id" wine "C:\\bench\\$exe" --stay $((settle + seconds + 5)) &
  local wine_pid=$!
  sleep "$settle"
  pid="$(find_process "$id" "$exe")" || kv_die "$exe is not running"
  server="$(server_pid)" || kv_die "no wineserver for $prefix"
  p0="$(cpu_ticks "$pid")"
  s0="$(cpu_ticks "$server")"
  sleep "$seconds"
  p1="$(cpu_ticks "$pid")"
  s1="$(cpu_ticks "$server")"
  wait "$wine_pid" || true
  echo "$name $((p1 - p0)) $((s1 - s0))"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
results="$(measure bare bare_window.exe; measure kelvarin first_paint.exe)"
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$ticks" "$seconds" "$dpi" <<PY
import sys
ticks, seconds, dpi = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
rows = [line.split() for line in """$results""".splitlines() if line.strip()]
print(f"at rest for {seconds:.0f} s, {dpi} DPI; percent of one core (CPU ticks, {ticks} a second)")
print(f"{'':14}{'program':>16}{'its wineserver':>18}{'together':>12}")
for name, prog, server in rows:
    p, s = int(prog), int(server)
    pct = lambda t: 100.0 * t / ticks / seconds
    print(f"{name:14}{pct(p):10.2f} % ({p:3d}){pct(s):11.2f} % ({s:3d}){pct(p + s):11.2f} %")
PY
