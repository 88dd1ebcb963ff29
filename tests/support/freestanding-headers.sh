#!/bin/bash
# The freestanding code (every translation unit compiled with -ffreestanding: the modules, the PEI
# core, the firmware-side hosts) includes, through every header of ours it reads, only the standard
# headers a freestanding C++20 implementation has. The compiler lists the headers of ours each unit
# reads (-MM); their <...> lines are checked. Usage: freestanding-headers.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
allowed=(stddef.h stdint.h stdarg.h stdbool.h float.h limits.h iso646.h stdalign.h stdnoreturn.h
         cstddef cfloat limits climits cstdint cstdlib new typeinfo source_location exception initializer_list
         compare coroutine cstdarg concepts type_traits bit atomic version ciso646)
allowed=" ${allowed[*]} "
units=$(jq -r '.[] | select(.command | test(" -ffreestanding ")) | select(.file | test("\\.(c|cpp)$"))
               | "cd \(.directory | @sh) && \(.command | sub(" -o [^ ]+"; "") | sub(" -c "; " -MM -c "))"' \
          "$build/compile_commands.json")
count=$(grep -c . <<<"$units" || true)
[ "$count" -gt 100 ] || { echo "FAIL: only $count freestanding units in $build/compile_commands.json"; exit 1; }
headers=$(bash -e <<<"$units" | tr ' \\' '\n\n' | grep -v -e '^$' -e ':$' | grep "^$source/" | sort -u)
bad=0
while read -r header; do
  while read -r line; do
    [ -n "$line" ] || continue
    name=$(sed -n 's/^#include <\([^>]*\)>.*/\1/p' <<<"$line")
    case "$allowed" in
      *" $name "*) ;;
      *) echo "FAIL: ${header#"$source/"} includes <$name>, which a freestanding C++20 build has not"; bad=1 ;;
    esac
  done < <(grep -E '^#include <' "$header" || true)
done <<<"$headers"
[ "$bad" = 0 ] || exit 1
echo "$count freestanding units, $(wc -l <<<"$headers") headers of ours: only freestanding standard headers"
