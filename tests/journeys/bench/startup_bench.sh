#!/usr/bin/env bash
# Start-up and memory of the release program against bare WebKitGTK windows, interleaved:
#   - cold start to the sign-in screen drawn (no stored session), against the bare window
#     (one-line page) drawn;
#   - cold start with a stored session to the main window's first screen drawn (50 moments of
#     the person's own; ready once the cards fill the sidebar's visible part, whether a page
#     draws all 50 or only those near the view), and the RSS/PSS of the whole process tree 3 s
#     after that, against the
#     bare window, against the floor page (bare_list: the same five listing reads from
#     keldrin-services, one box per moment) and against the same boxes drawn by the page's own
#     stack (stack_list: React alone; React with the backend client library for the reads; and
#     the latter drawing the program's own cards with its style sheet and fonts), which tells
#     what the libraries and the cards cost from what the rest of the program adds to them;
# every window is timed by the same probe; each row also notes the machine's load.
# BENCH_AGAINST names another build of the program (a copy of build/release/src/keldrin kept
# beside it, so that it finds the same updater module): each series then also starts it,
# interleaved, so a change is measured against what came before in the same run, whatever the
# machine's speed does meanwhile.
#
#   tests/journeys/bench/startup_bench.sh RELEASE_BUILD BENCH_TOOLS [RUNS] [OUT_DIR]
#
# BENCH_TOOLS holds bare.c, bare_list.c, startwait.c, tree-mem.sh, summarize.py and
# startup_probe.c. Each held start's processes and their RSS/PSS go to OUT_DIR/processes.txt
# (which of the three grew is the first question about memory). After each series, PROBE_RUNS
# (default 5) more starts of the program under startup_probe.so give its critical path
# (critical_path.py, beside this script). Runs in a network namespace of its own (the build's
# fixed service ports) and a private Xvfb, D-Bus session and keyring.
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
: >"$out/processes.txt"
cleanup() {
  [ -n "$services_pid" ] && kill "$services_pid" 2>/dev/null && wait "$services_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
cc -O2 -o "$tmp/startwait" "$tools/startwait.c" -lX11
cc -O2 -o "$tmp/bare" "$tools/bare.c" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
cc -O2 -o "$tmp/bare_list" "$tools/bare_list.c" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
cc -O2 -o "$tmp/stack_list" "$here/stack_list.c" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
for kind in react client cards; do
  (cd "$root/web" && STACK_FLOOR_KIND=$kind STACK_FLOOR_OUT="$tmp" \
    npx vite build --logLevel error -c test-support/stackFloor/stackFloor.config.ts)
done
cc -O2 -shared -fPIC -o "$tmp/drawn_probe.so" "$here/drawn_probe.c" \
  $(pkg-config --cflags --libs webkit2gtk-4.1) -ldl
cc -O2 -shared -fPIC -o "$tmp/startup_probe.so" "$tools/startup_probe.c" \
  $(pkg-config --cflags --libs webkit2gtk-4.1 libsecret-1) -ldl
program="$build/src/keldrin"
services="$build/services/keldrin-services"
settings="$root/config/settings/local.json"
against="${BENCH_AGAINST:+$(realpath "$BENCH_AGAINST")}"
export WEBKIT_DISABLE_DMABUF_RENDERER=1

"$services" --settings "$settings" --data "$tmp/data" seed >/dev/null
"$services" --settings "$settings" --data "$tmp/data" --test-otp 424242 >/dev/null 2>"$tmp/services.log" &
services_pid=$!
backend=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).backend.url)' "$settings")
anon=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).backend.anonKey)' "$settings")
for _ in $(seq 1 100); do curl -sf "$backend/auth/v1/health" >/dev/null && break; sleep 0.1; done

# one KIND SELECTOR [HOLD]: "ready_ms rss_kib pss_kib processes load1" of one start; a start
# that never becomes ready ends the whole run with a failure (its figures would be no figures).
# IN_VIEW (the number of cards) makes SELECTOR name the cards and waits for those in view.
one() {
  local text cmd=("$program")
  [ "$1" = bare ] && cmd=("$tmp/bare")
  [ "$1" = bare_list ] && cmd=("$tmp/bare_list")
  [ "$1" = stack_react ] && cmd=("$tmp/stack_list" "$tmp/stack-floor-react.js")
  [ "$1" = stack_client ] && cmd=("$tmp/stack_list" "$tmp/stack-floor-client.js")
  [ "$1" = stack_cards ] && cmd=("$tmp/stack_list" "$tmp/stack-floor-cards.js")
  [ "$1" = against ] && cmd=("$against")
  local hold=() in_view="${IN_VIEW:-0}"
  [ -n "${3:-}" ] && hold=(-H "$3" -m "$tools/tree-mem.sh")
  [ "$2" = body ] && in_view=0  # the bare window has no cards
  text=$(timeout -k 5 120 "$tmp/startwait" -p drawnprobe-drawn -T 60000 "${hold[@]}" -- \
    env LD_PRELOAD="$tmp/drawn_probe.so" DRAWNPROBE_SELECTOR="$2" \
    DRAWNPROBE_IN_VIEW="$in_view" BARE_HOLD_MS=600000 \
    "${cmd[@]}" 2>/dev/null || true)
  printf '%s\n' "$text" | { grep 'pss=' || true; } | sed "s/^/$1 /" >>"$out/processes.txt"
  local ready
  ready=$(printf '%s\n' "$text" | awk '/^line_ms/ {print $2}')
  if [ -z "$ready" ]; then
    echo "startup_bench: FAILED: $1 never became ready (waiting for $2, cards in view: $in_view); its output:" >&2
    printf '%s\n' "$text" >&2
    return 1
  fi
  printf '%s\t%s\t%s\t%s\t%s\n' \
    "$ready" \
    "$(printf '%s\n' "$text" | sed -n 's/.*rss_kib=\([0-9]*\).*/\1/p')" \
    "$(printf '%s\n' "$text" | sed -n 's/.*pss_kib=\([0-9]*\).*/\1/p')" \
    "$(printf '%s\n' "$text" | sed -n 's/^processes=\([0-9]*\).*/\1/p')" \
    "$(cut -d' ' -f1 /proc/loadavg)"
}

# series NAME SELECTOR HOLD KIND:SELECTOR...: the program and each reference, interleaved
# (one program start, then one of each reference, RUNS times); a table per pair.
series() {
  local name=$1 selector=$2 hold=$3 file="$out/$1.tsv" ref
  shift 3
  printf 'kind\trun\tready_ms\trss_kib\tpss_kib\tprocesses\tload1\n' >"$file"
  local row
  one keldrin "$selector" "$hold" >/dev/null  # warm-up, not counted
  for ref in "$@"; do one "${ref%%:*}" "${ref#*:}" "$hold" >/dev/null; done
  for i in $(seq 1 "$runs"); do
    row=$(one keldrin "$selector" "$hold")
    printf 'keldrin\t%s\t%s\n' "$i" "$row" >>"$file"
    for ref in "$@"; do
      row=$(one "${ref%%:*}" "${ref#*:}" "$hold")
      printf '%s\t%s\t%s\n' "${ref%%:*}" "$i" "$row" >>"$file"
    done
  done
  local kinds=(keldrin)
  for ref in "$@"; do kinds+=("${ref%%:*}"); done
  measured "$name" "$file" "${kinds[@]}"
  for ref in "$@"; do
    echo "== $name: keldrin against ${ref%%:*}"
    python3 "$tools/summarize.py" "$file" keldrin "${ref%%:*}"
  done
}

# measured NAME FILE KIND...: every kind has RUNS rows, each with a time, an RSS and a PSS; a
# table short of any is no comparison, and the run ends with a failure rather than ratios of
# whatever was left.
measured() {
  local name=$1 file=$2 kind count
  shift 2
  for kind in "$@"; do
    count=$(awk -F'\t' -v k="$kind" \
      '$1 == k && $3 + 0 > 0 && $4 + 0 > 0 && $5 + 0 > 0 { n++ } END { print n + 0 }' "$file")
    if [ "$count" -ne "$runs" ]; then
      echo "startup_bench: FAILED: $name: $kind measured $count of $runs starts ($file)" >&2
      exit 1
    fi
  done
}

# critical NAME SELECTOR: PROBE_RUNS starts of the program under the timeline probe
critical() {
  local dir="$out/$1-probe" i
  rm -rf "$dir" && mkdir -p "$dir"
  for i in $(seq 1 "${PROBE_RUNS:-5}"); do
    timeout -k 5 120 "$tmp/startwait" -p probe-end -T 60000 -- \
      env LD_PRELOAD="$tmp/startup_probe.so" PROBE_SELECTOR="$2" PROBE_JSON_FILE="$dir/$i.json" \
      "$program" 2>/dev/null | sed 's/^child //' >"$dir/$i.txt" || true
  done
  # A timeline is only one where the selector was drawn.
  local drawn
  drawn=$( (grep -l '^probe [0-9.]* drawn ' "$dir"/*.txt 2>/dev/null || true) | wc -l)
  if [ "$drawn" -eq 0 ]; then
    echo "startup_bench: FAILED: $1: no start under the timeline probe drew $2 ($dir)" >&2
    exit 1
  fi
  [ "$drawn" -lt "${PROBE_RUNS:-5}" ] &&
    echo "startup_bench: $1: $drawn of ${PROBE_RUNS:-5} probed starts drew $2" >&2
  python3 "$here/critical_path.py" "$dir"
}

secret-tool clear service com.brenvollat.keldrin.mac account sb-127-auth-token || true
references=(bare:body)
[ -n "$against" ] && references+=('against:input[type="tel"]')
[ "$runs" -gt 0 ] && series sign-in 'input[type="tel"]' 3000 "${references[@]}"
critical sign-in 'input[type="tel"]'

session=$(cd "$root/web" && node journeys/benchSession.mjs "$backend" "$anon" +15550100001 424242 50)
printf '%s' "$session" |
  secret-tool store --label=sb-127-auth-token service com.brenvollat.keldrin.mac account sb-127-auth-token
# The floor makes the program's five listing reads. Set here, not through a second `env`: the
# probe leaves the environment of the first program that loads it.
export BARE_BACKEND="$backend" BARE_ANON="$anon" BARE_REQUESTS=5
BARE_TOKEN=$(printf '%s' "$session" | node -e 'process.stdout.write(JSON.parse(require("fs").readFileSync(0)).access_token)')
BARE_UID=$(printf '%s' "$session" | node -e 'process.stdout.write(JSON.parse(require("fs").readFileSync(0)).user.id)')
export BARE_TOKEN BARE_UID
# The first screen: the cards in the sidebar's view, in the program (which draws only the cards
# near the view) and in every floor page (which draw all 50) alike. The bare window has no
# cards: it is ready at its body.
cards='aside .grid > button'
references=("bare:body" "bare_list:$cards" "stack_react:$cards" "stack_client:$cards"
  "stack_cards:$cards")
[ -n "$against" ] && references+=("against:$cards")
if [ "$runs" -gt 0 ]; then
  IN_VIEW=50 series main-window "$cards" 3000 "${references[@]}"
fi
# The timeline up to the first card: the cards in view are drawn in the same frame.
critical main-window "$cards"
