#!/usr/bin/env bash
# Download benchmark, in one run: a file of generated content from the
# loopback test server, throttled per connection, fetched by our xldl.dll
# (through a small driver under Wine), by curl (one connection) and by
# aria2c -x4; prints the times, their ratios and the peak memory of our side.
# Not part of scripts/test.
#
#   bench/download/run.sh [--size-mb N] [--rate BYTES_PER_SECOND_PER_CONNECTION]
#
# Defaults: 256 MiB at 16 MB/s per connection. The driver and its copy of
# xldl.dll are built in the test build folder build/x86_64 (target
# bench_download; configured like scripts/test when it is not yet).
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

if ! command -v aria2c >/dev/null; then
  echo "installing aria2 (Debian)..." >&2
  if [[ $(id -u) -eq 0 ]]; then apt-get install -y -q aria2 >/dev/null; else sudo apt-get install -y -q aria2 >/dev/null; fi
fi
kv_need curl aria2c python3 wine bc cmake ninja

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

python3 "$repo/tests/servers/http_server.py" --port-file "$work/port" --lifetime 1800 >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.1; done
base="http://127.0.0.1:$(cat "$work/port")"
path="/gen/$size?seed=42"
curl -fsS "$base/_control?path=/gen/$size&rate=$rate" >/dev/null
expect="$(curl -fsS "$base/_sha1?url=/gen/$size%3Fseed%3D42")"

now() { date +%s.%N; }
sha() { sha1sum "$1" | cut -c1-40 | tr a-f A-F; }

echo "$size_mb MiB at $rate bytes/s per connection"

t0=$(now)
curl -fsS -o "$work/out/curl.bin" "$base$path"
t_curl=$(echo "$(now) - $t0" | bc)
[[ "$(sha "$work/out/curl.bin")" == "$expect" ]] || echo "curl: WRONG HASH" >&2
rm -f "$work/out/curl.bin"

t0=$(now)
aria2c -q -x4 -s4 -k1M --file-allocation=none -d "$work/out" -o aria.bin "$base$path"
t_aria=$(echo "$(now) - $t0" | bc)
[[ "$(sha "$work/out/aria.bin")" == "$expect" ]] || echo "aria2c: WRONG HASH" >&2
rm -f "$work/out/aria.bin"

# The driver writes into C:\tests\out of the sandbox prefix run-test makes.
t0=$(now)
line="$(bash "$repo/tests/wine/run-test" --drive "D:hd:$work/out" -- "$work/bin/xldl_bench.exe" "$base$path" 'D:\' ours.bin 4 | tr -d '\r')"
t_ours=$(echo "$(now) - $t0" | bc)
echo "xldl: $line"
[[ "$(sha "$work/out/ours.bin")" == "$expect" ]] || echo "xldl: WRONG HASH" >&2
inner="$(sed -n 's/.*seconds \([0-9.]*\).*/\1/p' <<<"$line")"

printf '%-28s %8.2f s\n' "curl (1 connection)" "$t_curl" "aria2c -x4" "$t_aria" "xldl (4, incl. Wine start)" "$t_ours"
printf '%-28s %8.2f s\n' "xldl (4, transfer only)" "${inner:-0}"
printf 'ratio xldl/curl   %.2f\n' "$(echo "${inner:-$t_ours} / $t_curl" | bc -l)"
printf 'ratio xldl/aria2c %.2f\n' "$(echo "${inner:-$t_ours} / $t_aria" | bc -l)"
echo "peak memory of our side: $(sed -n 's/.*peak_working_set_mib \([0-9.]*\).*/\1/p' <<<"$line") MiB"
