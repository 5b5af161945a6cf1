#!/usr/bin/env bash
# Upload processing of a 24-megapixel camera JPEG (6000 x 4000, EXIF with GPS, Orientation 6),
# made with libvips: time per upload and the process's peak memory. The photo is made by one
# process and stored by another, so the peak is the storing's alone.
# Usage: bench/photo/run.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
runs="${1:-5}"
scripts/build Release photo_bench >/dev/null
bin=build/release/bench/photo/photo_bench
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
"$bin" make "$scratch/camera.jpg"
mkdir "$scratch/out"
"$bin" store "$scratch/camera.jpg" "$scratch/out" "$runs"
echo "files of one upload (the original, then what is stored beside it):"
ls -l "$scratch/out" | awk '/photo0\.jpg/ {print "  " $5 "\t" $9}'
