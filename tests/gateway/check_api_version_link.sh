#!/usr/bin/env bash
# check_api_version_link.sh WORK CALLER CXX GATEWAY_MEX_SUPPLIED GATEWAY_OWN STAND_IN LIBS...
#
# The link that MATLAB's mex makes: the gateway object, the build tool's own
# mexfilerequiredapiversion (STAND_IN), the engine and the host (LIBS), all
# in one module.
#   - GATEWAY_MEX_SUPPLIED, compiled with VECSPAN_MEX_SUPPLIES_API_VERSION, leaves
#     its own out: the link succeeds, only the stand-in object defines the
#     function, the module exports it once, and CALLER, loading the module as
#     the host does, gets the stand-in's values.
#   - GATEWAY_OWN, the same source without the macro: the same link fails
#     on the duplicate definition.
# For a cross build: VECSPAN_MEX_SUFFIX (.mexw64), VECSPAN_RUN_CALLER (the
# emulator that runs CALLER) and VECSPAN_NM (the target's nm).
set -uo pipefail
work=$1 caller=$2 cxx=$3 mex_supplied=$4 own=$5 stand_in=$6
shift 6
mkdir -p "$work"
suffix=${VECSPAN_MEX_SUFFIX:-.mexa64}
nm=${VECSPAN_NM:-nm}
run_caller=${VECSPAN_RUN_CALLER:-}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
link() { "$cxx" -shared -o "$1" "$2" "$stand_in" "${@:3}" -Wl,--no-undefined 2>&1; }
defines() { "$nm" --defined-only "$1" | grep -c ' T mexfilerequiredapiversion$'; }

[ "$(defines "$mex_supplied")" = 0 ] || fail "the gateway object with the macro defines mexfilerequiredapiversion"
[ "$(defines "$own")" = 1 ] || fail "the gateway object without the macro does not define it"
[ "$(defines "$stand_in")" = 1 ] || fail "the stand-in object does not define it"

module=$work/mex_supplied$suffix
if output=$(link "$module" "$mex_supplied" "$@"); then
  echo "with VECSPAN_MEX_SUPPLIES_API_VERSION: linked"
  if [ "$suffix" = .mexa64 ]; then
    count=$(nm -D --defined-only "$module" | grep -c ' mexfilerequiredapiversion$')
    [ "$count" = 1 ] || fail "the module exports mexfilerequiredapiversion $count times"
  fi
  $run_caller "$caller" "$module" || fail "the module's mexfilerequiredapiversion is not the stand-in's"
else
  fail "with VECSPAN_MEX_SUPPLIES_API_VERSION the link failed:"$'\n'"$output"
fi

rm -f "$work/ours_too$suffix"
if output=$(link "$work/ours_too$suffix" "$own" "$@"); then
  fail "without the macro the link succeeded"
elif grep -Eq "multiple definition of .mexfilerequiredapiversion|duplicate symbol: mexfilerequiredapiversion" <<<"$output"; then
  echo "without it: the link fails, as expected:"
  grep -E "multiple definition|duplicate symbol" <<<"$output" | head -2
else
  fail "without the macro the link failed, but not on the duplicate:"$'\n'"$output"
fi
exit $((failures > 0))
