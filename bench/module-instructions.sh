#!/usr/bin/env bash
# Counts the instructions executed inside each firmware module during one peisim boot, with
# valgrind's callgrind, and prints them per module with the total. Arguments go to peisim
# (default: --board Harrowfield). PEISIM_BIN names another peisim binary.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
peisim="${PEISIM_BIN:-$here/build/peisim}"
[ "$#" -gt 0 ] || set -- --board Harrowfield
command -v valgrind >/dev/null || { echo "valgrind is not installed (scripts/setup.sh lists it)" >&2; exit 1; }
[ -x "$peisim" ] || { echo "no peisim at $peisim: build first (make build)" >&2; exit 1; }

out="$(mktemp)"
trap 'rm -f "$out"' EXIT
# peisim re-executes itself without address randomisation, which under valgrind fails (it would
# execute valgrind's own launcher): it keeps the randomisation here, which changes no count.
PEISIM_KEEP_ASLR=1 valgrind --tool=callgrind --dump-instr=yes --callgrind-out-file="$out" "$peisim" "$@" >/dev/null 2>"$out.log" || {
  status=$?
  cat "$out.log" >&2
  rm -f "$out.log"
  exit "$status"
}
rm -f "$out.log"

# The modules' images lie in mmap'd pages callgrind has no object name for: each instruction is
# given to the module whose loaded range (the report's modules[].image, the same every run) holds
# its address. A report without a module list (--all) takes the ranges of a boot of the same volume.
ranges="$( { "$peisim" "$@" --json 2>/dev/null || true; } | jq -r '.modules[]? | select(.image) | "\(.name) \(.image.start) \(.image.end)"')"
[ -n "$ranges" ] || ranges="$("$peisim" --json 2>/dev/null | jq -r '.modules[] | select(.image) | "\(.name) \(.image.start) \(.image.end)"')"

# Self cost per instruction address: positions are "instr line", each absolute (0x...), relative
# (+n, -n) or the same (*) as the last; the line after calls= is the inclusive cost of a call, which
# moves the position but is counted where it is spent.
awk -v ranges="$ranges" '
  BEGIN {
    n = split(ranges, lines, "\n")
    for (i = 1; i <= n; ++i) { split(lines[i], f, " "); name[i] = f[1]; low[i] = f[2] + 0; high[i] = f[3] + 0 }
  }
  function hex(text,   i, v) {
    v = 0
    for (i = 3; i <= length(text); ++i) v = v * 16 + index("0123456789abcdef", tolower(substr(text, i, 1))) - 1
    return v
  }
  function position(field) {
    if (field ~ /^0x/) return hex(field)
    if (field ~ /^[+-]/) return at + field
    if (field == "*") return at
    return field + 0
  }
  /^calls=/ { skip = 1; next }
  /^(0x|[0-9+*-])/ {
    at = position($1)
    if (skip) { skip = 0; next }
    if (NF >= 3) cost[at] += $3
    next
  }
  END {
    for (a in cost) {
      for (i = 1; i <= n; ++i) {
        if (a + 0 >= low[i] && a + 0 < high[i]) { spent[name[i]] += cost[a]; break }
      }
    }
    for (m in spent) printf "%s %d\n", m, spent[m]
  }' "$out" | sort -k2,2nr -k1,1 | awk -v args="$*" '
  BEGIN { printf "Instructions executed inside each module (peisim %s):\n", args }
  { printf "  %-30s %9d\n", $1, $2; total += $2 }
  END { printf "  %-30s %9d\n", "total", total }'
