#!/usr/bin/env bash
# Draws the program's icons: the product's emblem (a rounded obsidian square with a white "K",
# the same geometry as the built-in window icon) as SVG, rendered by librsvg at the sizes the
# configuration names. The PNGs are committed; run this again after changing the drawing.
#
#   tools/draw-icons.sh        # writes config/icons/{emblem.svg,32x32.png,128x128.png,128x128@2x.png}
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/config/icons"
mkdir -p "$out"
# On a 32-unit grid: the square leaves a unit of margin, the strokes are round-capped.
cat >"$out/emblem.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">
  <rect x="1" y="1" width="30" height="30" rx="7" fill="#23221d"/>
  <g stroke="#fff" stroke-width="3.6" stroke-linecap="round" fill="none">
    <path d="M11.5 8.5V23.5"/>
    <path d="M12.5 17L21 8.5"/>
    <path d="M15 14.5L21.5 23.5"/>
  </g>
</svg>
SVG
rsvg-convert -w 32 -h 32 "$out/emblem.svg" -o "$out/32x32.png"
rsvg-convert -w 128 -h 128 "$out/emblem.svg" -o "$out/128x128.png"
rsvg-convert -w 256 -h 256 "$out/emblem.svg" -o "$out/128x128@2x.png"
echo "icons written to $out"
