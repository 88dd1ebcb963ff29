// Small firmware volumes built byte by byte for the reader's tests, and the checksums a damaged
// volume needs so that only the damage under test is wrong.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "PiFirmwareVolume.h"

namespace fv_test {

using Bytes = std::vector<uint8_t>;

// Overwrites bytes in place, so at + 1 must already be inside b; bits of v above the low 16 are
// dropped.
inline void put16(Bytes &b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put24(Bytes &b, size_t at, uint32_t v) {
  put16(b, at, v);
  b[at + 2] = static_cast<uint8_t>(v >> 16);
}
inline void put32(Bytes &b, size_t at, uint32_t v) {
  put24(b, at, v);
  b[at + 3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t get24(const Bytes &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16;
}
inline uint32_t get32(const Bytes &b, size_t at) {
  // The cast keeps the shift unsigned: a top byte of 0x80 or more shifted by 24 would not fit a
  // signed int.
  return get24(b, at) | static_cast<uint32_t>(b[at + 3]) << 24;
}
inline void append(Bytes &b, const void *p, size_t n) {
  const uint8_t *q = static_cast<const uint8_t *>(p);
  b.insert(b.end(), q, q + n);
}

inline Bytes section(uint8_t type, const Bytes &data) {
  Bytes s(4);
  put24(s, 0, static_cast<uint32_t>(4 + data.size()));
  s[3] = type;
  s.insert(s.end(), data.begin(), data.end());
  return s;
}
inline Bytes ucs2(const std::string &text) {
  Bytes b;
  for (char c : text) {
    b.insert(b.end(), {static_cast<uint8_t>(c), 0});
  }
  b.insert(b.end(), {0, 0});
  return b;
}
inline Bytes depexPush(const EFI_GUID &g) {
  Bytes b{EFI_DEP_PUSH};
  append(b, &g, sizeof g);
  return b;
}
// A TE image of one section of four code bytes, as the loader accepts it: header, section table,
// the section's raw data right after it (RVA 0x68, the first byte after the headers).
inline Bytes teImage() {
  EFI_TE_IMAGE_HEADER te{};
  te.Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
  te.Machine = IMAGE_FILE_MACHINE_I386;
  te.NumberOfSections = 1;
  te.StrippedSize = 0x40;  // the file's first byte is RVA 0x18
  te.AddressOfEntryPoint = 0x68;
  te.BaseOfCode = 0x68;
  Bytes b;
  append(b, &te, sizeof te);
  Bytes section(40, 0);
  std::memcpy(section.data(), ".text", 5);
  put32(section, 8, 4);      // VirtualSize
  put32(section, 12, 0x68);  // VirtualAddress
  put32(section, 16, 4);     // SizeOfRawData
  put32(section, 20, 0x68);  // PointerToRawData, as in the PE32 file the TE image stands for
  b.insert(b.end(), section.begin(), section.end());
  b.insert(b.end(), {0x31, 0xC0, 0xC3, 0x90});
  return b;
}

struct FileSpec {
  EFI_GUID name;
  uint8_t type = EFI_FV_FILETYPE_PEIM;
  std::vector<Bytes> sections;  // each a whole section, header included
  uint8_t attributes = 0;
};

// Bytes 17 and 23, the data checksum and the state, are left out of the sum, so changing either
// needs no new header checksum. The old sum is zeroed first; if the rest adds up to 0x30, byte 16
// becomes 0xD0.
inline void fixFileHeader(Bytes &v, size_t at) {
  v[at + 16] = 0;
  uint8_t sum = 0;
  for (size_t i = 0; i < 24; ++i) {
    sum = static_cast<uint8_t>(sum + (i == 17 || i == 23 ? 0 : v[at + i]));
  }
  v[at + 16] = static_cast<uint8_t>(-sum);
}
// Sums 16-bit words over the header length that the volume itself states, so call it after the
// last header change. The check against v.size() stops a damaged length from reading past the
// bytes.
inline void fixVolumeHeader(Bytes &v) {
  const uint32_t length = v[0x30] | v[0x31] << 8;
  put16(v, 0x32, 0);
  uint32_t sum = 0;
  for (uint32_t i = 0; i + 1 < length && i + 1 < v.size(); i += 2) {
    sum += v[i] | v[i + 1] << 8;
  }
  // The outer mask matters when the sum is already 0: 0x10000 would otherwise be passed on instead
  // of 0.
  put16(v, 0x32, (0x10000 - (sum & 0xFFFF)) & 0xFFFF);
}

inline constexpr EFI_GUID VolumeName = MakeGuid("2f1c0a2e-5d47-4e83-9b1d-6a0c3e7f9d21");

// A volume of 4 KiB blocks: header, block map, extended header with VolumeName, the files at
// 8-byte alignment (gaps erased), the rest of the last block erased.
inline Bytes volume(const std::vector<FileSpec> &files, uint32_t alignmentShift = 4) {
  // The 0x48 bytes are 0x38 of fixed header and two 8-byte block map entries; the second, at 0x40,
  // stays zero and ends the map.
  Bytes v(0x48, 0);
  std::memcpy(v.data() + 0x10, &EfiFirmwareFileSystem2Guid, 16);
  put32(v, 0x28, EFI_FVH_SIGNATURE);
  put32(v, 0x2C, EFI_FVB2_ERASE_POLARITY | EFI_FVB2_ALIGNMENT_CAP | alignmentShift << EFI_FVB2_ALIGNMENT_SHIFT);
  put16(v, 0x30, 0x48);
  put16(v, 0x34, 0x48);
  v[0x37] = EFI_FVH_REVISION;
  EFI_FIRMWARE_VOLUME_EXT_HEADER ext{VolumeName, sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)};
  append(v, &ext, sizeof ext);
  for (const FileSpec &f : files) {
    // With no file yet, 0x48 + 20 = 0x5C is rounded up to 0x60.
    v.resize((v.size() + 7) & ~size_t{7}, 0xFF);
    const size_t at = v.size();
    Bytes data;
    for (const Bytes &s : f.sections) {
      // Padding goes before a section, not after it, so the file's size ends exactly with its last
      // section.
      data.resize((data.size() + 3) & ~size_t{3}, 0);
      data.insert(data.end(), s.begin(), s.end());
    }
    v.resize(at + 24, 0);
    std::memcpy(v.data() + at, &f.name, 16);
    v[at + 17] = FFS_FIXED_CHECKSUM;
    v[at + 18] = f.type;
    v[at + 19] = f.attributes;
    put24(v, at + 20, static_cast<uint32_t>(24 + data.size()));
    // With erase polarity 1 the state bits are stored inverted: three bits set give 0xF8.
    v[at + 23] = static_cast<uint8_t>(~(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID));
    fixFileHeader(v, at);
    v.insert(v.end(), data.begin(), data.end());
  }
  const size_t blocks = (v.size() + 0xFFF) / 0x1000;
  v.resize(blocks * 0x1000, 0xFF);
  // Length and block count are known only once the files are placed, and the checksum covers both,
  // so it comes last.
  put32(v, 0x20, static_cast<uint32_t>(v.size()));
  put32(v, 0x38, static_cast<uint32_t>(blocks));
  put32(v, 0x3C, 0x1000);
  fixVolumeHeader(v);
  return v;
}

// An empty depex leaves the section out altogether; otherwise it comes first, and the tests count
// on that place.
inline FileSpec peim(const EFI_GUID &name, const std::string &ui, const Bytes &depex) {
  FileSpec f{name, EFI_FV_FILETYPE_PEIM, {}, 0};
  if (!depex.empty()) {
    f.sections.push_back(section(EFI_SECTION_PEI_DEPEX, depex));
  }
  f.sections.push_back(section(EFI_SECTION_TE, teImage()));
  f.sections.push_back(section(EFI_SECTION_USER_INTERFACE, ucs2(ui)));
  // A 16-bit build number, here 1, precedes the version text.
  Bytes version{1, 0};
  Bytes text = ucs2("1.0");
  version.insert(version.end(), text.begin(), text.end());
  f.sections.push_back(section(EFI_SECTION_VERSION, version));
  return f;
}

}  // namespace fv_test
