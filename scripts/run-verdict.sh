#!/usr/bin/env bash
# Runs peisim with the arguments, passes its report through and ends with one line: for a boot the
# board, the selected SKU and the modules dispatched; for any command peisim's exit status. The
# verdict goes to standard error, so that standard output is the report alone (a JSON report stays
# JSON for the program it is piped to).
set -uo pipefail
peisim="$1"
shift
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
"$peisim" "$@" | tee "$report"
status=${PIPESTATUS[0]}
awk -v status="$status" '
  NR == 1 && /^peisim: [^ ]+ \(board type/ { board = $2 }
  /^Selected: SKU / { sku = $3 }
  /^Selected: no SKU/ { sku = "none" }
  /^Modules$/ { modules = 1; next }
  modules && /^  [^ ]/ { listed++; if ($0 !~ /not dispatched$/) dispatched++ }
  modules && /^$/ { modules = 0 }
  END {
    if (board != "")
      printf "make run: %s, SKU %s, %d of %d modules dispatched, exit status %d\n", board, sku, dispatched, listed, status
    else
      printf "make run: exit status %d\n", status
  }' "$report" >&2
exit "$status"
