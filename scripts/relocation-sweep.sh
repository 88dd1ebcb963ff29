#!/usr/bin/env bash
# Turns each HIGHLOW base relocation of each TE image in the build's volume into an ABSOLUTE (skipped)
# entry, one at a time, relinks the bare-metal image on that copy and runs the suite; prints one line
# per relocation: module, RVA, the symbols of the site and of its target, and the first failing tests
# ("NOT CAUGHT" when none). With --test-volumes the same entry is skipped in every test volume too.
# Restores the volumes when it ends. Takes many minutes (one suite run per relocation).
#   scripts/relocation-sweep.sh [--test-volumes] [BUILD_DIR]
set -euo pipefail

test_volumes=0
[[ ${1:-} == --test-volumes ]] && { test_volumes=1; shift; }
build=$(realpath "${1:-build}")
volume=$build/fv/BoardConfig.fv
# Tests that compare the volume's own bytes, and the UEFI-firmware boots (slow, own image build).
exclude='TheCachedImageHoldsTheBoardFilesRebasedWhereTheyLie|UefiExtract|VolumeBudget|FlashBudget|ImageWriter'
exclude+='|EmbedsTheVolumeFileUnchanged|TheShippedVolumeLoadedByQemuBootsAsTheEmbeddedCopy'
work=$(mktemp -d)
mkdir "$work/tests"
cp "$volume" "$work/BoardConfig.fv"
cp "$build"/tests/fv/*.fv "$work/tests/"

restore() {
  cp "$work/BoardConfig.fv" "$volume"
  cp "$work"/tests/*.fv "$build/tests/fv/"
  touch "$volume"
  cmake --build "$build" --target pei-metal.elf >/dev/null
  rm -rf "$work"
}
trap restore EXIT

# relocations VOLUME                 -> "module rva target" per HIGHLOW entry
# relocations VOLUME skip MODULE RVA OUT -> OUT is VOLUME with that entry ABSOLUTE; prints entries hit
relocations() {
  python3 - "$@" <<'PY'
import struct, sys

def files(fv):
    off = struct.unpack_from('<H', fv, 0x30)[0]
    ext = struct.unpack_from('<H', fv, 0x34)[0]
    if ext:
        off = ext + struct.unpack_from('<I', fv, ext + 16)[0]
    off = (off + 7) & ~7
    while off + 24 <= len(fv) and fv[off:off + 24] != b'\xff' * 24:
        size, header = int.from_bytes(fv[off + 20:off + 23], 'little'), 24
        if fv[off + 19] & 0x01:  # large file
            size, header = struct.unpack_from('<Q', fv, off + 24)[0], 32
        yield off + header, off + size
        off = (off + size + 7) & ~7

def sections(fv, off, end):
    while off + 4 <= end:
        size, kind, header = int.from_bytes(fv[off:off + 3], 'little'), fv[off + 3], 4
        if size == 0xFFFFFF:
            size, header = struct.unpack_from('<I', fv, off + 4)[0], 8
        if size < header:
            return
        yield kind, off + header, off + size
        off = (off + size + 3) & ~3

def entries(fv):
    for start, end in files(fv):
        name, te = None, None
        for kind, data, data_end in sections(fv, start, end):
            if kind == 0x15:  # user interface
                name = fv[data:data_end].decode('utf-16-le').rstrip('\0')
            elif kind == 0x12:  # TE
                te = data
        if te is None:
            continue
        delta = struct.unpack_from('<H', fv, te + 6)[0] - 40  # file offset = RVA - delta
        base = struct.unpack_from('<Q', fv, te + 16)[0]
        rva, size = struct.unpack_from('<II', fv, te + 24)
        block, end = te + rva - delta, te + rva - delta + size
        while block + 8 <= end:
            page, block_size = struct.unpack_from('<II', fv, block)
            if block_size < 8:
                break
            for entry in range(block + 8, block + block_size, 2):
                value = struct.unpack_from('<H', fv, entry)[0]
                if value >> 12 == 3:  # HIGHLOW
                    site = page + (value & 0xFFF)
                    target = struct.unpack_from('<I', fv, te + site - delta)[0] - base
                    yield name, site, target, entry
            block += block_size

fv = bytearray(open(sys.argv[1], 'rb').read())
if len(sys.argv) == 2:
    for name, site, target, _ in entries(fv):
        print(f'{name} {site:#x} {target:#x}')
else:
    module, site = sys.argv[3], int(sys.argv[4], 16)
    hits = [entry for name, at, _, entry in entries(fv) if name == module and at == site]
    for entry in hits:
        struct.pack_into('<H', fv, entry, struct.unpack_from('<H', fv, entry)[0] & 0x0FFF)
    open(sys.argv[5], 'wb').write(fv)
    print(len(hits))
PY
}

# The symbols holding each ADDRESS in MODULE's ELF file, as name or name+offset, space-separated.
symbols() {
  nm -n -S -C "$build/modules/$1.so" | python3 -c '
import re, sys
table = []
for line in sys.stdin:
    parts = line.split(None, 3)
    if len(parts) == 4 and parts[2] not in "Uw":
        name = re.sub(r"\(anonymous namespace\)::", "", parts[3].strip()).split("(")[0].replace(" ", "")
        table.append((int(parts[0], 16), max(int(parts[1], 16), 1), name))
names = []
for address in (int(a, 16) for a in sys.argv[1:]):
    found = [n if address == s else f"{n}+{address - s:#x}" for s, z, n in table if s <= address < s + z]
    names.append(found[-1] if found else "?")
print(" ".join(names))' "${@:2}"
}

total=0 caught=0
while read -r -u 3 module site target; do
  [[ $(relocations "$work/BoardConfig.fv" skip "$module" "$site" "$volume") == 1 ]]
  if ((test_volumes)); then
    for copy in "$work"/tests/*.fv; do
      relocations "$copy" skip "$module" "$site" "$build/tests/fv/${copy##*/}" >/dev/null
    done
  fi
  touch "$volume"
  cmake --build "$build" --target pei-metal.elf >/dev/null </dev/null
  rm -f "$build/Testing/Temporary/LastTestsFailed.log"
  if ctest --test-dir "$build" -j 6 -LE ovmf -E "$exclude" --stop-on-failure </dev/null >/dev/null 2>&1; then
    verdict="NOT CAUGHT"
  else
    verdict=$(cut -d: -f2 "$build/Testing/Temporary/LastTestsFailed.log" | sed 's/  #.*//' | head -3 | paste -sd' ')
    caught=$((caught + 1))
  fi
  total=$((total + 1))
  read -r site_symbol target_symbol < <(symbols "$module" "$site" "$target")
  echo "$module $site [$site_symbol] -> $target [$target_symbol]: $verdict"
done 3< <(relocations "$work/BoardConfig.fv")
echo "$caught of $total relocations caught"
