#!/usr/bin/env bash
# Draws the PNG sizes of the desktop icons from their SVG sources (packaging/icons/*.svg
# -> packaging/icons/png/SIZE/*.png). Run it after changing an SVG and commit the PNGs.
# Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../packaging/icons"
command -v rsvg-convert >/dev/null || {
  echo "icons.sh needs rsvg-convert: sudo apt-get install librsvg2-bin" >&2
  exit 1
}
for svg in *.svg; do
  for size in 16 32 48 64 128 256; do
    mkdir -p "png/$size"
    rsvg-convert -w "$size" -h "$size" "$svg" -o "png/$size/${svg%.svg}.png"
  done
done
