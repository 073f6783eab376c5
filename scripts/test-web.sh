#!/usr/bin/env bash
# The page's checks: types, lint, formatting and the Vitest suites (unit tests beside
# the code; integration and browser suites start keldrin-services themselves).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export KELDRIN_BUILD_DIR="$root/${1:-build/debug}"
cd "$root/web"
npx tsc --noEmit -p .
npm run lint
npx vitest run --passWithNoTests
