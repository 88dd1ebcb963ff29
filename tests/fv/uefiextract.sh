#!/bin/bash
# Parses a volume with UEFIExtract: no error or warning beyond the one for a volume that is not a
# boot image, and every module's file listed with its GUID, UI name, DEPEX and TE section.
# Usage: uefiextract.sh VOLUME MODULEFILES.def [FLIP_OFFSET EXPECTED]: with FLIP_OFFSET, a copy with
# that byte inverted must be refused instead, as UEFIExtract words it (EXPECTED, see refused_as).
set -u
volume=$1 def=$2 flip=${3:-} expected=${4:-}
source "$(dirname "$0")/../support/uefiextract-run.sh"
extract "$volume" v.fv "$flip"
messages=$(grep -v "not a single Volume Top File is found" "$work/out.txt")
report="$work/v.fv.report.txt"
ok=1
[ -n "$messages" ] && ok=0
[ -f "$report" ] || ok=0
if [ $ok = 1 ]; then
  while read -r name guid; do
    grep -qi -- "-- $guid | $name\$" "$report" || { echo "file $name $guid not listed"; ok=0; }
    dir=$(find "$work/v.fv.dump" -maxdepth 2 -type d -name "* $name" | head -1)
    for section in "PEI dependency section" "TE image section" "UI section"; do
      ls "$dir" 2>/dev/null | grep -q "$section" || { echo "$name: no $section"; ok=0; }
    done
  done >"$work/why.txt" < <(sed -n 's/^MODULE_FILE(\([A-Za-z0-9_]*\), "\([0-9a-f-]*\)".*/\1 \2/p' "$def")
fi
if [ -n "$flip" ]; then
  if [ $ok = 0 ] && refused_as "$expected" "$report"; then
    echo "refused the volume with byte $flip flipped: ${messages:-no volume in the report}"; exit 0
  fi
  [ $ok = 0 ] && { echo "byte $flip flipped: not refused as '$expected': $(head -3 "$work/out.txt")"; exit 1; }
  echo "accepted the volume with byte $flip flipped"; exit 1
fi
[ $ok = 1 ] || { echo "UEFIExtract: $messages"; cat "$work/why.txt"; exit 1; }
echo "UEFIExtract lists every module"
