#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for the 32-bit build, or names the line to run.
set -euo pipefail

packages=(g++-multilib cmake ninja-build
          libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386 libfmt-dev:i386
          nlohmann-json3-dev libcli11-dev qemu-system-x86
          clang libclang-rt-14-dev valgrind libc6-dbg:i386
          ovmf-ia32 uefitool-cli liblzma-dev:i386 libre2-dev:i386 jq chromium)

# A package PEI_SKIP_MISSING names the user goes without: the tests that need it skip.
skipped=" ${PEI_SKIP_MISSING:-} "
skipped=${skipped//,/ }
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    case "$skipped" in *" $p "*) echo "Going without $p (PEI_SKIP_MISSING): the tests that need it skip" >&2;;
      *) missing+=("$p");; esac
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

line="dpkg --add-architecture i386 && apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  # Standard output is the report of the command that set up (make run ARGS=--json | jq .).
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  sh -c "$line" >&2
else
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Run this as root, then try again:" >&2
  echo "  sudo sh -c '$line'" >&2
  exit 1
fi
