#!/usr/bin/env bash
# Runs a command as on a desktop without a D-Bus session bus: the bus address names nothing
# (so no bus is started on the side either) and the runtime folder is a fresh one of its own.
set -euo pipefail
runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT
env -u DBUS_SESSION_BUS_PID DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/no-bus" \
  XDG_RUNTIME_DIR="$runtime" "$@"
