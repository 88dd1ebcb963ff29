#!/usr/bin/env bash
# Counts with valgrind's callgrind the instructions of one peisim boot: those executed inside each
# firmware module, per module with their total, and those of the whole process, for the text report
# and for the JSON report of the same boot. Arguments go to peisim. Without arguments: Harrowfield's
# boot, the whole process of --all and --all --json (each against the one-board boot), then the
# module-code total of every board that peisim --list-boards names. PEISIM_BIN names another peisim
# binary.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
peisim="${PEISIM_BIN:-$here/build/peisim}"
every_board=0
[ "$#" -gt 0 ] || { every_board=1; set -- --board Harrowfield; }
for tool in valgrind jq; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/setup.sh lists it)" >&2; exit 1; }
done
[ -x "$peisim" ] || { echo "no peisim at $peisim: build first (make build)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# "NAME START END" of each module image a boot with these arguments loads. The images lie in mmap'd
# pages callgrind has no object name for, at the same addresses every run. A report without a
# module list (--all) takes the ranges of a boot of the same volume.
image_ranges() {
  local ranges
  ranges="$( { "$peisim" "$@" --json 2>/dev/null || true; } |
    jq -r '.modules[]? | select(.image) | "\(.name) \(.image.start) \(.image.end)"')"
  [ -n "$ranges" ] ||
    ranges="$("$peisim" --json | jq -r '.modules[] | select(.image) | "\(.name) \(.image.start) \(.image.end)"')"
  printf '%s\n' "$ranges"
}

# One run under callgrind; prints "module NAME COUNT" for each module (each instruction given to the
# module whose loaded range holds its address), then "loader COUNT" (the dynamic loader's own
# instructions) and "process COUNT". $1 is the image ranges, the rest peisim's arguments.
measure() {
  local ranges="$1"
  shift
  # peisim re-executes itself without address randomisation, which under valgrind fails (it would
  # execute valgrind's own launcher): it keeps the randomisation here, which changes no count.
  PEISIM_KEEP_ASLR=1 valgrind --tool=callgrind --dump-instr=yes --callgrind-out-file="$work/out" "$peisim" "$@" \
    >/dev/null 2>"$work/log" || {
    status=$?
    cat "$work/log" >&2
    exit "$status"
  }
  # Self cost per object and per instruction address: every cost line belongs to the object of the
  # last ob= line; positions are absolute (0x...), relative (+n, -n) or the same (*) as the last;
  # the line after calls= is the inclusive cost of a call, counted where it is spent.
  awk -v ranges="$ranges" '
    BEGIN {
      n = split(ranges, lines, "\n")
      for (i = 1; i <= n; ++i) { split(lines[i], f, " "); name[i] = f[1]; low[i] = f[2] + 0; high[i] = f[3] + 0 }
    }
    function object(field,   id, label) {
      if (match(field, /^\([0-9]+\)/)) {
        id = substr(field, 2, RLENGTH - 2)
        label = substr(field, RLENGTH + 1)
        sub(/^ /, "", label)
        if (label != "") names[id] = label
        return names[id]
      }
      return field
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
    /^ob=/  { current = object(substr($0, 4)); next }
    /^cob=/ { object(substr($0, 5)); next }
    /^calls=/ { skip = 1; next }
    /^(0x|[0-9+*-])/ {
      at = position($1)
      if (skip) { skip = 0; next }
      if (NF >= 3) { spentIn[current] += $3; cost[at] += $3 }
      next
    }
    END {
      for (a in cost) {
        for (i = 1; i <= n; ++i) {
          if (a + 0 >= low[i] && a + 0 < high[i]) { spent[name[i]] += cost[a]; break }
        }
      }
      for (m in spent) printf "module %s %d\n", m, spent[m]
      for (o in spentIn) {
        process += spentIn[o]
        if (o ~ /\/ld-linux[^\/]*\.so[.0-9]*$/) loader += spentIn[o]
      }
      printf "loader %d\nprocess %d\n", loader, process
    }' "$work/out"
}

text_args=()
for a in "$@"; do [ "$a" = --json ] || text_args+=("$a"); done
ranges="$(image_ranges "${text_args[@]}")"
measure "$ranges" "${text_args[@]}" >"$work/text"
measure "$ranges" "${text_args[@]}" --json >"$work/json"
# Without arguments every board's matrix too, text and JSON, each against the one-board boot.
if [ "$every_board" = 1 ]; then
  measure "$ranges" --all >"$work/all"
  measure "$ranges" --all --json >"$work/alljson"
fi

grep '^module ' "$work/text" | sort -k3,3nr -k2,2 | awk -v args="${text_args[*]}" '
  BEGIN { printf "Instructions executed inside each module (peisim %s):\n", args }
  { printf "  %-30s %9d\n", $2, $3; total += $3 }
  END { printf "  %-30s %9d\n", "total", total }'
matrices=()
[ "$every_board" = 1 ] && matrices=("$work/all" "$work/alljson")
awk '
  FNR == 1 { run++ }
  /^process / { process[run] = $2 }
  /^loader / { loader[run] = $2 }
  END {
    printf "Instructions executed by the whole process (of them in the dynamic loader):\n"
    printf "  %-30s %9d  (%d)\n", "text report", process[1], loader[1]
    printf "  %-30s %9d  (%d), %.2f times the text report\n", "--json", process[2], loader[2], process[2] / process[1]
    if (run < 4) exit
    printf "  %-30s %9d  (%d), %.2f times the text report\n", "--all", process[3], loader[3], process[3] / process[1]
    printf "  %-30s %9d  (%d), %.2f times the --json report\n", "--all --json", process[4], loader[4],
      process[4] / process[2]
  }' "$work/text" "$work/json" "${matrices[@]}"

[ "$every_board" = 1 ] || exit 0
boards="$("$peisim" --list-boards | awk 'NR > 1 { print $1 }')"
[ -n "$boards" ] || { echo "peisim --list-boards named no board" >&2; exit 1; }
echo "Instructions executed inside module code, per board (peisim --board <board>):"
for board in $boards; do
  board_ranges="$(image_ranges --board "$board")"
  printf "  %-30s %9d\n" "$board" \
    "$(measure "$board_ranges" --board "$board" | awk '/^module / { total += $3 } END { print total }')"
done
