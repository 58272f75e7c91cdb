#!/usr/bin/env bash
# build_flags_match.sh OCTAVE MKOCTFILE TOP WORKDIR
#
# matlab/build_vecspan.m, run in Octave, must compile with the flags of
# package/src/Makefile, the recipe of the package and of the CMake build.
# Both run mkoctfile, which runs the compiler named by CXX: a wrapper there
# logs every compile command of each, and the flags of the two logs must be
# the same set (leaving out what names files: -I, -o, the sources, and the
# array interface, which differs between the two modules by design).
# Link commands are not compared: the Makefile adds its version script there.
set -euo pipefail
octave=$1 mkoctfile=$2 top=$3 work=$4
rm -rf "$work" && mkdir -p "$work/script" "$work/make"

compiler=$("$mkoctfile" -p CXX)
cat > "$work/cxx" <<WRAPPER
#!/usr/bin/env bash
printf '%s\n' "\$*" >> "\$VECSPAN_CXX_LOG"
exec $compiler "\$@"
WRAPPER
chmod +x "$work/cxx"

flags() {  # the flags of the compile commands logged in $1, one per line
  grep -E '(^| )-c( |$)' "$1" | tr ' ' '\n' | grep -E '^-' |
    grep -vE '^-(c|o|I.*|DVECSPAN_ARRAY_API=.*)$' | sort -u
}

(cd "$work/script" &&
 CXX="$work/cxx" VECSPAN_CXX_LOG="$work/script.log" \
   "$octave" --no-gui --no-window-system --norc --no-history --quiet \
   --eval "addpath('$top/matlab'); build_vecspan('$work/script/out');" > "$work/script.out" 2>&1) ||
  { cat "$work/script.out"; echo "build_vecspan failed" >&2; exit 1; }
CXX="$work/cxx" VECSPAN_CXX_LOG="$work/make.log" \
  make -s -f "$top/package/src/Makefile" -C "$work/make" SRCDIR="$top" MKOCTFILE="$mkoctfile" \
  > "$work/make.out" 2>&1 || { cat "$work/make.out"; echo "make failed" >&2; exit 1; }

for log in script make; do
  [ "$(grep -cE '(^| )-c( |$)' "$work/$log.log")" -ge 2 ] ||
    { echo "no compile commands logged from $log" >&2; exit 1; }
done
if ! diff <(flags "$work/script.log") <(flags "$work/make.log") > "$work/flags.diff"; then
  echo "build_vecspan's Octave build (<) and package/src/Makefile (>) compile with different flags:" >&2
  cat "$work/flags.diff" >&2
  exit 1
fi
echo "build_vecspan and package/src/Makefile compile with the same flags:"
flags "$work/make.log" | tr '\n' ' '
echo
