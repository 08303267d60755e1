#!/usr/bin/env bash
# Renders the PNG sizes of the application icon from its SVG (librsvg2-bin).
# Run after changing the SVG and commit the results.
set -euo pipefail
cd "$(dirname "$0")"
for svg in scalable/*.svg; do
  name=$(basename "$svg" .svg)
  for px in 48 256; do
    rsvg-convert -w "$px" -h "$px" "$svg" -o "${px}x${px}/$name.png"
  done
done
