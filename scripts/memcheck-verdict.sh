#!/usr/bin/env bash
# The last line of `make memcheck`: the defects valgrind found in all, or "0 defects". ctest lists
# one "<kind> - <count>" line per kind of defect under "Memory checking results:", and nothing when
# there were none.
set -euo pipefail
log="$1"
total="$(awk '/^Memory checking results:/ { inside = 1; next }
              inside && / - [0-9]+$/ { sum += $NF }
              END { print sum + 0 }' "$log")"
echo "memcheck: ${total} defects"
