#!/usr/bin/env bash
# Counts with valgrind's callgrind the instructions of one peisim boot: those executed inside each
# firmware module, per module with their total, and those of the whole process, for the text report
# and for the JSON report of the same boot. Arguments go to peisim. Without arguments: Harrowfield's
# boot, then the module-code total of every board that peisim --list-boards names. PEISIM_BIN names
# another peisim binary.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
peisim="${PEISIM_BIN:-$here/build/peisim}"
every_board=0
[ "$#" -gt 0 ] || { every_board=1; set -- --board Harrowfield; }
command -v valgrind >/dev/null || { echo "valgrind is not installed (scripts/setup.sh lists it)" >&2; exit 1; }
[ -x "$peisim" ] || { echo "no peisim at $peisim: build first (make build)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# One run under callgrind; prints "module NAME COUNT" for each module, then "loader COUNT" (the
# dynamic loader's own instructions) and "process COUNT".
measure() {
  # peisim re-executes itself without address randomisation, which under valgrind fails (it would
  # execute valgrind's own launcher): it keeps the randomisation here, which changes no count.
  PEISIM_KEEP_ASLR=1 valgrind --tool=callgrind --callgrind-out-file="$work/out" "$peisim" "$@" \
    >/dev/null 2>"$work/log" || {
    status=$?
    cat "$work/log" >&2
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
        process += cost[o]
        if (o ~ /\/modules\/[^\/]+\.so$/) {
          name = o; sub(/^.*\//, "", name); sub(/\.so$/, "", name)
          printf "module %s %d\n", name, cost[o]
        }
        if (o ~ /\/ld-linux[^\/]*\.so[.0-9]*$/) loader += cost[o]
      }
      printf "loader %d\nprocess %d\n", loader, process
    }' "$work/out"
}

text_args=()
for a in "$@"; do [ "$a" = --json ] || text_args+=("$a"); done
measure "${text_args[@]}" >"$work/text"
measure "${text_args[@]}" --json >"$work/json"

grep '^module ' "$work/text" | sort -k3,3nr -k2,2 | awk -v args="${text_args[*]}" '
  BEGIN { printf "Instructions executed inside each module (peisim %s):\n", args }
  { printf "  %-30s %9d\n", $2, $3; total += $3 }
  END { printf "  %-30s %9d\n", "total", total }'
awk -v args="${text_args[*]}" '
  FNR == 1 { run++ }
  /^process / { process[run] = $2 }
  /^loader / { loader[run] = $2 }
  END {
    printf "Instructions executed by the whole process (of them in the dynamic loader):\n"
    printf "  %-30s %9d  (%d)\n", "text report", process[1], loader[1]
    printf "  %-30s %9d  (%d), %.2f times the text report\n", "--json", process[2], loader[2], process[2] / process[1]
  }' "$work/text" "$work/json"

[ "$every_board" = 1 ] || exit 0
boards="$("$peisim" --list-boards | awk 'NR > 1 { print $1 }')"
[ -n "$boards" ] || { echo "peisim --list-boards named no board" >&2; exit 1; }
echo "Instructions executed inside module code, per board (peisim --board <board>):"
for board in $boards; do
  printf "  %-30s %9d\n" "$board" "$(measure --board "$board" | awk '/^module / { total += $3 } END { print total }')"
done
