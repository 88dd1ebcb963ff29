# Sourced by the test scripts: what they need from the Debian packages the set-up installs. One
# missing fails the test, naming the package, unless PEI_SKIP_MISSING names it (words separated by
# spaces or commas): then the test exits 77, which CTest reports as skipped (SKIP_RETURN_CODE).
# Usage: skip_allowed PACKAGE; missing PACKAGE WHAT; need_command COMMAND PACKAGE
skip_allowed() {
  local list=${PEI_SKIP_MISSING:-}
  case " ${list//,/ } " in *" $1 "*) return 0;; esac
  return 1
}
missing() {
  if skip_allowed "$1"; then
    echo "skipped: $2 (PEI_SKIP_MISSING names $1)"
    exit 77
  fi
  echo "$2; install the package $1 (PEI_SKIP_MISSING=$1 skips the tests that need it instead)"
  exit 1
}
need_command() {
  command -v "$1" >/dev/null || missing "$2" "$1 not found"
}
