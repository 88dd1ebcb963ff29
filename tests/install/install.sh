#!/usr/bin/env bash
# The installed tree, moved after `cmake --install` and with the build tree hidden (renamed for the
# checks), finds its own modules, volume, bare-metal image and firmware images, boots on every
# target from there, and find_package(BoardConfigPei) gives paths inside it and builds the kit's C
# consumer against the installed headers alone. The installed peisim is stripped and holds no path
# of the build tree. CTest runs it alone (RUN_SERIAL): no other test may need the build tree then.
# Usage: install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source="$2"
source "$source/tests/support/packages.sh"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The checks made while the build tree is hidden; run by the part below, under a time limit.
if [[ "${INSTALL_TEST_HIDDEN_PHASE:-}" == 1 ]]; then
  work="$3"
  prefix="$work/moved"
  home="$prefix/lib/BoardConfigPei"
  peisim="$prefix/bin/peisim"
  cd "$work"
  [[ ! -e "$build" ]] || fail "the build tree $build is still there"

  json="$("$peisim" --board Harrowfield --json)" || fail "peisim --board Harrowfield exited $?"
  grep -qF "\"moduleDir\": \"$home/modules\"" <<<"$json" || fail "the installed peisim did not use $home/modules"
  size="$("$peisim" size --json)" || fail "peisim size exited $? without --volume"
  grep -qF "\"path\": \"$home/fv/BoardConfig.fv\"" <<<"$size" || fail "peisim size did not read $home/fv/BoardConfig.fv"

  # The package, configured as its README says: with the toolchain file installed beside it.
  expect_ovmf=OFF
  [[ -f "$home/ovmf/BoardConfig-ovmf.fd" ]] && expect_ovmf=ON
  cmake -S "$source/tests/install/consumer" -B "$work/consumer" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/BoardConfigPei/ia32.cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DEXPECTED_PREFIX="$prefix" -DEXPECT_OVMF_IMAGES=$expect_ovmf -DCONSUMER_SOURCE="$source/tests/consumer" \
    >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log" >&2; fail "find_package"; }
  cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log" >&2; fail "the kit"; }
  for variant in c c_firmware cxx cxx_firmware; do
    "$work/consumer/reads_hobs_$variant" "$work/hobs" >"$work/read-$variant.txt" ||
      fail "the installed kit's consumer ($variant) exited $?"
    cmp -s "$work/expected.txt" "$work/read-$variant.txt" ||
      fail "the installed kit's consumer ($variant) read: $(diff "$work/expected.txt" "$work/read-$variant.txt")"
  done
  # A build that is not IA-32 is refused with the toolchain file's name.
  if cmake -S "$source/tests/install/consumer" -B "$work/consumer64" -G Ninja -DCMAKE_C_FLAGS=-m64 \
    -DCMAKE_CXX_FLAGS=-m64 -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer64.log" 2>&1; then
    fail "find_package accepted a 64-bit build"
  fi
  grep -qF "$prefix/lib/cmake/BoardConfigPei/ia32.cmake" "$work/consumer64.log" ||
    fail "the 64-bit refusal does not name the toolchain file: $(cat "$work/consumer64.log")"

  if command -v "${PEI_QEMU:-qemu-system-i386}" >/dev/null; then
    "$peisim" --target qemu --board Harrowfield >/dev/null || fail "peisim --target qemu exited $?"
    if [[ $expect_ovmf == ON ]]; then
      # The same boot under the QEMU UEFI firmware as on the host, from the installed images.
      "$peisim" diff Quillhaven@host Quillhaven@ovmf --hardware q35 >"$work/ovmf.txt" 2>&1 ||
        fail "peisim diff Quillhaven@host Quillhaven@ovmf --hardware q35 exited $?: $(cat "$work/ovmf.txt")"
      # The firmware goes on to its shell, which runs the installed shell tool: its reading of both
      # HOBs after the DXE phase agrees with the boot's.
      "$peisim" --target ovmf --ovmf-shell --board Quillhaven >"$work/shell.txt" 2>&1 ||
        fail "peisim --target ovmf --ovmf-shell exited $?: $(tail -20 "$work/shell.txt")"
    fi
  elif ! skip_allowed qemu-system-x86; then
    fail "${PEI_QEMU:-qemu-system-i386} not found; install the package qemu-system-x86 (PEI_SKIP_MISSING=qemu-system-x86 leaves the installed tree's QEMU boots out)"
  fi
  if [[ $expect_ovmf == ON ]]; then
    rm "$home/ovmf/BoardConfig-ovmf.fd"
    if message="$("$peisim" --target ovmf --board Quillhaven 2>&1 >/dev/null)"; then
      fail "peisim --target ovmf succeeded without its image"
    fi
    grep -qF "$home/ovmf/BoardConfig-ovmf.fd" <<<"$message" || fail "the missing image is not named: $message"
    ! grep -qF "cmake --build" <<<"$message" || fail "an installed tree is told to build: $message"
  fi
  rm "$home/metal/pei-metal.elf"
  if message="$("$peisim" --target qemu --board Harrowfield 2>&1 >/dev/null)"; then
    fail "peisim --target qemu succeeded without its image"
  fi
  grep -qF "$home/metal/pei-metal.elf" <<<"$message" || fail "the missing image is not named as $home/...: $message"
  ! grep -qF "cmake --build" <<<"$message" || fail "an installed tree is told to build: $message"
  exit 0
fi

work="$(mktemp -d)"
hidden="$build.hidden-by-install-test"
restore() {
  [[ -e "$hidden" && ! -e "$build" ]] && mv "$hidden" "$build"
  rm -rf "$work"
}
trap restore EXIT
cd "$work"

cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"  # what was compiled in for the first prefix must not matter
prefix="$work/moved"
home="$prefix/lib/BoardConfigPei"
peisim="$prefix/bin/peisim"

# Exactly the volume's modules (boards/ModuleFiles.def has one line for each) and their FFS files.
listed="$(sed -n 's/^MODULE_FILE(\([A-Za-z0-9_]*\),.*/\1/p' "$source/boards/ModuleFiles.def" | sort)"
installed="$(cd "$home/modules" && ls | sed 's/\.so$//' | sort)"
[[ "$installed" == "$listed" ]] || fail "the installed modules are not the volume's: $(diff <(echo "$listed") <(echo "$installed"))"
installed="$(cd "$home/fv/ffs" && ls | sed 's/\.ffs$//' | sort)"
[[ "$installed" == "$listed" ]] || fail "the installed FFS files are not the volume's: $(diff <(echo "$listed") <(echo "$installed"))"
! readelf -S "$peisim" | grep -qF .debug_ || fail "the installed peisim carries debug information"
! grep -qaF "$build/" "$peisim" || fail "the installed peisim holds a path of the build tree ($build/)"
[[ ! -e "$prefix/include/BoardConfigPei/Uefi.h" && -f "$prefix/include/BoardConfigPei/SkuHob.h" ]] ||
  fail "the installed headers are not the kit's: $(ls "$prefix/include/BoardConfigPei")"

# What the in-tree consumer reads from the installed peisim's HOBs, for the installed consumer.
"$peisim" --board Quillhaven --hob-dir "$work/hobs" >/dev/null || fail "peisim --hob-dir exited $?"
"$build/tests/consumer/consumer_c" "$work/hobs" >"$work/expected.txt" || fail "the in-tree consumer exited $?"

# Each case on a copy of the installed tree: what it changes, peisim's words, the status and a word
# of what it prints (standard error and output). A volume lying beside bin/ or above the tree is
# never booted; what is missing is named where the install puts it.
stray="$build/tests/fv/SelectorOnly.fv"  # a volume whose boot fails: booting it would show
cases=(
  "stray volume beside bin/|mkdir -p {t}/fv && cp $stray {t}/fv/BoardConfig.fv|--board Harrowfield|0|EFI_SUCCESS"
  "stray volume above the tree|mkdir -p {t}/../fv && cp $stray {t}/../fv/BoardConfig.fv|size|0|tree/lib/BoardConfigPei/fv/BoardConfig.fv"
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

mv "$build" "$hidden"
INSTALL_TEST_HIDDEN_PHASE=1 timeout --kill-after=10 480 bash "$0" "$build" "$source" "$work" ||
  fail "with the build tree hidden (exit $?)"
echo "installed tree at $prefix, build tree hidden: ok"
