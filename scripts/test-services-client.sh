#!/usr/bin/env bash
# The client-library suites: the real @supabase/supabase-js against keldrin-services, which
# the suites start themselves (web/test-support/services.ts); the services' own suites are in
# web/services-suites/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/node-env.sh"
export KELDRIN_BUILD_DIR="$root/${1:-build/debug}"
cd "$root/web"
if [ -f vitest.integration.config.ts ]; then
  npx vitest run --config vitest.integration.config.ts ${KELDRIN_INTEGRATION_FILTER:-}
fi
