#!/bin/sh
# Regenerates the README's pictures from the real tool's output:
#   docs/sample.png     the bundled sample
#   docs/filtered.png   the tool's filtered.tif for it, as PNG
#   docs/histogram.png  the sample's grey-level histogram, threshold marked
# Usage: make_docs.sh LUMASPLIT_BINARY
set -eu
tool="$(realpath "$1")"
root="$(cd "$(dirname "$0")/.." && pwd)"
sample="$root/samples/cells.png"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

threshold="$(cd "$scratch" && "$tool" "$sample" | sed -n 's/^threshold=//p')"
[ -n "$threshold" ] || { echo "the tool printed no threshold"; exit 1; }

# -strip keeps timestamps out, so unchanged pictures stay unchanged in git.
convert "$sample" -strip "$root/docs/sample.png"
convert "$scratch/filtered.tif" -strip "$root/docs/filtered.png"
convert "$sample" -format %c histogram:info:- |
  sed -n 's/^ *\([0-9]*\): (\([0-9]*\)[,)].*/\2 \1/p' > "$scratch/histogram.dat"
gnuplot -e "data='$scratch/histogram.dat'; threshold=$threshold; output='$root/docs/histogram.png'" \
  "$root/docs/histogram.gp"
echo "threshold=$threshold; pictures written to $root/docs"
