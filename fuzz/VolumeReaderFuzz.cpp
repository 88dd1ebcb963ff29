// The validating volume reader on arbitrary bytes. What it accepts is walked again here, file by
// file and section by section, and checked against the layout independently of the reader; what it
// refuses must carry a fault at an offset inside the bytes. The input is an exact-size copy, so a
// read past its end is an AddressSanitizer finding.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FirmwareVolumeReader.h"

namespace {

// Aborting turns a broken expectation into a crash that libFuzzer records with its input. Since
// this never returns, code after a check may rely on what the check tested.
[[noreturn]] void finding(const char *what) {
  fprintf(stderr, "volume reader: %s\n", what);
  abort();
}

// Little-endian: the bytes 34 12 01 give 0x011234.
uint32_t read24(const uint8_t *p) {
  return p[0] | p[1] << 8 | p[2] << 16;
}

// Carries the offset where the next section must start, so a gap, an overlap or a skipped section
// shows up as a mismatch with what the reader hands out.
void checkSections(const FirmwareVolumeReader &reader, const FvFileView &file, const uint8_t *data) {
  FvSectionView s{};
  uint32_t expected = file.Offset + file.HeaderSize;
  for (bool more = reader.FirstSection(file, &s); more; more = reader.NextSection(file, &s)) {
    if (s.Offset != expected || s.Data != data + s.Offset + s.HeaderSize || s.Size < s.HeaderSize ||
        s.Offset + s.Size > file.Offset + file.Size) {
      finding("handed out a section out of its place or beyond its file");
    }
    if (s.Type == EFI_SECTION_PEI_DEPEX && CheckDepex(s.Data, s.DataSize).Fault != FvFault::None) {
      finding("accepted a malformed DEPEX");
    }
    // Sections start on 4-byte boundaries: one ending at 0x7D puts the next at 0x80.
    expected = (s.Offset + s.Size + 3) & ~3u;
  }
}

void checkAccepted(const FirmwareVolumeReader &reader, const uint8_t *data, size_t size) {
  const uint32_t length = reader.Length();
  if (length > size || length < 72 || memcmp(data + 0x28, "_FVH", 4) != 0) {
    finding("accepted a header whose signature or length is wrong");
  }
  uint16_t sum = 0;
  for (uint32_t i = 0; i < reader.Header().HeaderLength; i += 2) {
    sum = static_cast<uint16_t>(sum + (data[i] | data[i + 1] << 8));
  }
  if (sum != 0) {
    finding("accepted a header checksum that does not sum to 0");
  }
  FvFileView f{};
  uint32_t count = 0, expected = reader.FirstFileOffset();
  for (bool more = reader.FirstFile(&f); more; more = reader.NextFile(&f), ++count) {
    if (f.Offset != expected || f.Offset + f.Size > length || f.Size < f.HeaderSize ||
        f.Data != data + f.Offset + f.HeaderSize) {
      finding("handed out a file out of its place or beyond the volume");
    }
    if (f.HeaderSize == 24 && read24(data + f.Offset + 20) != f.Size) {
      finding("handed out a file size other than its header's");
    }
    uint8_t headerSum = 0;
    for (uint32_t i = 0; i < f.HeaderSize; ++i) {
      headerSum = static_cast<uint8_t>(headerSum + (i == 17 || i == 23 ? 0 : data[f.Offset + i]));
    }
    if (headerSum != 0) {
      finding("accepted a file header checksum that does not sum to 0");
    }
    checkSections(reader, f, data);
    char name[64];
    if (reader.UiName(f, name, sizeof name) >= sizeof name || name[strlen(name)] != '\0') {
      finding("wrote a name beyond its buffer");
    }
    expected = (f.Offset + f.Size + 7) & ~7u;
  }
  if (count != reader.FileCount()) {
    finding("miscounted the files");
  }
  // Names once each, pad files aside, checked here by comparing every pair (the reader keeps an index).
  for (bool more = reader.FirstFile(&f); more; more = reader.NextFile(&f)) {
    FvFileView g = f;
    while (reader.NextFile(&g)) {
      if (f.Type != EFI_FV_FILETYPE_FFS_PAD && g.Type != EFI_FV_FILETYPE_FFS_PAD && memcmp(&f.Name, &g.Name, 16) == 0) {
        finding("accepted two files of one name");
      }
    }
  }
  for (uint32_t i = reader.FreeSpaceOffset(); i < length; ++i) {
    if (data[i] != reader.ErasedByte()) {
      finding("accepted free space that is not erased");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FirmwareVolumeReader reader;
  // An empty input goes in as a null pointer with size 0, which Open must cope with too.
  const EFI_STATUS status = reader.Open(size == 0 ? nullptr : data, static_cast<uint32_t>(size));
  if (status == EFI_SUCCESS) {
    if (!reader.Valid() || reader.Fault() != FvFault::None) {
      finding("succeeded but does not say it is valid");
    }
    checkAccepted(reader, data, size);
    return 0;
  }
  FvFileView f{};
  if (status != EFI_INVALID_PARAMETER || reader.Valid() || reader.Fault() == FvFault::None || reader.FileCount() != 0 ||
      reader.FirstFile(&f)) {
    finding("refused a volume without saying why, or still hands out files");
  }
  // An offset equal to size passes, so a fault may be placed just past the last byte.
  if (reader.FaultOffset() > size) {
    finding("names a fault offset beyond the bytes given");
  }
  return 0;
}
