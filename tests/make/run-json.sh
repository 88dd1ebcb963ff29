#!/usr/bin/env bash
# `make -s run ARGS=--json | jq .`: only peisim's report reaches standard output; the build's output
# and the verdict line go to standard error. A stand-in cmake first on PATH plays the build (it
# prints a build line and builds nothing: the suite's own build is up to date and in use), and
# -o configure leaves the set-up and the configure step out.
set -euo pipefail
build="$1"
source="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf '#!/bin/sh\necho "[1/1] Linking CXX executable peisim"\n' > "$work/cmake"
chmod +x "$work/cmake"

run() { PATH="$work:$PATH" make -s -C "$source" -o configure run BUILD="$build" ARGS="--json --board Dunmarrow"; }
if ! run 2>"$work/err" | jq -e '.schema == "peisim/4" and .board.name == "Dunmarrow"' >/dev/null; then
  echo "make -s run ARGS=--json: standard output is not the JSON report alone:" >&2
  run 2>/dev/null | head -5 >&2
  exit 1
fi
for line in '[1/1] Linking CXX executable peisim' 'make run: exit status 0'; do
  if ! grep -qxF "$line" "$work/err"; then
    echo "not on standard error: $line" >&2
    cat "$work/err" >&2
    exit 1
  fi
done
echo "make -s run ARGS=--json: the report alone on standard output, the build and the verdict on standard error"
