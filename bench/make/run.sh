#!/usr/bin/env bash
# Total time of making a boot stick (the make task of the program as it is
# wired, with the real wrappers and the stand-ins on the disk-image world)
# with a component kit of about 1 GB, against a raw copy of the same
# component bytes onto the same kind of target (a fresh stick of the world),
# in the same run. Prints both and the ratio (make / copy), and the make's
# floor: that copy plus two more copies of the PE image (the make writes the
# image three times: its ISO, the ISO into the hidden area, the image onto
# the EFI partition).
#
#   bench/make/run.sh [--size-mb N] [--runs N] [--trace]
#
# --trace prints after each run where the make's time went, step by step
# (bench/make/trace.py over the trace the case writes beside the test
# executable, bench-trace.txt).
#
# Defaults: the kit's PE image grown to about 900 MB (the components about
# 0.95 GB), 3 runs. The kit is made once per size (and again when a stand-in
# it carries is newer) into <build>/tests/bench-kit-<N> (beside the test
# executable, so the sandbox sees it); the measured code is the disabled case
# StickFlow.DISABLED_MakeAgainstRawCopy of the shell test executable. Run by
# hand, never by CI. See bench/README.md.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$repo/tests/wine/lib.sh"

size_mb=900
runs=3
trace=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --size-mb) size_mb="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --trace) trace=bench-trace.txt; shift ;;
    *) kv_die "unknown option '$1' (usage: run.sh [--size-mb N] [--runs N] [--trace])" ;;
  esac
done
kv_need 7zz wimlib-imagex python3 wine wineserver cmake ninja

# 1. The measured program and the stand-ins, as the test build has them.
build="$(kv_x86_64_build)"
ninja -C "$build" -j"${KELVARIN_JOBS:-2}" shell_tests

# 2. The kit with a large PE image: the fixture kit's source, its generated
# image content grown so the components come to about size_mb.
kit_name="bench-kit-$size_mb"
kit="$build/tests/$kit_name"
# The kit carries the stand-ins (the boot-stick tools among its components):
# it is made again when one of them is newer than it.
if [[ -f "$kit/v1/update.json" ]] &&
   [[ -n "$(find "$build/tests/standins" -type f -newer "$kit/v1/update.json" -print -quit)" ]]; then
  rm -rf "$kit"
fi
if [[ ! -f "$kit/v1/update.json" ]]; then
  source_copy="$build/bench-make-source"
  rm -rf "$source_copy"
  cp -r "$repo/tests/kit/source" "$source_copy"
  python3 - "$source_copy/kit.json" "$size_mb" <<'PY'
import json, sys
path, size_mb = sys.argv[1], int(sys.argv[2])
kit = json.load(open(path, encoding="utf-8"))
# In pieces of at most 128 MB (one piece is made in one call).
left, n = size_mb * 1024 * 1024, 0
kit["generated"].pop("PE/10PE64/Windows/System32/boot.wim.part", None)
while left > 0:
    piece = min(left, 128 * 1024 * 1024)
    kit["generated"][f"PE/10PE64/Windows/System32/boot{n}.wim.part"] = piece
    left, n = left - piece, n + 1
# The hidden area holds the image's ISO and the EFI partition the image: both
# grow with it.
for branch in kit["branch"]:
    branch["UDSize"] = size_mb + 512
    branch["EFISize"] = size_mb + 300
json.dump(kit, open(path, "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY
  python3 "$repo/tools/make-kit" "$source_copy" "$kit" --standins "$build/tests/standins" \
    --sevenzip "$(command -v 7zz)" --wimlib "$(command -v wimlib-imagex)"
  rm -rf "$source_copy"
fi
du -sh "$kit/v1"

# 3. The runs, each in a private prefix (the make puts stand-ins into System32).
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((i = 1; i <= runs; i++)); do
  [[ -n "$trace" ]] && rm -f "$build/tests/$trace"
  KELVARIN_BENCH_KIT="$kit_name" KELVARIN_BENCH_TRACE="$trace" WINEDEBUG=-all \
    "$repo/tests/wine/run-test" --timeout 3600 -- "$build/tests/shell_tests.exe" \
    --gtest_also_run_disabled_tests --gtest_filter='StickFlow.DISABLED_MakeAgainstRawCopy' |
    grep -E "^components|FAILED|Failure" || true
  if [[ -n "$trace" && -f "$build/tests/$trace" ]]; then
    python3 "$repo/bench/make/trace.py" "$build/tests/$trace"
  fi
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
