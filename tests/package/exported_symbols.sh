#!/usr/bin/env bash
# exported_symbols.sh MODULE...
#
# Fails unless every MEX module given exports exactly the two entry points,
# mexFunction and mexfilerequiredapiversion, from its dynamic symbol table:
# the engine's functions stay inside, so that two modules in one Octave
# process cannot bind to each other's. Prints what each one exports.
set -euo pipefail
want="mexFunction mexfilerequiredapiversion"
status=0
for module in "$@"; do
  have=$(nm -D --defined-only "$module" | awk '{ print $NF }' | sort | tr '\n' ' ')
  have=${have% }
  if [ "$have" = "$want" ]; then
    echo "$module exports: $have"
  else
    echo "$module exports '$have', expected '$want'" >&2
    status=1
  fi
done
exit $status
