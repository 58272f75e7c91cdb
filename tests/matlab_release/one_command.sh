#!/usr/bin/env bash
# one_command.sh TOP WORK LANE_ZIP OBJDUMP
#
# package/make-matlab-release without arguments, as a maintainer runs it
# (building its own MEX files, in WORK through VECSPAN_BUILD_DIR), must make
# the bundle that this lane tests, LANE_ZIP: the same files with the same
# checksums, but for the two .mexw64 files, whose PE header holds the time of
# the link and whose symbol table names the build folder. Those must have the
# export and import tables that tests/windows requires of the tested ones.
set -euo pipefail
top=$1 work=$2 lane_zip=$3 objdump=$4
rm -rf "$work"
VECSPAN_BUILD_DIR=$work "$top/package/make-matlab-release"
name=$(basename "$lane_zip" .zip)
zip=$work/matlab-release/$name.zip
[ -f "$zip" ] || { echo "FAIL: no $name.zip in $work/matlab-release" >&2; exit 1; }
sums() { unzip -p "$1" "$name/SHA256SUMS" | grep -v '\.mexw64$'; }
if ! diff <(sums "$lane_zip") <(sums "$zip") >&2; then
  echo "FAIL: the one command's bundle differs from the tested one (< tested, > one command)" >&2
  exit 1
fi
for mex in vecspan vecspan32; do
  unzip -p "$zip" "$name/$mex.mexw64" > "$work/$mex.mexw64"
  "$top/tests/windows/check_pe_tables.sh" "$objdump" "$work/$mex.mexw64" "$top/tests/windows/$mex.pe"
done
echo "$zip: the tested bundle, but for the .mexw64 files' link time and paths"
