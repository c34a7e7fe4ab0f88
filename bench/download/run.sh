#!/usr/bin/env bash
# Download benchmark, in one run, against the loopback test server (throttled
# per connection, like a remote server): our xldl.dll (through a small driver
# under Wine) against aria2c and curl with comparable settings, each checked
# by SHA-1; prints the times, the ratios and the peak memory of our side.
# Not part of scripts/test.
#
#   bench/download/run.sh [--size-mb N] [--rate BYTES_PER_SECOND_PER_CONNECTION]
#
# Defaults: 256 MiB at 16 MB/s per connection. The driver and its copy of
# xldl.dll are built in the test build folder build/x86_64 (target
# bench_download; configured like scripts/test when it is not yet). The runs:
#   big     the file: aria2c -x16 -s16 -k1M, curl (one connection), ours with
#           16 connections, and ours with 4 and 8 for the default's choice
#   resume  the same file stopped at half and resumed (the resumed part timed)
#   small   200 files of 256 KiB from a list, one connection and one file at
#           a time: aria2c -i -j1 -x1 -s1, curl with all of them on one
#           command line, ours one task after another
# Our times are the driver's own (Wine's start-up left out); the others are
# the wall time of the tool.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$repo/tests/wine/lib.sh"
size_mb=256
rate=16000000
while [[ $# -gt 0 ]]; do
  case "$1" in
    --size-mb) size_mb="$2"; shift 2 ;;
    --rate) rate="$2"; shift 2 ;;
    *) kv_die "unknown option '$1' (usage: run.sh [--size-mb N] [--rate BYTES])" ;;
  esac
done
size=$((size_mb * 1024 * 1024))
small_size=$((256 * 1024))
small_count=200

if ! command -v aria2c >/dev/null; then
  echo "installing aria2 (Debian)..." >&2
  if [[ $(id -u) -eq 0 ]]; then apt-get install -y -q aria2 >/dev/null; else sudo apt-get install -y -q aria2 >/dev/null; fi
fi
kv_need curl aria2c python3 wine bc cmake ninja

# Always the x86_64 build: this machine runs 64-bit Windows programs only.
build="$(kv_x86_64_build)"
ninja -C "$build" -j"${KELVARIN_JOBS:-2}" bench_download

work="$(mktemp -d "${TMPDIR:-/tmp}/kv-dlbench.XXXXXX")"
server=""
cleanup() {
  # The server ends on a signal: its status is no failure of the run.
  if [[ -n "$server" ]]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The driver lives beside its own copy of the library.
mkdir -p "$work/bin" "$work/out"
cp "$build/bench/download/xldl_bench.exe" "$build/bench/download/xldl.dll" "$work/bin/"

python3 "$repo/tests/servers/http_server.py" --port-file "$work/port" --lifetime 3600 >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.1; done
base="http://127.0.0.1:$(cat "$work/port")"
gen="/gen/$size"
path="$gen?seed=42"
curl -fsS "$base/_control?path=$gen&rate=$rate" >/dev/null
curl -fsS "$base/_control?path=/gen/$small_size&rate=$rate" >/dev/null
expect="$(curl -fsS "$base/_sha1?url=$gen%3Fseed%3D42")"

now() { date +%s.%N; }
since() { echo "$(now) - $1" | bc; }
sha() { sha1sum "$1" | cut -c1-40 | tr a-f A-F; }
check() {  # file, tool
  [[ "$(sha "$1")" == "$expect" ]] || echo "$2: WRONG HASH" >&2
  rm -f "$1"
}
# Bytes on disk (a partial file of aria2c is sparse).
stored() { [[ -f "$1" ]] && echo $(($(stat -c %b "$1") * 512)) || echo 0; }
# Runs the driver in a sandbox prefix whose D: is the output folder; prints its line.
ours() { bash "$repo/tests/wine/run-test" --drive "D:hd:$work/out" -- "$work/bin/xldl_bench.exe" "$@" | tr -d '\r'; }
field() { sed -n "s/.*$1 \([0-9.]*\).*/\1/p" <<<"$2" | tail -1; }
ratio() { echo "scale=2; $1 / $2" | bc; }

echo "load before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$size_mb MiB, $rate bytes/s per connection"
echo

# --- big -------------------------------------------------------------------
t0=$(now)
curl -fsS -o "$work/out/curl.bin" "$base$path"
t_curl=$(since "$t0")
check "$work/out/curl.bin" curl

aria=(aria2c -q -x16 -s16 -k1M --file-allocation=trunc --allow-overwrite=true -d "$work/out")
t0=$(now)
"${aria[@]}" -o aria.bin "$base$path"
t_aria=$(since "$t0")
check "$work/out/aria.bin" aria2c

declare -A t_ours mem_ours
for c in 4 8 16; do
  line="$(ours get "$base$path" 'D:' ours.bin "$c")"
  echo "xldl get $c: $line"
  check "$work/out/ours.bin" "xldl ($c)"
  t_ours[$c]=$(field seconds "$line")
  mem_ours[$c]=$(field peak_working_set_mib "$line")
done

# --- resume ----------------------------------------------------------------
"${aria[@]}" -o aria.bin "$base$path" &
pid=$!
while kill -0 "$pid" 2>/dev/null && (($(stored "$work/out/aria.bin") * 2 < size)); do sleep 0.02; done
kill -INT "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
half_aria=$(stored "$work/out/aria.bin")
t0=$(now)
"${aria[@]}" -c -o aria.bin "$base$path"
t_aria_resume=$(since "$t0")
check "$work/out/aria.bin" "aria2c resume"
rm -f "$work/out/aria.bin.aria2"

curl -fsS -o "$work/out/curl.bin" "$base$path" &
pid=$!
while kill -0 "$pid" 2>/dev/null && (($(stat -c %s "$work/out/curl.bin" 2>/dev/null || echo 0) * 2 < size)); do
  sleep 0.02
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
half_curl=$(stat -c %s "$work/out/curl.bin")
t0=$(now)
curl -fsS -C - -o "$work/out/curl.bin" "$base$path"
t_curl_resume=$(since "$t0")
check "$work/out/curl.bin" "curl resume"

line="$(ours resume "$base$path" 'D:' ours.bin 16)"
echo "xldl resume 16: $line"
check "$work/out/ours.bin" "xldl resume"
t_ours_resume=$(field seconds "$line")
mem_resume=$(field peak_working_set_mib "$line")

# --- small -----------------------------------------------------------------
: >"$work/out/list-ours"  # on the driver's D:
: >"$work/list-aria"
curl_args=()
for i in $(seq "$small_count"); do
  url="$base/gen/$small_size?seed=$i"
  echo "$url" >>"$work/out/list-ours"
  printf '%s\n  out=%d\n' "$url" "$i" >>"$work/list-aria"
  curl_args+=(-o "$work/out/small-curl/$i" "$url")
done
small_ok() {  # folder
  local n=0
  for i in $(seq "$small_count"); do
    [[ "$(stat -c %s "$1/$i" 2>/dev/null)" == "$small_size" ]] && n=$((n + 1))
  done
  [[ $n == "$small_count" ]] || echo "$1: only $n of $small_count files whole" >&2
  # The content of a few, against the server.
  for i in 1 $((small_count / 2)) "$small_count"; do
    [[ "$(sha "$1/$i")" == "$(curl -fsS "$base/_sha1?url=/gen/$small_size%3Fseed%3D$i")" ]] || echo "$1/$i: WRONG HASH" >&2
  done
  rm -rf "$1"
}
mkdir -p "$work/out/small-aria" "$work/out/small-curl" "$work/out/small-ours"
t0=$(now)
aria2c -q -i "$work/list-aria" -j1 -x1 -s1 --file-allocation=trunc -d "$work/out/small-aria"
t_aria_small=$(since "$t0")
small_ok "$work/out/small-aria"
t0=$(now)
curl -fsS "${curl_args[@]}"
t_curl_small=$(since "$t0")
small_ok "$work/out/small-curl"
line="$(ours list 'D:\list-ours' 'D:\small-ours' 1)"
echo "xldl list: $line"
small_ok "$work/out/small-ours"
t_ours_small=$(field seconds "$line")
mem_small=$(field peak_working_set_mib "$line")

echo
echo "load after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-34s %8s\n' "run" "seconds"
printf '%-34s %8.2f\n' "big: curl (1 connection)" "$t_curl" "big: aria2c -x16 -s16 -k1M" "$t_aria"
for c in 4 8 16; do
  printf '%-34s %8.2f   %5.1f MiB peak\n' "big: xldl, $c connections" "${t_ours[$c]}" "${mem_ours[$c]}"
done
printf '%-34s %8.2f   (stopped at %d MiB)\n' "resume: curl -C -" "$t_curl_resume" $((half_curl >> 20)) \
  "resume: aria2c -c" "$t_aria_resume" $((half_aria >> 20))
printf '%-34s %8.2f   %5.1f MiB peak\n' "resume: xldl, 16 connections" "$t_ours_resume" "$mem_resume"
printf '%-34s %8.2f\n' "small: curl, one command line" "$t_curl_small" "small: aria2c -i -j1 -x1 -s1" "$t_aria_small"
printf '%-34s %8.2f   %5.1f MiB peak\n' "small: xldl, one after another" "$t_ours_small" "$mem_small"
echo
echo "ratios (xldl / other; goal: big and resume <= 1.0 x aria2c, small <= 1.5 x aria2c, peak <= 32 MiB)"
printf '%-34s %6s %6s\n' "" "aria2c" "curl"
for c in 4 8 16; do
  printf '%-34s %6s %6s\n' "big, $c connections" "$(ratio "${t_ours[$c]}" "$t_aria")" "$(ratio "${t_ours[$c]}" "$t_curl")"
done
printf '%-34s %6s %6s\n' "resume" "$(ratio "$t_ours_resume" "$t_aria_resume")" "$(ratio "$t_ours_resume" "$t_curl_resume")"
printf '%-34s %6s %6s\n' "small" "$(ratio "$t_ours_small" "$t_aria_small")" "$(ratio "$t_ours_small" "$t_curl_small")"
