#!/usr/bin/env bash
# check_elf_tables.sh MODULE DEF...
#
# What a Linux MATLAB MEX file may show to the loader of a MATLAB process:
#   - exports: mexFunction and mexfilerequiredapiversion, nothing else;
#   - needed libraries: libmx.so and libmex.so, and of the system only
#     glibc's (libc.so.6, libm.so.6, the loader ld-linux-x86-64.so.2) and
#     libgcc_s.so.1: no libstdc++, whose version MATLAB decides;
#   - no run path of the build machine;
#   - no glibc symbol version above 2.28 (RHEL 8's glibc);
#   - every undefined symbol without a version is a host operation of the
#     .def files given (a C++ library symbol without one would bind to
#     whatever libstdc++ the process has loaded); weak ones are optional.
set -uo pipefail
module=$1; shift
highest_allowed=2.28
failures=0
fail() { echo "FAIL: $module: $*" >&2; failures=$((failures + 1)); }

exports=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$exports" = "mexFunction mexfilerequiredapiversion " ] || fail "exports: $exports"

needed=$(objdump -p "$module" | awk '$1 == "NEEDED" {print $2}')
for lib in $needed; do
  case $lib in
    libmx.so|libmex.so|libc.so.6|libm.so.6|ld-linux-x86-64.so.2|libgcc_s.so.1) ;;
    *) fail "needs $lib" ;;
  esac
done
for lib in libmx.so libmex.so; do
  grep -qx "$lib" <<<"$needed" || fail "does not need $lib"
done
objdump -p "$module" | grep -Eq '^ *(RPATH|RUNPATH) ' && fail "has a run path"

highest=$(objdump -T "$module" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -1)
if [ -z "$highest" ] || [ "$(printf '%s\n%s\n' "$highest" "$highest_allowed" | sort -V | tail -1)" != "$highest_allowed" ]; then
  fail "needs GLIBC_$highest (at most $highest_allowed allowed): $(objdump -T "$module" | grep "GLIBC_$highest" | awk '{print $NF}' | tr '\n' ' ')"
fi

host_names=$(sed -n '/^EXPORTS/,$ s/^[ \t]\+\([A-Za-z_][A-Za-z0-9_]*\).*/\1/p' "$@" | sort -u)
for symbol in $(nm -D --undefined-only "$module" | awk '$1 == "U" && $2 !~ /@/ {print $2}'); do
  grep -qx "$symbol" <<<"$host_names" || fail "undefined without a version and no host operation: $symbol"
done

echo "$module: needs $(echo $needed | tr ' ' ','); highest glibc symbol version GLIBC_$highest"
exit $((failures > 0))
