# Sourced by the UEFIExtract checks: copies FILE into a fresh work folder as NAME, inverts the byte
# at FLIP_OFFSET when one is given, and runs UEFIExtract on the copy there (its messages in
# "$work/out.txt", its report and dump beside the copy). Usage: extract FILE NAME [FLIP_OFFSET]
# A refusal is UEFIExtract's own: refused_as EXPECTED REPORT holds when its messages match the
# regular expression EXPECTED, or, for "no volume", when its report names the image and no volume
# in it; a tool that did not run (or a stand-in) draws neither.
source "$(dirname "${BASH_SOURCE[0]}")/packages.sh"
need_command UEFIExtract uefitool-cli
extract() {
  [ -f "$1" ] || { echo "$1 not found"; exit 1; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cp "$1" "$work/$2"
  if [ -n "${3:-}" ]; then
    local byte
    byte=$(od -An -tu1 -j "$3" -N1 "$work/$2" | tr -d ' ')
    printf "$(printf '\\%03o' $((255 - byte)))" | dd of="$work/$2" bs=1 seek="$3" conv=notrunc status=none
  fi
  (cd "$work" && UEFIExtract "$2" all >out.txt 2>&1)
}
refused_as() {
  if [ "$1" = "no volume" ]; then
    grep -q '^ Image ' "$2" 2>/dev/null && ! grep -q '^ Volume ' "$2"
  else
    grep -qE -- "$1" "$work/out.txt"
  fi
}
