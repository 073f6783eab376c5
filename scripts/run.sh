#!/usr/bin/env bash
# Starts keldrin-services (seeded once; the demo accounts are printed on every run) and then
# the program; stops the services when the program ends.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/${1:-build/debug}"
data="${KELDRIN_DATA_DIR:-$root/build/run-data}"
services="$build/services/keldrin-services"
pid=""
if [ -x "$services" ]; then
  mkdir -p "$data"
  # Seeds an empty data folder; on later runs it only prints the demo accounts.
  "$services" --settings "$root/config/settings/local.json" --data "$data" seed
  "$services" --settings "$root/config/settings/local.json" --data "$data" &
  pid=$!
  trap 'kill $pid 2>/dev/null || true' EXIT
fi
"$build/src/keldrin"
