#!/usr/bin/env bash
# Installs every Debian package the build, the program and its tests need.
# Idempotent: asks apt only for what is missing, so a second run costs a dpkg query.
set -euo pipefail

packages=(
  # toolchain; clang and its runtime (libclang_rt.fuzzer, the sanitizers) for the fuzz build
  cmake ninja-build pkg-config g++ make clang-format clang-tidy clang libclang-rt-14-dev
  # window shell and web view
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # credential store and the headless keyring the tests run against
  libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-x11
  # embedded assets, crypto, JSON, HTTP, archives, HTML parsing
  libbrotli-dev libsodium-dev nlohmann-json3-dev libcurl4-openssl-dev libarchive-dev libgumbo-dev
  # keldrin-services
  libboost-dev libsqlite3-dev libvips-dev ffmpeg openssl
  # the updater tests' HTTPS server
  libssl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth x11-utils imagemagick minisign chromium
  # the real program driven end to end: WebKitWebDriver, and librsvg for drawing the icons
  webkit2gtk-driver librsvg2-bin
  # private loopbacks: the playback test's services and the journeys run in network
  # namespaces of their own
  iproute2
  # HTTP load for measuring the services' request cost against a bare server
  wrk
  # real pointer input for the window-drag test
  libxtst-dev
  sqlite3
  # fonts the page falls back on: Liberation Sans is what fontconfig serves for the local
  # "Arial" of the display font's metric fallback face; a CJK face for Chinese text; colour
  # emoji, which stories hold often
  fonts-liberation2 fonts-wqy-microhei fonts-noto-color-emoji
  # video in the web view: it reports no HLS of its own, so the page's HLS library feeds it
  # fragmented MP4 through media sources (MP4 demuxer from -good, H.264 and AAC from -libav);
  # each media source parses H.264 with h264parse and each player makes a text combiner that
  # needs webvttenc, both from -bad (without them WebKit warns at every player)
  gstreamer1.0-libav gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
)

# One query for all of them: every build starts here, so this has to stay cheap.
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

# npm (with the Node.js it runs on) installs the page's packages, the project's own Node.js 22
# among them (scripts/install-web.sh); the machine image carries one.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
