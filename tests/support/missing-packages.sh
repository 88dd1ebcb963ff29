#!/bin/bash
# With a package the tests need missing (the QEMU UEFI firmware, QEMU, UEFIExtract) the tests that
# need it fail, naming the package, and skip only when PEI_SKIP_MISSING names it; a stand-in
# UEFIExtract that only exits 127 draws no refusal. Usage: missing-packages.sh BUILD_DIR SOURCE_DIR
set -u
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty" "$work/bin" "$work/tools"
def="$source/boards/ModuleFiles.def"
bash=$(command -v bash)
# The machine's commands but UEFIExtract.
for dir in /usr/bin /bin; do
  for tool in "$dir"/*; do
    name=${tool##*/}
    [ "$name" = UEFIExtract ] || [ -e "$work/tools/$name" ] || ln -s "$tool" "$work/tools/$name"
  done
done

fail() {
  echo "FAIL: $*"
  exit 1
}
# expect STATUS TEXT COMMAND...: the command exits with STATUS and its output holds TEXT.
expect() {
  local status=$1 text=$2 out rc
  shift 2
  out=$("$@" 2>&1)
  rc=$?
  [ "$rc" = "$status" ] || fail "exit $rc, not $status: $*: $out"
  grep -qF -- "$text" <<<"$out" || fail "no '$text' from $*: $out"
}

# The firmware's folder empty: every ovmf program, and UEFIExtract on an image that was not built.
for program in "ovmf/ovmf_boot_tests --gtest_filter=Ovmf/HostAndOvmf.ReportTheSameBoot/HarrowfieldBeforeMemory" \
               "ovmf/ovmf_tests --gtest_filter=ImageBuilderTest.FindsThePeiVolumeItsAddressAndTheAprioriList"; do
  # shellcheck disable=SC2086
  expect 1 "install the package ovmf-ia32" env PEI_OVMF_FIRMWARE_DIR="$work/empty" "$build/tests/"$program
  # shellcheck disable=SC2086
  expect 0 "[  SKIPPED ]" env PEI_OVMF_FIRMWARE_DIR="$work/empty" PEI_SKIP_MISSING=ovmf-ia32 "$build/tests/"$program
done
image=("$bash" "$source/tests/ovmf/uefiextract-image.sh" "$work/none.fd" "$def")
expect 1 "install the package ovmf-ia32" env PEI_OVMF_FIRMWARE_DIR="$work/empty" "${image[@]}"
expect 77 "skipped:" env PEI_OVMF_FIRMWARE_DIR="$work/empty" PEI_SKIP_MISSING="qemu-system-x86,ovmf-ia32" "${image[@]}"

# No QEMU on the PATH: the bare-metal tests and the ovmf boots.
for program in "metal_tests --gtest_filter=Q35/HostAndQemu.ReportTheSameBootAccessByAccess/Harrowfield" \
               "ovmf/ovmf_boot_tests --gtest_filter=Ovmf/HostAndOvmf.ReportTheSameBoot/HarrowfieldBeforeMemory"; do
  # shellcheck disable=SC2086
  expect 1 "qemu-system-x86" env -u PEI_QEMU PATH="$work/bin" "$build/tests/"$program
  # shellcheck disable=SC2086
  expect 0 "[  SKIPPED ]" env -u PEI_QEMU PATH="$work/bin" PEI_SKIP_MISSING=qemu-system-x86 "$build/tests/"$program
done

# No UEFIExtract, then one that exits 127 without a word: every UEFIExtract test fails.
volume=("$bash" "$source/tests/fv/uefiextract.sh" "$build/fv/BoardConfig.fv" "$def")
expect 1 "install the package uefitool-cli" env PATH="$work/tools" "${volume[@]}" 50 "checksum is invalid"
expect 77 "skipped:" env PATH="$work/tools" PEI_SKIP_MISSING=uefitool-cli "${volume[@]}"
printf '#!/bin/sh\nexit 127\n' >"$work/bin/UEFIExtract"
chmod +x "$work/bin/UEFIExtract"
for flip in "40 no volume" "50 parseVolumeHeader: volume header checksum is invalid" "112 parseFileHeader: invalid"; do
  expect 1 "not refused as" env PATH="$work/bin:$PATH" "${volume[@]}" "${flip%% *}" "${flip#* }"
done
expect 1 "UEFIExtract:" env PATH="$work/bin:$PATH" "${volume[@]}"
expect 1 "not refused as" env PATH="$work/bin:$PATH" "$bash" "$source/tests/ovmf/uefiextract-image.sh" \
  "$build/ovmf/BoardConfig-ovmf.fd" "$def" 50 "checksum is invalid"
echo "each missing package fails the tests that need it, naming it"
