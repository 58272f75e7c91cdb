#!/usr/bin/env bash
# wine_prefix.sh setup|cleanup PREFIX
#
# The Windows tests share one private wine prefix inside the build tree.
# setup makes it with "wineboot -u" (about 8 s the first time, a few seconds
# when it exists already; it prints loader noise on stderr, which is kept out
# of the log unless it fails) and stops its wineserver again, so that the
# tests start from a settled prefix. cleanup stops the wineserver that the
# tests left running. Both are bounded by timeouts: a wine that hangs fails
# the test instead of blocking CTest.
set -uo pipefail
action=$1
export WINEPREFIX=$2
export WINEDEBUG=-all
# Mono and Gecko are not needed by console programs; without them wineboot
# does not try to install them.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine64=${VECSPAN_WINE64:-/usr/lib/wine/wine64}
wineserver=${VECSPAN_WINESERVER:-/usr/lib/wine/wineserver}

stop_server() { timeout 30 "$wineserver" -k 2>/dev/null; timeout 30 "$wineserver" -w 2>/dev/null; true; }

case "$action" in
  setup)
    log=$(mktemp)
    for attempt in 1 2; do
      start=$(date +%s)
      timeout 240 "$wine64" wineboot -u >"$log" 2>&1
      rc=$?
      stop_server
      if [ $rc -eq 0 ] && [ -f "$WINEPREFIX/system.reg" ]; then
        echo "wine prefix $WINEPREFIX ready in $(( $(date +%s) - start )) s (attempt $attempt)"
        rm -f "$log"
        exit 0
      fi
      echo "wineboot -u failed (exit code $rc, attempt $attempt):" >&2
      cat "$log" >&2
      rm -rf "$WINEPREFIX"
    done
    rm -f "$log"
    exit 1
    ;;
  cleanup)
    stop_server
    echo "wineserver of $WINEPREFIX stopped"
    ;;
  *)
    echo "usage: $0 setup|cleanup PREFIX" >&2
    exit 2
    ;;
esac
