#!/usr/bin/env bash
# check_pe_tables.sh OBJDUMP MODULE EXPECTED
#
# Compares what a Windows module exports and imports with the list in
# EXPECTED, and fails on any difference. MATLAB refuses a MEX file ("Invalid
# MEX-file") when the loader cannot resolve an import, so the module may import
# only from MATLAB's libmx.dll and libmex.dll, by exactly the names listed, and
# from DLLs that every Windows has: KERNEL32.dll, msvcrt.dll and the UCRT's
# api-ms-win-crt-*.dll. What the runtime takes from those is not listed; what
# our own code takes from them is, and must be there; that the module takes
# nothing from any other DLL (libstdc++-6.dll, libgcc_s_seh-1.dll,
# libwinpthread-1.dll, ...) is checked.
#
# EXPECTED holds one line per fact, in any order:
#   format pei-x86-64 dll
#   name FILE                (the module's own name, in its export table)
#   export NAME
#   import DLL NAME          (DLL in lower case; libmx.dll or libmex.dll: all
#                            of their imports; a system DLL: one that our code
#                            makes, among the runtime's)
set -euo pipefail
objdump=$1 module=$2 expected=$3

dump=$("$objdump" -p "$module")

actual=$(printf '%s\n' "$dump" | awk '
  function system_dll(d) {
    return d == "kernel32.dll" || d == "msvcrt.dll" || d ~ /^api-ms-win-crt-.*\.dll$/
  }
  /file format / { fmt = $NF }
  /^Characteristics / { in_chars = 1; next }
  in_chars && /^\t/ { if ($1 == "DLL") is_dll = 1; next }
  in_chars { in_chars = 0 }
  /^\tDLL Name: / { dll = tolower($3); section = "import"; seen[dll] = 1; next }
  /^Name[ \t]+[0-9a-fA-F]+ / { print "name " $3; next }
  /^\[Ordinal\/Name Pointer\] Table/ { section = "export"; next }
  /^[[:space:]]*$/ { section = ""; next }
  section == "import" && /^\tvma:/ { next }
  section == "import" {
    # "\t<vma>\t <hint>  <name>"; an import by ordinal has no name.
    name = (NF >= 3) ? $3 : ("ordinal " $2)
    print (system_dll(dll) ? "system-import " : "import ") dll " " name
    next
  }
  section == "export" { sub(/^\t\[ *[0-9]+\] /, ""); print "export " $0; next }
  END {
    print "format " fmt (is_dll ? " dll" : " exe")
    for (d in seen) if (!system_dll(d) && d != "libmx.dll" && d != "libmex.dll")
      print "foreign-dll " d
  }' | LC_ALL=C sort)

want=$(grep -v '^#' "$expected" | grep -v '^[[:space:]]*$' | LC_ALL=C sort)

# Of the system DLLs' imports, only those that EXPECTED names take part.
actual=$(printf '%s\n' "$actual" | while read -r kind rest; do
  if [ "$kind" != system-import ]; then
    printf '%s %s\n' "$kind" "$rest"
  elif printf '%s\n' "$want" | grep -qxF "import $rest"; then
    printf 'import %s\n' "$rest"
  fi
done | LC_ALL=C sort)

if [ "$actual" != "$want" ]; then
  echo "$module: export/import tables differ from $expected" >&2
  echo "(lines with - are expected but missing, + are present but not expected)" >&2
  diff <(printf '%s\n' "$want") <(printf '%s\n' "$actual") | grep '^[<>]' |
    sed 's/^</-/; s/^>/+/' >&2
  exit 1
fi
echo "$module: exports and imports as expected"
printf '%s\n' "$actual"
