#!/usr/bin/env bash
# Packs a built program as a release the updater installs: the install tree as a .tar.gz,
# its minisign signature, and the release manifest (latest.json) to publish at the updater's
# endpoint.
#
# The tree is laid out as an installation prefix, so unpacking it into ~/.local or /usr/local
# (tar --strip-components=1) makes a desktop program of it:
#   keldrin/bin/keldrin
#   keldrin/lib/keldrin/keldrin-updater-tools.so   (the updater's module, loaded for a download)
#   keldrin/lib/keldrin/keldrin-update-check       (the updater's check, run as a process)
#   keldrin/share/applications/com.brenvollat.keldrin.mac.desktop
#   keldrin/share/icons/hicolor/{32x32,128x128,256x256}/apps/keldrin.png
#
#   KELDRIN_SIGNING_KEY=/path/to/minisign.key scripts/package.sh build/release
#
# The secret key never lives in the repository; the build only carries its public half.
# Optional: KELDRIN_RELEASE_NOTES (the manifest's notes), KELDRIN_RELEASE_URL (where the
# archive will be published; default: the public site's /desktop/ folder).
set -euo pipefail
build="${1:?usage: package.sh BUILD_DIR}"
# shellcheck source=/dev/null
. "$build/updater/package.env"
program="$build/src/keldrin"
[ -x "$program" ] || { echo "package: no program at $program; build it first" >&2; exit 1; }
# Without it the installed program could never fetch another update.
module="$build/lib/keldrin/keldrin-updater-tools.so"
[ -f "$module" ] || { echo "package: no updater module at $module; build it first" >&2; exit 1; }
checker="$build/lib/keldrin/keldrin-update-check"
[ -x "$checker" ] || { echo "package: no update check at $checker; build it first" >&2; exit 1; }
key="${KELDRIN_SIGNING_KEY:-}"
[ -n "$key" ] && [ -f "$key" ] || {
  echo "package: set KELDRIN_SIGNING_KEY to the minisign secret key that signs releases" >&2
  exit 1
}

arch="$(uname -m)"
name="keldrin-$KELDRIN_VERSION-linux-$arch.tar.gz"
out="$build/package"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
rm -rf "$out" && mkdir -p "$out" "$stage/keldrin/bin"
install -m 0755 "$program" "$stage/keldrin/bin/keldrin"
install -D -m 0644 "$module" "$stage/keldrin/lib/keldrin/keldrin-updater-tools.so"
install -m 0755 "$checker" "$stage/keldrin/lib/keldrin/keldrin-update-check"
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/node-env.sh"
install -D -m 0644 "$root/config/desktop/com.brenvollat.keldrin.mac.desktop" \
  "$stage/keldrin/share/applications/com.brenvollat.keldrin.mac.desktop"
for icon in 32x32:32x32 128x128:128x128 256x256:128x128@2x; do
  install -D -m 0644 "$root/config/icons/${icon#*:}.png" \
    "$stage/keldrin/share/icons/hicolor/${icon%%:*}/apps/keldrin.png"
done
tar --owner=0 --group=0 --numeric-owner --sort=name -czf "$out/$name" -C "$stage" keldrin

# The trusted comment names the version, so a manifest cannot pass this archive off as
# another release.
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" \
  -t "$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$name" "$KELDRIN_VERSION")" >/dev/null

# A release this build's updater would refuse is no release.
printf '%s' "$KELDRIN_UPDATER_PUBKEY" | base64 -d >"$stage/updater.pub"
minisign -V -q -p "$stage/updater.pub" -m "$out/$name" -x "$out/$name.minisig" >/dev/null || {
  echo "package: the signing key is not the one whose public key this build trusts" >&2
  rm -rf "$out"
  exit 1
}

url="${KELDRIN_RELEASE_URL:-$KELDRIN_PUBLIC_SITE/desktop/$name}"
VERSION="$KELDRIN_VERSION" NOTES="${KELDRIN_RELEASE_NOTES:-}" URL="$url" KEY="linux-$arch-tar" \
  SIGNATURE="$(base64 -w0 <"$out/$name.minisig")" node -e '
    const e = process.env;
    const manifest = {
      version: e.VERSION,
      pub_date: new Date().toISOString().replace(/\.\d{3}Z$/, "Z"),
      platforms: { [e.KEY]: { url: e.URL, signature: e.SIGNATURE } },
    };
    if (e.NOTES) manifest.notes = e.NOTES;
    process.stdout.write(JSON.stringify(manifest, null, 2) + "\n");
  ' >"$out/latest.json"
echo "package: $out/$name, $name.minisig and latest.json (publish at $KELDRIN_UPDATER_ENDPOINT_PATH)"
