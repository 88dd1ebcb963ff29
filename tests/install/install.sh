#!/usr/bin/env bash
# The installed tree, moved after `cmake --install`, finds its own modules, volume and bare-metal
# image (never the build tree's), and find_package(BoardConfigPei) gives paths inside it.
# Usage: install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source="$2"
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
# Each case on a copy of the installed tree: what it changes, peisim's words, the status and a word
# of what it prints (standard error and output). A volume lying beside bin/ or above the tree is
# never booted; what is missing is named where the install puts it.
stray="$build/tests/fv/SelectorOnly.fv"  # a volume whose boot fails: booting it would show
cases=(
  "stray volume beside bin/|mkdir -p {t}/fv && cp $stray {t}/fv/BoardConfig.fv|--board Harrowfield|0|EFI_SUCCESS"
  "stray volume above the tree|mkdir -p {t}/../fv && cp $stray {t}/../fv/BoardConfig.fv|size|0|{t}/lib/BoardConfigPei/fv/BoardConfig.fv"
  "installed volume deleted|rm {t}/lib/BoardConfigPei/fv/BoardConfig.fv|--board Harrowfield|1|{t}/lib/BoardConfigPei/fv/BoardConfig.fv"
  "installed volume a folder|rm {t}/lib/BoardConfigPei/fv/BoardConfig.fv && mkdir {t}/lib/BoardConfigPei/fv/BoardConfig.fv|--board Harrowfield|1|{t}/lib/BoardConfigPei/fv/BoardConfig.fv"
  "symbol files missing|rm -r {t}/lib/BoardConfigPei/modules|check Harrowfield --json|1|the symbol file HarrowfieldBoardSettings.so is in none of {t}/lib/BoardConfigPei/modules"
)
failed=0
for row in "${cases[@]}"; do
  IFS='|' read -r name setup words status word <<<"$row"
  tree="$work/cases/tree"
  rm -rf "$work/cases" && mkdir -p "$work/cases" && cp -a "$prefix" "$tree"
  (eval "${setup//\{t\}/$tree}") || fail "$name: the set-up failed"
  set +e
  said="$("$tree/bin/peisim" $words 2>&1)"
  got=$?
  set -e
  if [[ "$got" != "$status" ]] || ! grep -qF -- "${word//\{t\}/$tree}" <<<"$said"; then
    echo "FAIL: $name: peisim $words exited $got (not $status) or did not say '${word//\{t\}/$tree}':" >&2
    head -c 2000 <<<"$said" >&2
    failed=$((failed + 1))
  fi
done
rm -rf "$work/cases"
[[ "$failed" == 0 ]] || fail "$failed of ${#cases[@]} cases of the installed tree"

if command -v "${PEI_QEMU:-qemu-system-i386}" >/dev/null; then
  "$peisim" --target qemu --board Harrowfield >/dev/null || fail "peisim --target qemu exited $?"
fi
rm "$home/metal/pei-metal.elf"
if message="$("$peisim" --target qemu --board Harrowfield 2>&1 >/dev/null)"; then
  fail "peisim --target qemu succeeded without its image"
fi
grep -qF "$home/metal/pei-metal.elf" <<<"$message" || fail "the missing image is not named as $home/...: $message"

echo "installed tree at $prefix: ok"
