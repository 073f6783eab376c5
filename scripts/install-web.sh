#!/usr/bin/env bash
# Installs the page's npm packages from the lock file; skipped when nothing changed.
set -euo pipefail
cd "$(dirname "$0")/../web"
stamp=node_modules/.keldrin-lock-stamp
if [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; then
  exit 0
fi
npm ci --no-audit --no-fund
cp package-lock.json "$stamp"
