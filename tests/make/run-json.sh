#!/usr/bin/env bash
# `make -s run ARGS=--json | jq .`: only peisim's report reaches standard output; the build's output
# and the verdict line go to standard error. The build is up to date here, so `make run` builds
# nothing; -o configure leaves the set-up and cmake's configure step out (the suite runs inside
# that build tree).
set -euo pipefail
build="$1"
source="$2"
err="$(mktemp)"
trap 'rm -f "$err"' EXIT

if ! make -s -C "$source" -o configure run BUILD="$build" ARGS="--json --board Dunmarrow" 2>"$err" |
  jq -e '.schema == "peisim/4" and .board.name == "Dunmarrow"' >/dev/null; then
  echo "make -s run ARGS=--json: standard output is not the JSON report alone" >&2
  make -s -C "$source" -o configure run BUILD="$build" ARGS="--json --board Dunmarrow" 2>/dev/null | head -5 >&2
  exit 1
fi
if ! grep -qx 'make run: exit status 0' "$err"; then
  echo "the verdict line is not on standard error:" >&2
  cat "$err" >&2
  exit 1
fi
echo "make -s run ARGS=--json: the report alone on standard output, the verdict on standard error"
