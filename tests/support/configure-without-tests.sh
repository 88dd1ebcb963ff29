#!/bin/bash
# A configure with -DBUILD_TESTING=OFF needs neither GoogleTest nor Google Benchmark: with both
# hidden from find_package it succeeds and defines no test program; with the tests on, the same
# hiding stops it (so the hiding is real). Usage: configure-without-tests.sh SOURCE_DIR
set -uo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hidden=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
configure() {
  cmake -S "$source" -B "$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$source/cmake/ia32.cmake" -DPEI_FUZZ=OFF "${@:2}" \
    >"$1.log" 2>&1
}
configure "$work/off" -DBUILD_TESTING=OFF "${hidden[@]}" ||
  { cat "$work/off.log"; echo "FAIL: -DBUILD_TESTING=OFF did not configure without GoogleTest and Google Benchmark"; exit 1; }
targets=$(ninja -C "$work/off" -t targets all)
for program in peisim fvbuild pei-metal.elf; do
  grep -q "^$program: " <<<"$targets" || { echo "FAIL: no target $program without the tests"; exit 1; }
done
for program in pei_tests pei_core_tests pei_bench PlatformProbe; do
  ! grep -q "^$program: " <<<"$targets" || { echo "FAIL: $program is defined with -DBUILD_TESTING=OFF"; exit 1; }
done
if configure "$work/on" "${hidden[@]}"; then
  echo "FAIL: the tests configured with GoogleTest hidden: the check hides nothing"
  exit 1
fi
echo "configured without the tests, GoogleTest and Google Benchmark"
