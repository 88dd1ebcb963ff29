#!/usr/bin/env bash
# Counts the instructions executed inside each firmware module during one peisim boot, with
# valgrind's callgrind, and prints them per module with the total. Arguments go to peisim. Without
# arguments: Harrowfield's boot per module, then the module-code total of every board that
# peisim --list-boards names. PEISIM_BIN names another peisim binary.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
peisim="${PEISIM_BIN:-$here/build/peisim}"
every_board=0
[ "$#" -gt 0 ] || { every_board=1; set -- --board Harrowfield; }
command -v valgrind >/dev/null || { echo "valgrind is not installed (scripts/setup.sh lists it)" >&2; exit 1; }
[ -x "$peisim" ] || { echo "no peisim at $peisim: build first (make build)" >&2; exit 1; }

out="$(mktemp)"
trap 'rm -f "$out" "$out.log"' EXIT

# "<module> <instructions>" for one boot with the given peisim arguments, largest first.
module_counts() {
  # peisim re-executes itself without address randomisation, which under valgrind fails (it would
  # execute valgrind's own launcher): it keeps the randomisation here, which changes no count.
  PEISIM_KEEP_ASLR=1 valgrind --tool=callgrind --callgrind-out-file="$out" "$peisim" "$@" >/dev/null 2>"$out.log" || {
    status=$?
    cat "$out.log" >&2
    exit "$status"
  }
  # Self cost per object: every cost line belongs to the object of the last ob= line, except the
  # line after calls=, which is the inclusive cost of a call and is counted where it is spent.
  awk '
    function object(field,   id, name) {
      if (match(field, /^\([0-9]+\)/)) {
        id = substr(field, 2, RLENGTH - 2)
        name = substr(field, RLENGTH + 1)
        sub(/^ /, "", name)
        if (name != "") names[id] = name
        return names[id]
      }
      return field
    }
    /^ob=/  { current = object(substr($0, 4)); next }
    /^cob=/ { object(substr($0, 5)); next }
    /^calls=/ { skip = 1; next }
    /^[0-9+*-]/ {
      if (skip) { skip = 0; next }
      if (NF >= 2) cost[current] += $2
      next
    }
    END {
      for (o in cost) {
        if (o ~ /\/modules\/[^\/]+\.so$/) {
          name = o; sub(/^.*\//, "", name); sub(/\.so$/, "", name)
          printf "%s %d\n", name, cost[o]
        }
      }
    }' "$out" | sort -k2,2nr -k1,1
}

module_counts "$@" | awk -v args="$*" '
  BEGIN { printf "Instructions executed inside each module (peisim %s):\n", args }
  { printf "  %-30s %9d\n", $1, $2; total += $2 }
  END { printf "  %-30s %9d\n", "total", total }'

[ "$every_board" = 1 ] || exit 0
boards="$("$peisim" --list-boards | awk 'NR > 1 { print $1 }')"
[ -n "$boards" ] || { echo "peisim --list-boards named no board" >&2; exit 1; }
echo "Instructions executed inside module code, per board (peisim --board <board>):"
for board in $boards; do
  printf "  %-30s %9d\n" "$board" "$(module_counts --board "$board" | awk '{ total += $2 } END { print total }')"
done
