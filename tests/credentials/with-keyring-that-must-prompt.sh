#!/usr/bin/env bash
# Runs a command in a private D-Bus session whose gnome-keyring holds no keyring and has
# none unlocked: storing anything would mean asking a person to create or unlock one.
set -euo pipefail
if [ -z "${KELDRIN_PROMPT_SESSION:-}" ]; then
  export KELDRIN_PROMPT_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
export XDG_DATA_HOME XDG_RUNTIME_DIR
XDG_DATA_HOME=$(mktemp -d)
XDG_RUNTIME_DIR=$(mktemp -d)
chmod 700 "$XDG_RUNTIME_DIR"
trap 'rm -rf "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"' EXIT
eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
"$@"
