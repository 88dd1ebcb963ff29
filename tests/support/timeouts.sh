#!/bin/bash
# Every CTest test of the build has a TIMEOUT of its own and none waits longer than ten minutes:
# a test that hangs then fails in time instead of holding the run for CTest's default 1500 s.
# Usage: timeouts.sh BUILD_DIR
set -euo pipefail
listing=$(ctest --test-dir "$1" --show-only=json-v1)
count=$(jq '.tests | length' <<<"$listing")
[ "$count" -gt 100 ] || { echo "FAIL: only $count tests listed"; exit 1; }
without=$(jq -r '.tests[] | select(([.properties[]? | select(.name == "TIMEOUT" and .value > 0 and .value <= 600)]
                                     | length) == 0) | .name' <<<"$listing")
if [ -n "$without" ]; then
  echo "FAIL: tests without a timeout of at most 600 s:"
  echo "$without"
  exit 1
fi
echo "all $count tests have a timeout"
