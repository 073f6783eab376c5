#!/usr/bin/env bash
# Starts the real program on this display, waits for its window to be mapped, checks the
# window colour on a screenshot and ends the program with SIGTERM, expecting status 0.
# Arguments and environment must change nothing, so it is started with some of both.
set -euo pipefail
program="$1"
shot="$(mktemp --suffix=.png)"
trap 'rm -f "$shot"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true' EXIT

KELDRIN_ANYTHING=1 "$program" --no-such-option index.html &
pid=$!

# The window is shown once the page's document has arrived.
for _ in $(seq 1 600); do
  if xwininfo -name Keldrin 2>/dev/null | grep -q 'Map State: IsViewable'; then break; fi
  kill -0 "$pid" 2>/dev/null || { echo "the program ended early"; exit 1; }
  sleep 0.1
done
info="$(xwininfo -name Keldrin)"
echo "$info" | grep -q 'Map State: IsViewable' || { echo "no window"; exit 1; }
width=$(echo "$info" | awk '/Width:/ {print $2}')
height=$(echo "$info" | awk '/Height:/ {print $2}')
x=$(echo "$info" | awk '/Absolute upper-left X:/ {print $4}')
y=$(echo "$info" | awk '/Absolute upper-left Y:/ {print $4}')
echo "window ${width}x${height} at ${x},${y}"

import -window root "$shot"
colour=$(convert "$shot" -format "%[pixel:p{$((x + width / 2)),$((y + height / 2))}]" info:)
echo "centre: $colour"
# The page's own colour, never an unpainted white: the window colour while the session is read,
# or the sign-in screen's black once this session's missing keychain has answered.
case "$colour" in
  "srgb(10,10,10)" | "srgb(0,0,0)") ;;
  *) echo "unexpected window colour"; exit 1 ;;
esac

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
echo "exit status $status"
[ "$status" -eq 0 ]
