#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked, throw-away
# gnome-keyring and a virtual display, so tests meet the real Secret Service and a
# real window without touching the user's own.
set -euo pipefail
if [ -z "${KELDRIN_TEST_ENV:-}" ]; then
  export KELDRIN_TEST_ENV=1
  exec "$(dirname "$0")/with-own-display.sh" dbus-run-session -- "$0" "$@"
fi
export XDG_DATA_HOME XDG_RUNTIME_DIR
XDG_DATA_HOME=$(mktemp -d)
XDG_RUNTIME_DIR=$(mktemp -d)
chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf '\n' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
"$@"
