#!/usr/bin/env bash
# The last lines of `make memcheck`: the module of every frame valgrind could not name inside the
# modules' images, then the defects valgrind found in all, or "0 defects". ctest lists one
# "<kind> - <count>" line per kind of defect under "Memory checking results:", and nothing when
# there were none. The images are anonymous memory: the host wrote each one's range, with its
# process id, to the image map (PEI_IMAGE_MAP), which names the module and the offset (an offset
# in its ELF file, build/modules/<Name>.so).
set -euo pipefail
log="$1"
map="${2:-}"
if [ -n "$map" ] && [ -s "$map" ]; then
  shopt -s nullglob
  valgrind_logs=("$(dirname "$log")"/Testing/Temporary/MemoryChecker.*.log)
  if [ "${#valgrind_logs[@]}" -gt 0 ]; then
    awk '
      function hex(text,   i, v) {
        v = 0
        for (i = 3; i <= length(text); ++i) v = v * 16 + index("0123456789abcdef", tolower(substr(text, i, 1))) - 1
        return v
      }
      FNR == NR { n++; pid[n] = $1; name[n] = $2; low[n] = hex($3); high[n] = hex($4); next }
      /^==[0-9]+== +(at|by) 0x[0-9A-Fa-f]+: \?\?\?/ {
        p = $1; gsub(/=/, "", p)
        address = $3; sub(/:$/, "", address)
        at = hex(address)
        for (i = 1; i <= n; ++i) {
          if (pid[i] == p && at >= low[i] && at < high[i]) {
            printf "memcheck: %s: %s is %s+%#x\n", FILENAME, address, name[i], at - low[i]
            break
          }
        }
      }' "$map" "${valgrind_logs[@]}"
  fi
fi
total="$(awk '/^Memory checking results:/ { inside = 1; next }
              inside && / - [0-9]+$/ { sum += $NF }
              END { print sum + 0 }' "$log")"
echo "memcheck: ${total} defects"
