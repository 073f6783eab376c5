#!/usr/bin/env bash
# Start-up and memory of the release program against a bare WebKitGTK window, interleaved:
#   - cold start to the sign-in screen drawn (no stored session);
#   - cold start with a stored session to the main window's cards drawn (50 moments), and the
#     RSS/PSS of the whole process tree 3 s after that;
# the bare window (one-line page) is timed by the same probe to its page drawn.
#
#   tests/journeys/bench/startup_bench.sh RELEASE_BUILD BENCH_TOOLS [RUNS] [OUT_DIR]
#
# BENCH_TOOLS holds bare.c, startwait.c and tree-mem.sh. Runs in a network namespace of its
# own (the build's fixed service ports) and a private Xvfb, D-Bus session and keyring.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
source "$root/scripts/node-env.sh"
build="$(cd "$1" && pwd)"
tools="$(cd "$2" && pwd)"
runs="${3:-10}"
out="$(mkdir -p "${4:-$build/bench}" && cd "${4:-$build/bench}" && pwd)"

if [ -z "${KELDRIN_BENCH_NETNS:-}" ]; then
  export KELDRIN_BENCH_NETNS=1
  exec unshare --user --map-root-user --net -- "$0" "$build" "$tools" "$runs" "$out"
fi
if [ -z "${KELDRIN_BENCH_ENV:-}" ]; then
  ip link set lo up
  export KELDRIN_BENCH_ENV=1
  exec env -u KELDRIN_TEST_ENV "$root/scripts/with-test-env.sh" "$0" "$build" "$tools" "$runs" "$out"
fi

tmp=$(mktemp -d)
services_pid=""
cleanup() {
  [ -n "$services_pid" ] && kill "$services_pid" 2>/dev/null && wait "$services_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
cc -O2 -o "$tmp/startwait" "$tools/startwait.c" -lX11
cc -O2 -o "$tmp/bare" "$tools/bare.c" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
cc -O2 -shared -fPIC -o "$tmp/drawn_probe.so" "$here/drawn_probe.c" \
  $(pkg-config --cflags --libs webkit2gtk-4.1) -ldl
program="$build/src/keldrin"
services="$build/services/keldrin-services"
settings="$root/config/settings/local.json"
export WEBKIT_DISABLE_DMABUF_RENDERER=1

"$services" --settings "$settings" --data "$tmp/data" seed >/dev/null
"$services" --settings "$settings" --data "$tmp/data" --test-otp 424242 >/dev/null 2>"$tmp/services.log" &
services_pid=$!
backend=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).backend.url)' "$settings")
anon=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).backend.anonKey)' "$settings")
for _ in $(seq 1 100); do curl -sf "$backend/auth/v1/health" >/dev/null && break; sleep 0.1; done

# one KIND SELECTOR [HOLD]: "ready_ms rss_kib pss_kib processes" of one start
one() {
  local text cmd=("$program")
  [ "$1" = bare ] && cmd=("$tmp/bare")
  local hold=()
  [ -n "${3:-}" ] && hold=(-H "$3" -m "$tools/tree-mem.sh")
  text=$("$tmp/startwait" -p drawnprobe-drawn -T 60000 "${hold[@]}" -- \
    env LD_PRELOAD="$tmp/drawn_probe.so" DRAWNPROBE_SELECTOR="$2" BARE_HOLD_MS=600000 \
    "${cmd[@]}" 2>/dev/null || true)
  printf '%s\t%s\t%s\t%s\n' \
    "$(printf '%s\n' "$text" | awk '/^line_ms/ {print $2}')" \
    "$(printf '%s\n' "$text" | sed -n 's/.*rss_kib=\([0-9]*\).*/\1/p')" \
    "$(printf '%s\n' "$text" | sed -n 's/.*pss_kib=\([0-9]*\).*/\1/p')" \
    "$(printf '%s\n' "$text" | sed -n 's/^processes=\([0-9]*\).*/\1/p')"
}

series() {  # series NAME SELECTOR [HOLD]: the program and the bare window, interleaved
  local name=$1 file="$out/$1.tsv"
  printf 'kind\trun\tready_ms\trss_kib\tpss_kib\tprocesses\n' >"$file"
  one keldrin "$2" "${3:-}" >/dev/null  # warm-up, not counted
  one bare body "${3:-}" >/dev/null
  for i in $(seq 1 "$runs"); do
    printf 'keldrin\t%s\t%s\n' "$i" "$(one keldrin "$2" "${3:-}")" >>"$file"
    printf 'bare\t%s\t%s\n' "$i" "$(one bare body "${3:-}")" >>"$file"
  done
  echo "== $name"
  python3 "$tools/summarize.py" "$file" keldrin bare
}

secret-tool clear service com.brenvollat.keldrin.mac account sb-127-auth-token || true
series sign-in 'input[type="tel"]'

(cd "$root/web" && node journeys/benchSession.mjs "$backend" "$anon" +15550100001 424242 50) |
  secret-tool store --label=sb-127-auth-token service com.brenvollat.keldrin.mac account sb-127-auth-token
series main-window 'aside .grid > button' 3000
