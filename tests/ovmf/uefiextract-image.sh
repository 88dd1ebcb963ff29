#!/bin/bash
# Parses the firmware image with the board layer's files with UEFIExtract: no message at all, every
# module of the board layer listed once as a PEI module of its GUID and name, one APRIORI file.
# Usage: uefiextract-image.sh IMAGE MODULEFILES.def [FLIP_OFFSET EXPECTED]: with FLIP_OFFSET, a copy
# with that byte inverted must draw UEFIExtract's message EXPECTED (a regular expression) instead.
set -u
image=$1 def=$2 flip=${3:-} expected=${4:-}
source "$(dirname "$0")/../support/uefiextract-run.sh"
firmware=${PEI_OVMF_FIRMWARE_DIR:-/usr/share/OVMF}/OVMF32_CODE_4M.secboot.fd
[ -f "$image" ] || [ -f "$firmware" ] || missing ovmf-ia32 "$firmware not found, so $image was not built"
extract "$image" i.fd "$flip"
report="$work/i.fd.report.txt"
why=""
[ -s "$work/out.txt" ] && why="messages: $(head -5 "$work/out.txt")"
[ -f "$report" ] || why="$why; no report"
if [ -z "$why" ]; then
  while read -r name guid; do
    count=$(grep -ci -- "| PEI module .*-- $guid | $name\$" "$report")
    [ "$count" = 1 ] || why="$why; $name $guid listed $count times"
  done < <(sed -n 's/^MODULE_FILE(\([A-Za-z]*\), "\([0-9a-f-]*\)".*/\1 \2/p' "$def")
  count=$(grep -c -- "-- 1B45CC0A-156A-428A-AF62-49864DA0E6E6 | PEI apriori file" "$report")
  [ "$count" = 1 ] || why="$why; $count APRIORI files"
fi
if [ -n "$flip" ]; then
  [ -n "$why" ] && refused_as "$expected" "$report" && { echo "byte $flip flipped: $why"; exit 0; }
  [ -n "$why" ] && { echo "byte $flip flipped: not refused as '$expected': $why"; exit 1; }
  echo "accepted the image with byte $flip flipped"; exit 1
fi
[ -z "$why" ] || { echo "UEFIExtract: $why"; exit 1; }
echo "UEFIExtract lists every module in the image, without a message"
