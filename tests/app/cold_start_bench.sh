#!/usr/bin/env bash
# Cold start of the real program under Xvfb, measured from outside: the time from exec to
# the window becoming viewable (the shell shows it when the page's load has finished), and
# the resident memory of the shell and of the web view's processes once loaded.
#   tests/app/cold_start_bench.sh build/release/src/keldrin [runs]
# Run it inside scripts/with-test-env.sh (or any X display with a private session bus).
set -euo pipefail
program="$(realpath "$1")"
runs="${2:-5}"
export WEBKIT_DISABLE_DMABUF_RENDERER=1

rss_kib() { awk '/VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }

for run in $(seq 1 "$runs"); do
  start=$(date +%s%N)
  "$program" >/dev/null 2>&1 &
  pid=$!
  until xwininfo -name Keldrin 2>/dev/null | grep -q 'Map State: IsViewable'; do sleep 0.005; done
  ready=$(date +%s%N)
  sleep 2  # let the page settle before reading memory
  shell=$(rss_kib "$pid")
  web=0
  for child in $(pgrep -P "$pid" || true); do
    web=$((web + $(rss_kib "$child")))
    for grandchild in $(pgrep -P "$child" || true); do web=$((web + $(rss_kib "$grandchild"))); done
  done
  printf 'run %d: exec->window shown %d ms, RSS shell %d MiB, web processes %d MiB\n' \
    "$run" $(((ready - start) / 1000000)) $((shell / 1024)) $((web / 1024))
  kill -TERM "$pid"
  wait "$pid" || true
done
