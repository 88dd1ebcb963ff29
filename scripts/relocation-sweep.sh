#!/usr/bin/env bash
# Turns each HIGHLOW base relocation of each TE image in the build's volume into an ABSOLUTE (skipped)
# entry, one at a time, relinks the bare-metal image on that copy and runs the suite; prints one line
# per relocation: module, RVA, the symbols of the site and of its target, and the first failing tests
# ("NOT CAUGHT" when none). With --test-volumes the same entry is skipped in every test volume too.
# Restores the volumes when it ends. Takes many minutes (one suite run per relocation).
#   scripts/relocation-sweep.sh [--test-volumes] [BUILD_DIR]
set -euo pipefail

test_volumes=0
[[ ${1:-} == --test-volumes ]] && { test_volumes=1; shift; }
build=$(realpath "${1:-build}")
volume=$build/fv/BoardConfig.fv
# fvbuild lists the relocations and skips one through the loader's own walk of them.
fvbuild=$build/tools/fv/fvbuild
# Tests that compare the volume's own bytes, and the UEFI-firmware boots (slow, own image build).
exclude='TheCachedImageHoldsTheBoardFilesRebasedWhereTheyLie|UefiExtract|VolumeBudget|FlashBudget|ImageWriter'
exclude+='|EmbedsTheVolumeFileUnchanged|TheShippedVolumeLoadedByQemuBootsAsTheEmbeddedCopy'
work=$(mktemp -d)
mkdir "$work/tests"
cp "$volume" "$work/BoardConfig.fv"
cp "$build"/tests/fv/*.fv "$work/tests/"

restore() {
  cp "$work/BoardConfig.fv" "$volume"
  cp "$work"/tests/*.fv "$build/tests/fv/"
  touch "$volume"
  cmake --build "$build" --target pei-metal.elf >/dev/null
  rm -rf "$work"
}
trap restore EXIT

# The symbols holding each ADDRESS in MODULE's ELF file, as name or name+offset, space-separated.
symbols() {
  nm -n -S -C "$build/modules/$1.so" | python3 -c '
import re, sys
table = []
for line in sys.stdin:
    parts = line.split(None, 3)
    if len(parts) == 4 and parts[2] not in "Uw":
        name = re.sub(r"\(anonymous namespace\)::", "", parts[3].strip()).split("(")[0].replace(" ", "")
        table.append((int(parts[0], 16), max(int(parts[1], 16), 1), name))
names = []
for address in (int(a, 16) for a in sys.argv[1:]):
    found = [n if address == s else f"{n}+{address - s:#x}" for s, z, n in table if s <= address < s + z]
    names.append(found[-1] if found else "?")
print(" ".join(names))' "${@:2}"
}

total=0 caught=0
while read -r -u 3 module site target; do
  [[ $("$fvbuild" skip-relocation "$work/BoardConfig.fv" "$module" "$site" --out "$volume") == 1 ]]
  if ((test_volumes)); then
    for copy in "$work"/tests/*.fv; do
      "$fvbuild" skip-relocation "$copy" "$module" "$site" --out "$build/tests/fv/${copy##*/}" >/dev/null
    done
  fi
  touch "$volume"
  cmake --build "$build" --target pei-metal.elf >/dev/null </dev/null
  rm -f "$build/Testing/Temporary/LastTestsFailed.log"
  if ctest --test-dir "$build" -j 6 -LE ovmf -E "$exclude" --stop-on-failure </dev/null >/dev/null 2>&1; then
    verdict="NOT CAUGHT"
  else
    verdict=$(cut -d: -f2 "$build/Testing/Temporary/LastTestsFailed.log" | sed 's/  #.*//' | head -3 | paste -sd' ')
    caught=$((caught + 1))
  fi
  total=$((total + 1))
  read -r site_symbol target_symbol < <(symbols "$module" "$site" "$target")
  echo "$module $site [$site_symbol] -> $target [$target_symbol]: $verdict"
done 3< <("$fvbuild" relocations "$work/BoardConfig.fv")
echo "$caught of $total relocations caught"
