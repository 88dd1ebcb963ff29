#!/usr/bin/env bash
# The installed tree, moved after `cmake --install`, finds its own modules, volume and bare-metal
# image (never the build tree's), and find_package(BoardConfigPei) gives paths inside it.
# Usage: install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source="$2"
source "$source/tests/support/packages.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"  # what was compiled in for the first prefix must not matter
prefix="$work/moved"
home="$prefix/lib/BoardConfigPei"
peisim="$prefix/bin/peisim"
cd "$work"

modules="$(ls "$home/modules" | wc -l)"
[[ "$modules" == 25 ]] || fail "$modules module files installed, not the 25 of the volume"

json="$("$peisim" --board Harrowfield --json)" || fail "peisim --board Harrowfield exited $?"
grep -qF "\"moduleDir\": \"$home/modules\"" <<<"$json" || fail "the installed peisim did not use $home/modules"

size="$("$peisim" size --json)" || fail "peisim size exited $? without --volume"
grep -qF "\"path\": \"$home/fv/BoardConfig.fv\"" <<<"$size" || fail "peisim size did not read $home/fv/BoardConfig.fv"

cmake -S "$source/tests/install/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$source/cmake/ia32.cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DEXPECTED_PREFIX="$prefix" >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log" >&2; fail "find_package"; }
cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log" >&2; fail "headers"; }
if command -v "${PEI_QEMU:-qemu-system-i386}" >/dev/null; then
  "$peisim" --target qemu --board Harrowfield >/dev/null || fail "peisim --target qemu exited $?"
elif ! skip_allowed qemu-system-x86; then
  fail "${PEI_QEMU:-qemu-system-i386} not found; install the package qemu-system-x86 (PEI_SKIP_MISSING=qemu-system-x86 leaves the installed tree's QEMU boot out)"
fi
rm "$home/metal/pei-metal.elf"
if message="$("$peisim" --target qemu --board Harrowfield 2>&1 >/dev/null)"; then
  fail "peisim --target qemu succeeded without its image"
fi
grep -qF "$home/metal/pei-metal.elf" <<<"$message" || fail "the missing image is not named as $home/...: $message"

echo "installed tree at $prefix: ok"
