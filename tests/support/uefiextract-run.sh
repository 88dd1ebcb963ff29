# Sourced by the UEFIExtract checks: copies FILE into a fresh work folder as NAME, inverts the byte
# at FLIP_OFFSET when one is given, and runs UEFIExtract on the copy there (its messages in
# "$work/out.txt", its report and dump beside the copy). Usage: extract FILE NAME [FLIP_OFFSET]
extract() {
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
