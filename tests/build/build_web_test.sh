#!/usr/bin/env bash
# scripts/build-web.sh in a tree of its own, whose page "build" only counts its runs: the
# page is built the first time, skipped while nothing changed, and built again after each
# kind of change to what it is built from.
set -euo pipefail
script="$1"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/scripts" "$tree/web/node_modules" "$tree/web/app" "$tree/config/settings"
cp "$script" "$tree/scripts/build-web.sh"
cat >"$tree/web/package.json" <<'JSON'
{ "scripts": { "build": "mkdir -p ../out && echo page >../out/index.html && echo x >>../builds" } }
JSON
echo 'export const a = 1;' >"$tree/web/app/a.ts"
echo '{}' >"$tree/config/settings/local.json"

builds() { [ -f "$tree/builds" ] && wc -l <"$tree/builds" || echo 0; }
expect() {
  local what="$1" want="$2"
  unset KELDRIN_SETTINGS_FILE
  "$tree/scripts/build-web.sh" >/dev/null
  local got
  got=$(builds)
  if [ "$got" != "$want" ]; then
    echo "FAIL: $what: $got page builds, expected $want"
    exit 1
  fi
  echo "ok: $what ($got)"
}
later() { sleep 0.01; }

expect "first build" 1
expect "nothing changed" 1
expect "still nothing changed" 1
later && echo 'export const a = 2;' >"$tree/web/app/a.ts"
expect "a source edited" 2
expect "nothing changed after it" 2
echo 'export const b = 1;' >"$tree/web/app/b.ts"
expect "a source added" 3
rm "$tree/web/app/b.ts"
expect "a source removed" 4
later && touch "$tree/web/package.json"
expect "the package file touched" 5
later && echo '{"a": 1}' >"$tree/config/settings/local.json"
expect "the build settings changed" 6
rm -rf "$tree/out"
expect "the output removed" 7
later && echo other >"$tree/out/index.html"
expect "the output changed by something else" 8
touch "$tree/web/node_modules/ignored"
expect "an installed package (the lock file speaks for them)" 8
