#!/usr/bin/env bash
# Runs the journeys (web/journeys/*.journey.ts): the real program driven through
# WebKitWebDriver and the built page in Chromium, against keldrin-services.
#
#   tests/journeys/run.sh [BUILD_DIR] [vitest filters...]
#
# The program reaches the services only at the fixed loopback ports its build settings name,
# and this machine may run other copies of them: the journeys get a network namespace of their
# own (a private loopback), and inside it their own Xvfb, D-Bus session and keyring.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/node-env.sh"
build="$(cd "${1:-$root/build/debug}" && pwd)"
shift || true

if [ -z "${KELDRIN_JOURNEY_NETNS:-}" ]; then
  export KELDRIN_JOURNEY_NETNS=1
  if unshare --user --map-root-user --net true 2>/dev/null; then
    exec unshare --user --map-root-user --net -- "$0" "$build" "$@"
  fi
  echo "journeys: no private network namespace here; using the machine's loopback" >&2
  export KELDRIN_JOURNEY_NETNS=shared
fi
if [ "$KELDRIN_JOURNEY_NETNS" = 1 ] && [ -z "${KELDRIN_JOURNEY_ENV:-}" ]; then
  ip link set lo up
fi
if [ -z "${KELDRIN_JOURNEY_ENV:-}" ]; then
  # A display and session bus made inside the namespace: those of a caller's test
  # environment may listen on sockets this namespace cannot reach.
  export KELDRIN_JOURNEY_ENV=1
  exec env -u KELDRIN_TEST_ENV "$root/scripts/with-test-env.sh" "$0" "$build" "$@"
fi

cd "$root/web"
KELDRIN_BUILD_DIR="$build" exec npx vitest run --config vitest.journeys.config.ts "$@"
