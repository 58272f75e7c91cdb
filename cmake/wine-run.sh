#!/usr/bin/env bash
# wine-run.sh PROGRAM [ARGUMENTS...]
#
# The cross build's CMAKE_CROSSCOMPILING_EMULATOR: runs a Windows program under
# Debian's wine64 and exits with the program's exit code. It uses the prefix
# that WINEPREFIX names and never the user's ~/.wine: the tests set WINEPREFIX
# to a prefix inside the build tree, made beforehand by the wine_prefix_setup
# test (tests/windows/wine_prefix.sh). wine turns "\n" into "\r\n" on the
# console; the carriage returns are dropped so that the output reads as it
# would natively. stderr is merged into stdout for the same reason.
set -uo pipefail
if [ -z "${WINEPREFIX:-}" ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine-run.sh: WINEPREFIX (${WINEPREFIX:-unset}) is not a prepared wine prefix;" \
       "run the wine_prefix_setup test first" >&2
  exit 2
fi
export WINEDEBUG=${WINEDEBUG:--all}
"${VECSPAN_WINE64:-/usr/lib/wine/wine64}" "$@" 2>&1 | tr -d '\r'
exit "${PIPESTATUS[0]}"
