#!/usr/bin/env bash
# Memory of the program's process tree when its page asks for a huge minimum window size:
# before the call, after it, and after the minimum is cleared again. Reported, not asserted.
#
#   scripts/with-own-display.sh dbus-run-session -- \
#     tests/app/min_size_mem.sh build/debug/src/keldrin TREE_MEM [WIDTH] [HEIGHT]
#
# TREE_MEM prints the RSS/PSS of a process and its descendants (BENCH_TOOLS' tree-mem.sh). The
# program is started and driven by WebKitWebDriver, so it needs a test build (--automation).
set -euo pipefail
program="$(realpath "$1")"
tree_mem="$2"
width="${3:-20000}"
height="${4:-20000}"
port=$((20000 + RANDOM % 20000))
driver_pid=""
trap '[ -n "$driver_pid" ] && kill "$driver_pid" 2>/dev/null; true' EXIT

WebKitWebDriver --port="$port" >/dev/null 2>&1 &
driver_pid=$!
base="http://127.0.0.1:$port"
for _ in $(seq 1 100); do curl -sf "$base/status" >/dev/null && break; sleep 0.1; done
caps=$(printf '{"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{"binary":"%s","args":["--automation"]}}}}' "$program")
session=$(curl -sf --max-time 60 -H 'Content-Type: application/json' -d "$caps" "$base/session" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["value"]["sessionId"])')
pid=$(pgrep -P "$driver_pid" -f "$program" | head -n 1)

# min_size SIZE_JSON: what the page's set_min_size answers
min_size() {
  local script="const done = arguments[arguments.length - 1];
    window.__KELDRIN__.invoke('plugin:window|set_min_size', { value: $1 })
      .then((ok) => done({ ok }), (e) => done({ err: String(e) }));"
  curl -sf --max-time 120 -H 'Content-Type: application/json' \
    -d "$(python3 -c 'import json,sys; print(json.dumps({"script": sys.argv[1], "args": []}))' "$script")" \
    "$base/session/$session/execute/async" | python3 -c 'import json,sys; print(json.load(sys.stdin)["value"])'
}

report() {
  sleep 3
  echo "== $1: $("$tree_mem" "$pid" | tail -n 1)"
}

report "started"
echo "set_min_size ${width} x ${height}: $(min_size "{\"Logical\":{\"width\":$width,\"height\":$height}}")"
report "after the minimum"
echo "set_min_size null: $(min_size null)"
report "after clearing it"
curl -sf -X DELETE "$base/session/$session" >/dev/null || true
