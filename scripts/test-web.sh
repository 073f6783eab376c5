#!/usr/bin/env bash
# The page's checks: types, lint, formatting, the unit tests beside the code, then the
# integration suites against keldrin-services and the browser suites in Chromium.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/node-env.sh"
export KELDRIN_BUILD_DIR="$root/${1:-build/debug}"
cd "$root/web"
npx tsc --noEmit -p .
npm run lint
npx vitest run --passWithNoTests
"$root/scripts/test-services-client.sh" "${1:-build/debug}"
if [ -f vitest.browser.config.ts ]; then
  npx vitest run --config vitest.browser.config.ts
fi
