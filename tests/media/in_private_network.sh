#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only loopback up: the build settings
# fix the services' loopback ports (the program's content security policy names them), so a
# test that needs those ports must meet no other instance running on this machine.
set -euo pipefail
exec unshare --net --map-root-user -- bash -c 'ip link set lo up && exec "$@"' bash "$@"
