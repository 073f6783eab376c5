#!/usr/bin/env bash
# Builds the page (web/ -> out/) when something it is built from changed since the last
# build: its sources, configuration and lock file, the build settings, or out/ itself. An
# unchanged page is left alone, so out/ keeps its times and the program is not re-embedded
# and relinked for nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
settings="${KELDRIN_SETTINGS_FILE:-$root/config/settings/local.json}"
stamp="$root/web/node_modules/.keldrin-web-stamp"

# Names, sizes and modification times of every input (a file added, removed or edited
# changes it), and of what the last build wrote.
inputs() {
  cd "$root"
  find web -path web/node_modules -prune -o -path web/test-results -prune -o -path web/dist -prune \
    -o -type f -printf '%p %s %T@\n'
  find "$settings" -printf '%p %s %T@\n'
  find out -type f -printf '%p %s %T@\n' 2>/dev/null || true
}
fingerprint() { inputs | LC_ALL=C sort | sha256sum | cut -d' ' -f1; }

if [ -f "$root/out/index.html" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(fingerprint)" ]; then
  echo "page unchanged: out/ kept"
  exit 0
fi
rm -f "$stamp"
(cd "$root/web" && npm run build)
fingerprint >"$stamp"
