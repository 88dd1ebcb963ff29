#!/usr/bin/env bash
# Fits ctest's progress lines into a width (default 120 columns): the dots that pad a test's name
# shrink first, then a name too long keeps its start and end around "...". Other lines pass as
# they are; the log in Testing/ and the list of failures keep the full names.
width="${1:-120}"
exec awk -v width="$width" '
  function shortened(name, room,   keep) {
    if (length(name) <= room) return name
    keep = room - 3
    return substr(name, 1, int(keep / 2)) "..." substr(name, length(name) - (keep - int(keep / 2)) + 1)
  }
  # "  12/980 Test  #34: Name ........   Passed    0.01 sec"
  match($0, /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /) {
    head = substr($0, 1, RLENGTH); rest = substr($0, RLENGTH + 1)
    if (match(rest, / \.+/)) {
      tail = substr(rest, RSTART + RLENGTH)
      name = shortened(substr(rest, 1, RSTART - 1), width - length(head) - length(tail) - 3)
      dots = ""
      for (i = length(head) + length(name) + 1 + length(tail); i < width; ++i) dots = dots "."
      print head name " " dots tail
      fflush()
      next
    }
  }
  # "      Start  34: Name"
  match($0, /^ *Start +[0-9]+: /) {
    print substr($0, 1, RLENGTH) shortened(substr($0, RLENGTH + 1), width - RLENGTH)
    fflush()
    next
  }
  { print; fflush() }'
