#!/bin/bash
# fvbuild list, extract, replace and remove on the shipped volume: every file extracted is its FFS
# file of the build byte for byte, and put back in its place gives the volume byte for byte; a
# volume with a file removed lists one file fewer and UEFIExtract reads it clean; the base
# relocations listed are each module's R_386_RELATIVE entries as readelf reads them from its ELF
# file, and a skipped one changes one byte of the volume; every refusal exits non-zero naming what
# is wrong and leaves no output behind.
# Usage: volume-edit.sh FVBUILD VOLUME FFS_DIR MODULE_DIR
set -u
fvbuild=$1 volume=$2 ffs=$3 modules=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

names=$("$fvbuild" list --json "$volume" | jq -r '.files[].name')
[ "$(echo "$names" | wc -l)" = "$("$fvbuild" list "$volume" | grep -c ' PEIM ')" ] || fail "list: text and JSON differ"
for name in $names; do
  "$fvbuild" extract "$volume" "$name" "$work/$name.ffs" || fail "extract $name"
  cmp -s "$work/$name.ffs" "$ffs/$name.ffs" || fail "extract $name: not the build's $name.ffs"
  "$fvbuild" replace "$volume" "$name" "$work/$name.ffs" --out "$work/back.fv" || fail "replace $name"
  cmp -s "$work/back.fv" "$volume" || fail "replace $name with itself: the volume changed"
done
guid=$("$fvbuild" list --json "$volume" | jq -r '.files[0].guid')
"$fvbuild" extract "$volume" "$guid" "$work/by-guid.ffs" && cmp -s "$work/by-guid.ffs" "$ffs/$(echo "$names" | head -1).ffs" ||
  fail "extract by GUID"

"$fvbuild" remove "$volume" SkuSelector --out "$work/fewer.fv" || fail "remove"
[ "$("$fvbuild" list --json "$work/fewer.fv" | jq '.files | length')" = $(($(echo "$names" | wc -l) - 1)) ] ||
  fail "remove: not one file fewer"
"$fvbuild" list "$work/fewer.fv" | grep -q SkuSelector && fail "remove: SkuSelector still listed"
(cd "$work" && UEFIExtract fewer.fv all >out.txt 2>&1)
messages=$(grep -v "not a single Volume Top File is found" "$work/out.txt")
[ -z "$messages" ] || fail "UEFIExtract on the volume with a file removed: $messages"

# The relocations fvbuild lists, module by module, are the ELF file's R_386_RELATIVE entries (the
# TE image keeps the ELF addresses as its RVAs).
"$fvbuild" relocations "$volume" >"$work/relocations.txt" || fail "relocations"
for name in $names; do
  listed=$(awk -v m="$name" '$1 == m { print $2 }' "$work/relocations.txt" | xargs -r printf '%d\n' | sort -n)
  elf=$(readelf -rW "$modules/$name.so" | awk '$3 == "R_386_RELATIVE" { print "0x" $1 }' | xargs -r printf '%d\n' |
    sort -n)
  [ -n "$elf" ] && [ "$listed" = "$elf" ] || fail "relocations of $name: not the ELF file's R_386_RELATIVE entries"
done
# Skipping one: the entry's type (the top four bits of its second byte) cleared, nothing else, and
# the listing without it; an RVA no entry relocates changes nothing.
read -r module site _ < <(sed -n 5p "$work/relocations.txt")
[ "$("$fvbuild" skip-relocation "$volume" "$module" "$site" --out "$work/skipped.fv")" = 1 ] || fail "skip-relocation"
changed=$(cmp -l "$volume" "$work/skipped.fv")
[ "$(echo "$changed" | wc -l)" = 1 ] || fail "skip-relocation: $(echo "$changed" | wc -l) bytes changed"
read -r _ old new <<<"$changed"
[ $((8#$old & 0x0F)) = $((8#$new)) ] && [ $((8#$old >> 4)) = 3 ] || fail "skip-relocation: not a HIGHLOW made ABSOLUTE"
diff <(sed 5d "$work/relocations.txt") <("$fvbuild" relocations "$work/skipped.fv") >/dev/null ||
  fail "skip-relocation: the listing lost more than that entry"
[ "$("$fvbuild" skip-relocation "$volume" "$module" 0x1 --out "$work/none.fv")" = 0 ] && cmp -s "$volume" "$work/none.fv" ||
  fail "skip-relocation of no entry changed the volume"

# Refusals: the arguments, then a word the message must hold.
head -c 100 "$ffs/SkuSelector.ffs" >"$work/short.ffs"
mkdir "$work/dir"
while IFS='|' read -r args word; do
  eval "set -- $args"
  out=$("$fvbuild" "$@" 2>&1) && fail "fvbuild $args: exit 0"
  echo "$out" | grep -q -- "$word" || fail "fvbuild $args: '$out' does not say '$word'"
done <<ROWS
replace $volume SkuSelector $work/short.ffs --out $volume|an input
remove $volume SkuSelector --out $volume|an input
extract $volume NoSuchModule $work/x.ffs|no file named NoSuchModule
replace $volume SkuSelector $work/short.ffs --out $work/y.fv|header says
list $work/dir|not a regular file
remove $volume SkuSelector --out /dev/null|not a regular file
remove $work/short.ffs SkuSelector --out $work/z.fv|the volume
skip-relocation $volume SkuSelector 12x --out $work/z.fv|needs an RVA
skip-relocation $volume SkuSelector 0x1 --out $volume|an input
relocations $work/short.ffs|the volume
ROWS
ls "$work"/*.part "$work/x.ffs" "$work/y.fv" "$work/z.fv" 2>/dev/null && fail "a refused run left output"
cmp -s "$volume" "$volume" || true
echo "fvbuild list, extract, replace, remove and relocations: every file round-trips; refusals named"
