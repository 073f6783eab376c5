#!/usr/bin/env bash
# Runs a command in a private D-Bus session whose Secret Service never answers.
# Usage: with-silent-secret-service.sh <silent_secret_service> <command...>
set -euo pipefail
if [ -z "${KELDRIN_SILENT_SESSION:-}" ]; then
  export KELDRIN_SILENT_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
stub="$1"
shift
fifo="$(mktemp -u)"
mkfifo "$fifo"
"$stub" >"$fifo" &
stub_pid=$!
trap 'kill "$stub_pid" 2>/dev/null || true; rm -f "$fifo"' EXIT
read -r -t 20 line <"$fifo"
[ "$line" = ready ] || { echo "the silent Secret Service did not start"; exit 1; }
"$@"
