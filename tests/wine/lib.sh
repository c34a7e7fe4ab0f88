# Shared helpers of the Wine sandbox scripts (sourced, not run).

kv_repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
kv_wine_dir="$kv_repo/tests/wine"

# The environment every Wine process of the project runs with. The Unix
# locale decides the ANSI code page: zh_CN.UTF-8 gives 936. mscoree/mshtml
# off avoids the Mono and Gecko install prompts; winemenubuilder off keeps
# Wine from writing menu entries and file associations into the host home.
kv_wine_env() {
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export LANG=zh_CN.UTF-8
  export LC_ALL=zh_CN.UTF-8
  export WINEARCH=win64
  unset WINELOADER WINESERVER
}

# The configure options of the Windows builds of scripts/test (x86_64 and
# i686), which the benchmarks use too.
kv_mingw_args=(-DKELVARIN_WERROR=ON -DCMAKE_BUILD_TYPE=Release)

# kv_x86_64_build: the test build folder build/x86_64 of this checkout,
# configured as scripts/test configures it when it is not yet; prints its
# path. The benchmarks build their targets there, beside the tests.
kv_x86_64_build() {
  local dir="$kv_repo/build/x86_64"
  if [[ ! -f "$dir/build.ninja" ]]; then
    kv_need cmake ninja x86_64-w64-mingw32-g++-posix
    mkdir -p "$kv_repo/build"
    cmake -S "$kv_repo" -B "$dir" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$kv_repo/cmake/toolchain-x86_64-w64-mingw32.cmake" "${kv_mingw_args[@]}" \
      >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log" >&2; kv_die "configuring $dir failed"; }
  fi
  printf '%s\n' "$dir"
}

kv_die() {
  printf '%s: %s\n' "${0##*/}" "$*" >&2
  exit 1
}

kv_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 ||
      kv_die "'$tool' not found: run 'bash scripts/setup' as root first"
  done
}

# Starts a private Xvfb on a free display; sets DISPLAY and KV_XVFB_PID.
# kv_start_xvfb [WIDTHxHEIGHT]: the screen's size, 1280x1024 by default.
# -displayfd lets the server pick the number, so parallel runs never collide.
kv_start_xvfb() {
  kv_need Xvfb
  local fifo dir
  dir="$(mktemp -d "${TMPDIR:-/tmp}/kv-xvfb.XXXXXX")"
  fifo="$dir/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "${1:-1280x1024}x24" -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  KV_XVFB_PID=$!
  local num=""
  # The fifo open blocks until Xvfb opens its end; read stops at the newline.
  if ! read -r -t 30 num <"$fifo" || [[ -z "$num" ]]; then
    kill "$KV_XVFB_PID" 2>/dev/null || true
    rm -rf "$dir"
    kv_die "Xvfb did not start"
  fi
  rm -rf "$dir"
  export DISPLAY=":$num"
  # A desktop session loads a resource database into the server (xrdb); a
  # bare Xvfb has none, and then every XGetDefault (Wine asks one each time a
  # font goes into a device context) looks for ~/.Xdefaults on disk again.
  # One neutral entry makes the display look like a desktop's.
  if command -v xprop >/dev/null 2>&1; then
    xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "kelvarin.display:	xvfb
" >/dev/null 2>&1 || true
  fi
}

kv_stop_xvfb() {
  if [[ -n "${KV_XVFB_PID:-}" ]]; then
    kill "$KV_XVFB_PID" 2>/dev/null || true
    wait "$KV_XVFB_PID" 2>/dev/null || true
    KV_XVFB_PID=""
  fi
}

# Ends the wineserver (and with it every Windows process) of one prefix.
kv_kill_wineserver() {
  local prefix="$1"
  [[ -d "$prefix" ]] || return 0
  WINEPREFIX="$prefix" timeout 30 wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX="$prefix" timeout 30 wineserver -w >/dev/null 2>&1 || true
}

# A benchmark's own sandbox prefix (made once, kept in the benchmark's work
# folder) with a persistent wineserver, so each Wine start costs about 0.1 s
# rather than 1 s; an X display (Xvfb when DISPLAY is unset); both ended when
# the calling script exits. Exports WINEPREFIX.
kv_bench_sandbox() {
  local prefix="$1" repo="$2"
  shift 2
  KV_BENCH_PREFIX="$prefix"
  trap 'kv_kill_wineserver "$KV_BENCH_PREFIX"; kv_stop_xvfb' EXIT
  trap 'exit 130' INT TERM
  kv_wine_env
  if [[ ! -d "$prefix/drive_c" ]]; then
    rm -rf "$prefix"
    # Further arguments are options of `prefix new` (--dpi N).
    bash "$repo/tests/wine/prefix" new "$prefix" "$@" >/dev/null
  fi
  export WINEPREFIX="$prefix"
  [[ -n "${DISPLAY:-}" ]] || kv_start_xvfb
  wineserver -p
}
