#!/usr/bin/env bash
# tests/package/demo_memory.sh WORKDIR
#
# ./run-demo on a 12-megapixel photo (4000 x 3000 x 3: the example image
# tiled) stays within a small multiple of what one vecspan call on it needs:
# its peak resident memory, which the demo prints, at most 1.5 times the
# image as doubles and both outputs as Octave holds them (twice each), plus
# 100 MB for Octave itself. At this size the demo calls vecspan_tiled
# ('Parallel', 'auto': forked workers on Linux), whose outputs and the
# band results it reads are the caller's part; the workers, which share the
# caller's pages, are not counted. Measured, not timed. Builds go to WORKDIR.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:?usage: demo_memory.sh WORKDIR}
rm -rf "$work"
mkdir -p "$work"
export VECSPAN_BUILD_DIR=$work/build
rows=3000 cols=4000

octave --no-gui --norc --quiet --no-history --eval "
  example = imread ('$top/data/chelsea.png');
  tiled = repmat (example, [ceil($rows / rows (example)), ceil($cols / columns (example)), 1]);
  imwrite (tiled(1:$rows, 1:$cols, :), '$work/photo.jpg', 'Quality', 90);"

"$top/run-demo" --output "$work/out" "$work/photo.jpg" 3 0 | tee "$work/demo.log"
grep -q '^  vecspan_tiled(image, 3, 0) \.\.\.$' "$work/demo.log" \
  || { echo "FAIL: the demo did not run vecspan_tiled on the 12-megapixel photo"; exit 1; }
peak=$(sed -n 's/^peak memory: \([0-9]*\) MB in this process (vecspan_tiled.s workers not counted)$/\1/p' \
         "$work/demo.log")
[ -n "$peak" ] || { echo "FAIL: the demo printed no peak memory"; exit 1; }
pixels=$((rows * cols))
needed=$(( (pixels * 3 * 8 + 2 * 2 * pixels * 8) / 1000000 ))
limit=$(( needed * 3 / 2 + 100 ))
echo "peak $peak MB; one vecspan call needs $needed MB; limit $limit MB"
[ "$peak" -le "$limit" ] || { echo "FAIL: the demo's peak memory is above the limit"; exit 1; }
