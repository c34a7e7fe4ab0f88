#!/usr/bin/env bash
# Start-up time of the main window: from the start of the process to the
# first painted main window (first_paint.exe: the configuration, the work
# thread over the real parts and TKelvarin with its pages, ending after the
# first paint) against a bare Win32 window program (bare_window.exe), both
# under the same Wine and wineserver, many runs each; prints the ratio.
#
#   bench/startup/run.sh [--runs N] [--work DIR]
#
# Defaults: 20 runs, work folder build/bench-startup. Needs the mingw
# toolchain, Wine (as set up by scripts/setup) and node_modules (npm ci);
# installs hyperfine with apt when missing. Run by hand, never by CI.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$repo/tests/wine/lib.sh"

runs=20
work="$repo/build/bench-startup"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    *) kv_die "unknown option '$1' (usage: run.sh [--runs N] [--work DIR])" ;;
  esac
done

kv_need wine wineserver cmake ninja python3 x86_64-w64-mingw32-g++-posix
if ! command -v hyperfine >/dev/null 2>&1; then
  echo "installing hyperfine (apt)"
  if [[ $(id -u) -eq 0 ]]; then apt-get install -y hyperfine >/dev/null; else sudo apt-get install -y hyperfine >/dev/null; fi
fi

# 1. The program's libraries (Release), then the two measured programs.
build="$work/build-x64"
cmake -S "$repo" -B "$build" -G Ninja -DKELVARIN_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-x86_64-w64-mingw32.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" -j2 kelvarin_win kelvarin_core >/dev/null
cxx=x86_64-w64-mingw32-g++-posix
defs=(-DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX -DSTRICT -D_WIN32_WINNT=0x0601 -DWINVER=0x0601 -D_WIN32_IE=0x0800)
libs=(-luser32 -lgdi32 -lgdiplus -lcomctl32 -lcomdlg32 -lshell32 -lshlwapi -lole32 -loleaut32 -luuid -ladvapi32
      -lversion -lwininet -lcrypt32 -lbcrypt -lmsimg32 -luxtheme -lz)
bin="$work/bin"
mkdir -p "$bin"
"$cxx" -std=c++20 -O2 "${defs[@]}" "$repo/bench/startup/BareWindow_win.cpp" -o "$bin/bare_window.exe" \
  -municode -static -mwindows
"$cxx" -std=c++20 -O2 "${defs[@]}" -I"$repo/src" -I"$build/third_party/include" \
  "$repo/bench/startup/FirstPaint_win.cpp" -o "$bin/first_paint.exe" -municode -static -mwindows \
  -Wl,--start-group "$build/libkelvarin_win.a" "$build/libkelvarin_core.a" -Wl,--end-group "${libs[@]}"

# 2. A sandbox prefix of its own with a persistent server, so each Wine start
# costs about 0.1 s, the same for both programs.
prefix="$work/prefix"
kv_bench_sandbox "$prefix" "$repo"
bench_c="$prefix/drive_c/bench"
mkdir -p "$bench_c"
cp "$bin/bare_window.exe" "$bin/first_paint.exe" "$bench_c/"
# A first run of each outside the measurement: fonts and registry are warm afterwards.
wine 'C:\bench\bare_window.exe' || kv_die "bare_window.exe failed under Wine"
wine 'C:\bench\first_paint.exe' || kv_die "first_paint.exe failed under Wine"

# 3. Both, interleaved by hyperfine in one run.
json="$work/startup.json"
hyperfine --warmup 2 --runs "$runs" --export-json "$json" \
  -n bare "wine 'C:\\bench\\bare_window.exe'" \
  -n kelvarin "wine 'C:\\bench\\first_paint.exe'"
python3 - "$json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
bare, kv = results["bare"]["mean"], results["kelvarin"]["mean"]
print(f"bare window   {bare * 1000:8.1f} ms")
print(f"Kelvarin      {kv * 1000:8.1f} ms")
print(f"ratio         {kv / bare:8.2f} (Kelvarin / bare window, same Wine)")
PY
