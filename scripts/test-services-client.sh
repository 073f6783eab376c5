#!/usr/bin/env bash
# The client-library suites against keldrin-services (started by the suites themselves).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export KELDRIN_BUILD_DIR="$root/${1:-build/debug}"
cd "$root/web"
if ls "$root"/tests/services-client/*.test.ts >/dev/null 2>&1; then
  npx vitest run --config "$root/tests/services-client/vitest.config.ts"
fi
