#!/usr/bin/env bash
# build_bundle.sh TOP MEXW64_DIR MEXA64_DIR WORK
#
# Builds the MATLAB release bundle twice, into WORK/first and WORK/second,
# and checks that the two zips are the same bytes (the bundle is
# reproducible). WORK/first keeps its zip for the tests that follow.
set -euo pipefail
top=$1 mexw64=$2 mexa64=$3 work=$4
rm -rf "$work/first" "$work/second"
first=$("$top/package/make-matlab-release" "$mexw64" "$mexa64" "$work/first")
second=$("$top/package/make-matlab-release" "$mexw64" "$mexa64" "$work/second")
if ! cmp -s "$first" "$second"; then
  echo "FAIL: two builds of the bundle differ: $first $second" >&2
  exit 1
fi
echo "$first: $(stat -c %s "$first") bytes, the same from two builds"
unzip -l "$first"
