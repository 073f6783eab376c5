#!/usr/bin/env bash
# Runs a command on a virtual display of its own, which ends with it.
#
# The server picks a free display number itself (-displayfd) and says which: tests started side
# by side never pick the same number, as `xvfb-run -a` can when two look for a free one at once
# (the loser's program then finds no display, or loses it when the other test ends).
set -euo pipefail
exec 3< <(exec Xvfb -displayfd 1 -nolisten tcp -screen 0 1920x1200x24 2>/dev/null)
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true' EXIT
if ! read -r -t 30 number <&3 || [ -z "$number" ]; then
  echo "with-own-display: the virtual display did not start" >&2
  exit 1
fi
exec 3<&-
export DISPLAY=":$number"
"$@"
