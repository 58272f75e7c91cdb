#!/usr/bin/env bash
# check_unpacked.sh TOP ZIP FOLDER
#
# Unpacks the MATLAB release bundle ZIP into FOLDER, made afresh, as a user
# would, and checks that it holds every file it should and nothing else
# (the list from the source tree TOP), and that SHA256SUMS holds for every
# file. The other checks run on FOLDER afterwards.
set -uo pipefail
top=$1 zip=$2 folder=$3
rm -rf "$folder"
mkdir -p "$folder"
unzip -q "$zip" -d "$folder" || { echo "FAIL: cannot unpack $zip" >&2; exit 1; }
version=$(sed -n 's/^Version: *//p' "$top/package/DESCRIPTION")
root=$folder/vecspan-$version-matlab
[ -d "$root" ] || { echo "FAIL: $zip has no folder vecspan-$version-matlab" >&2; exit 1; }

expected=$({
  printf '%s\n' vecspan.mexw64 vecspan32.mexw64 vecspan.mexa64 vecspan32.mexa64 \
    vecspan.m vecspan32.m vecspan_tiled.m build_vecspan.m QUICKSTART.txt LICENSE CHANGELOG.md SHA256SUMS
  (cd "$top" && ls engine/*.h engine/*.cpp gateway/*.h gateway/*.cpp gateway/*.map)
  (cd "$top/matlab" && ls private/*.m)
} | LC_ALL=C sort)
actual=$(cd "$folder" && find . -mindepth 1 ! -type d | sed "s|^\./vecspan-$version-matlab/||" | LC_ALL=C sort)
status=0
if [ "$expected" != "$actual" ]; then
  echo "FAIL: the bundle's files differ from the list (< expected, > in the bundle):" >&2
  diff <(echo "$expected") <(echo "$actual") >&2
  status=1
fi
summed=$(awk '{print $2}' "$root/SHA256SUMS" | LC_ALL=C sort)
if [ "$summed" != "$(grep -vx SHA256SUMS <<<"$expected")" ]; then
  echo "FAIL: SHA256SUMS does not list every other file exactly once" >&2
  status=1
fi
(cd "$root" && sha256sum --quiet --strict -c SHA256SUMS) || { echo "FAIL: checksums" >&2; status=1; }
[ $status -eq 0 ] && echo "$root: $(wc -l <<<"$actual") files, as listed; SHA256SUMS holds"
exit $status
