// The validating volume reader: a valid volume read file by file and section by section, a table of
// damaged volumes each refused with its fault and offset, and the DEPEX evaluator.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include "FirmwareVolumeReader.h"
#include "boards/BoardList.h"
#include "tests/fv/VolumeBytes.h"

namespace {

using namespace fv_test;

constexpr EFI_GUID StoreFile = MakeGuid("6a7c1f30-0d2e-4b3a-8f51-1c2d3e4f5a60");
constexpr EFI_GUID ProviderFile = MakeGuid("6a7c1f30-0d2e-4b3a-8f51-1c2d3e4f5a61");
constexpr EFI_GUID SelectorFile = MakeGuid("6a7c1f30-0d2e-4b3a-8f51-1c2d3e4f5a62");

// Joins the pieces of an expression in the order given, which is the order the evaluator meets
// them: operands first, then the operator, then END.
Bytes depexOf(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes &p : parts) {
    b.insert(b.end(), p.begin(), p.end());
  }
  return b;
}

// The store (TRUE), a provider (PUSH store, END) and the selector (PUSH store, PUSH platform
// information, AND, END), as the board layer's volume has them.
Bytes smallVolume() {
  // The order matters: the tests take the first file as the store and the second as the provider.
  // The store's file is 24 bytes of header and 146 of sections, 170 in all, so it runs from 0x60
  // to 0x10A and the provider starts at the next multiple of 8, 0x110.
  return volume(
      {peim(StoreFile, "SkuConfigStore", {EFI_DEP_TRUE, EFI_DEP_END}),
       peim(ProviderFile, "HarrowfieldBoardSettings", depexOf({depexPush(SkuConfigStorePpiGuid), {EFI_DEP_END}})),
       peim(SelectorFile, "SkuSelector",
            depexOf({depexPush(SkuConfigStorePpiGuid), depexPush(PlatformInfoGuid), {EFI_DEP_AND, EFI_DEP_END}}))});
}

// An empty vector may have a data pointer that is not null, so null is passed explicitly to make
// "no bytes" the same input on each platform.
EFI_STATUS open(FirmwareVolumeReader &r, const Bytes &v) {
  return r.Open(v.empty() ? nullptr : v.data(), static_cast<uint32_t>(v.size()));
}

TEST(VolumeReader, ReadsEveryFileWithItsNameDepexAndImage) {
  const Bytes v = smallVolume();
  FirmwareVolumeReader r;
  ASSERT_EQ(open(r, v), EFI_SUCCESS) << FvFaultText(r.Fault()) << " at " << r.FaultOffset();
  EXPECT_EQ(r.Length(), 0x1000u);
  EXPECT_EQ(r.ErasedByte(), 0xFF);
  ASSERT_TRUE(r.HasName());
  EXPECT_TRUE(GuidEqual(r.Name(), VolumeName));
  EXPECT_EQ(r.FirstFileOffset(), 0x60u);  // 0x48 header and block map, 20 bytes of extended header, aligned
  ASSERT_EQ(r.FileCount(), 3u);

  struct Expected {
    EFI_GUID name;
    const char *ui;
    Bytes depex;
  };
  const Expected expected[] = {
      {StoreFile, "SkuConfigStore", {EFI_DEP_TRUE, EFI_DEP_END}},
      {ProviderFile, "HarrowfieldBoardSettings", depexOf({depexPush(SkuConfigStorePpiGuid), {EFI_DEP_END}})},
      {SelectorFile, "SkuSelector",
       depexOf({depexPush(SkuConfigStorePpiGuid), depexPush(PlatformInfoGuid), {EFI_DEP_AND, EFI_DEP_END}})}};
  FvFileView f{};
  uint32_t index = 0, expectedOffset = 0x60;
  for (bool more = r.FirstFile(&f); more; more = r.NextFile(&f), ++index) {
    // Fatal, so that a reader returning too many files stops here and expected[index] is not read
    // past its three entries.
    ASSERT_LT(index, 3u);
    const Expected &e = expected[index];
    EXPECT_EQ(f.Offset, expectedOffset);
    EXPECT_TRUE(GuidEqual(f.Name, e.name)) << index;
    EXPECT_EQ(f.Type, EFI_FV_FILETYPE_PEIM);
    EXPECT_EQ(f.HeaderSize, 24u);
    // The size is read straight from the 24-bit field at byte 20 of the file header, so the reader
    // is checked against the bytes and not against itself.
    EXPECT_EQ(f.Size, get24(v, f.Offset + 20));
    char name[64];
    EXPECT_EQ(r.UiName(f, name, sizeof name), strlen(e.ui));
    EXPECT_STREQ(name, e.ui);
    const uint8_t *depex = nullptr;
    uint32_t depexSize = 0;
    ASSERT_TRUE(r.Depex(f, &depex, &depexSize));
    EXPECT_EQ(Bytes(depex, depex + depexSize), e.depex);
    // The view points into the caller's buffer and is no copy: 24 bytes of file header and 4 of
    // section header come before the data.
    EXPECT_EQ(depex, v.data() + f.Offset + 24 + 4);  // the first section's data
    FvSectionView image{};
    ASSERT_TRUE(r.ImageSection(f, &image));
    EXPECT_EQ(image.Type, EFI_SECTION_TE);
    EXPECT_EQ(Bytes(image.Data, image.Data + image.DataSize), teImage());
    std::vector<uint8_t> types;
    FvSectionView s{};
    for (bool m = r.FirstSection(f, &s); m; m = r.NextSection(f, &s)) {
      types.push_back(s.Type);
    }
    EXPECT_EQ(types, (std::vector<uint8_t>{EFI_SECTION_PEI_DEPEX, EFI_SECTION_TE, EFI_SECTION_USER_INTERFACE,
                                           EFI_SECTION_VERSION}));
    // The next file starts at the end of this one rounded up to 8: for the store, 0x60 + 170 =
    // 266, which becomes 272 (0x110). After the last file the same sum gives the start of the free
    // space, compared below the loop.
    expectedOffset = (f.Offset + f.Size + 7) & ~7u;
  }
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(r.FreeSpaceOffset(), expectedOffset);
}

TEST(VolumeReader, HandsOutNothingFromAVolumeItRefused) {
  Bytes v = smallVolume();
  // The first byte of the signature. The header checksum is left wrong too, since this test asks
  // just for the refusal; the damage table pins down the exact fault.
  v[0x28] = 'X';
  FirmwareVolumeReader r;
  ASSERT_EQ(open(r, v), EFI_INVALID_PARAMETER);
  FvFileView f{};
  EXPECT_FALSE(r.Valid());
  EXPECT_EQ(r.FileCount(), 0u);
  EXPECT_FALSE(r.FirstFile(&f));
  // The same reader is opened a second time: the fault must now be that of the new call, not the
  // signature fault left from the first.
  EXPECT_EQ(r.Open(nullptr, 0x1000), EFI_INVALID_PARAMETER);
  EXPECT_EQ(r.Fault(), FvFault::NoBuffer);
}

// Where things are in the valid volume, read from it: the cases below damage what they find.
struct Layout {
  struct File {
    uint32_t offset, size;
    std::vector<FvSectionView> sections;
    // Returns the first section of that type, as a reference into this Layout, which must
    // therefore outlive it.
    const FvSectionView &ofType(uint8_t type) const {
      for (const FvSectionView &s : sections) {
        if (s.Type == type) {
          return s;
        }
      }
      // Throwing makes a damage case fail loudly when the base volume lacks the section it wants
      // to damage, instead of damaging some other bytes.
      throw std::runtime_error("no such section");
    }
  };
  std::vector<File> files;
  uint32_t extHeader, freeSpace, length;
};
// Must be called before the damage, since a refused volume gives no files to walk. The copied
// section views still carry Data pointers into v; the damage cases use their offsets and sizes
// instead, which stay those of the valid volume whatever happens to v.
Layout layoutOf(const Bytes &v) {
  FirmwareVolumeReader r;
  if (open(r, v) != EFI_SUCCESS) {
    throw std::runtime_error("the base volume is not valid");
  }
  Layout l{{}, r.Header().ExtHeaderOffset, r.FreeSpaceOffset(), r.Length()};
  FvFileView f{};
  for (bool more = r.FirstFile(&f); more; more = r.NextFile(&f)) {
    Layout::File file{f.Offset, f.Size, {}};
    FvSectionView s{};
    for (bool m = r.FirstSection(f, &s); m; m = r.NextSection(f, &s)) {
      file.sections.push_back(s);
    }
    l.files.push_back(file);
  }
  return l;
}

// One row of the table: apply gets a fresh copy of the board volume and the layout it had while
// valid, and its return value is compared with the reader's FaultOffset. Each row should leave a
// single thing wrong, or the reader may stop at another fault first.
struct Damage {
  const char *name;
  // Damages the volume and returns the offset at which the reader must refuse it.
  std::function<uint32_t(Bytes &, const Layout &)> apply;
  FvFault fault;
};

// The store's file (DEPEX TRUE), the first provider's (PUSH store, END), the last file.
const Layout::File &store(const Layout &l) {
  return l.files.front();
}
// Uses at(), so a base volume with one file throws here instead of reading past the vector.
const Layout::File &provider(const Layout &l) {
  return l.files.at(1);
}
// The offset in the volume of the section's first data byte, for changing v where the view's Data
// pointer is const.
uint32_t dataOf(const FvSectionView &s) {
  return s.Offset + s.HeaderSize;
}
// A header field changed, the checksum made right again: only the field is wrong.
std::function<uint32_t(Bytes &, const Layout &)> headerField(std::function<void(Bytes &)> change,
                                                             std::function<uint32_t(const Bytes &)> faultAt) {
  // The closure copies both functions, as the temporaries passed to headerField are gone once the
  // table is built. faultAt runs after the change because some offsets depend on it: with a
  // 0x48-byte header, HeaderLengthPastTheBlockMap makes the length 0x50 and expects 0x50 - 16 =
  // 0x40, the entry that ended the map before and now stands ahead of the last place.
  return [=](Bytes &v, const Layout &) {
    change(v);
    fixVolumeHeader(v);
    return faultAt(v);
  };
}
std::function<uint32_t(const Bytes &)> at(uint32_t offset) {
  // For faults at a fixed place in the header; the volume passed in is ignored.
  return [=](const Bytes &) { return offset; };
}
// A file header byte changed, the file's header checksum made right again.
std::function<uint32_t(Bytes &, const Layout &)> fileField(uint32_t field,
                                                           std::function<void(Bytes &, uint32_t)> change,
                                                           uint32_t faultField) {
  // The byte changed and the byte blamed are given apart, both counted from the store's file
  // header. FileChecksumAttributeWithoutItsSum sets a bit in the attributes at 19, but it is the
  // checksum at 17 that no longer fits.
  return [=](Bytes &v, const Layout &l) {
    const uint32_t file = store(l).offset;
    change(v, file + field);
    // This sum leaves out bytes 17 and 23, the data checksum and the state, so for the state cases
    // it changes nothing. The state is stored inverted: 0xFC is ~0x03, header valid without data
    // valid, and 0xE8 is ~0x17, valid data that has also been marked deleted.
    fixFileHeader(v, file);
    return file + faultField;
  };
}

// The rows run from the volume header through the file headers to the sections and their contents.
// The expected offset is where the faulty field starts, which need not be the changed byte:
// Signature alters 0x29 but is reported at 0x28. The fixed header offsets, such as 0x38 for the
// first block map entry and 0x40 for its end, assume a volume with one block map entry.
const Damage damages[] = {
    {"Signature", headerField([](Bytes &v) { v[0x29] = 'f'; }, at(0x28)), FvFault::BadSignature},
    {"FileSystemGuid", headerField([](Bytes &v) { v[0x10] ^= 1; }, at(0x10)), FvFault::UnknownFileSystem},
    {"Revision", headerField([](Bytes &v) { v[0x37] = 1; }, at(0x37)), FvFault::BadRevision},
    {"FvLengthBeyondTheBytes",
     headerField([](Bytes &v) { put32(v, 0x20, get32(v, 0x20) + 0x1000); },
                 [](const Bytes &v) { return static_cast<uint32_t>(v.size()); }),
     FvFault::VolumeTruncated},
    {"FvLengthBelowTheHeader", headerField([](Bytes &v) { put32(v, 0x20, 0x40); }, at(0x20)), FvFault::LengthInvalid},
    {"FvLengthBeyond4GiB", headerField([](Bytes &v) { v[0x24] = 1; }, at(0x20)), FvFault::LengthInvalid},
    {"FvLengthShorterThanTheBlocks", headerField([](Bytes &v) { put32(v, 0x20, get32(v, 0x20) - 8); }, at(0x38)),
     FvFault::BlockMapMismatch},
    {"HeaderLengthOdd", headerField([](Bytes &v) { v[0x30] |= 1; }, at(0x30)), FvFault::HeaderLengthInvalid},
    {"HeaderLengthWithoutBlockMap", headerField([](Bytes &v) { put16(v, 0x30, 0x40); }, at(0x30)),
     FvFault::HeaderLengthInvalid},
    {"HeaderLengthPastTheBlockMap",
     headerField([](Bytes &v) { put16(v, 0x30, (v[0x30] | v[0x31] << 8) + 8); },
                 [](const Bytes &v) { return static_cast<uint32_t>((v[0x30] | v[0x31] << 8) - 16); }),
     FvFault::BlockMapInvalid},
    {"HeaderChecksum", [](Bytes &v, const Layout &) { return v[0x32] ^= 0x10, 0x32u; }, FvFault::BadHeaderChecksum},
    {"BlockCountZero", headerField([](Bytes &v) { put32(v, 0x38, 0); }, at(0x38)), FvFault::BlockMapInvalid},
    {"BlockLengthDoubled", headerField([](Bytes &v) { put32(v, 0x3C, get32(v, 0x3C) * 2); }, at(0x38)),
     FvFault::BlockMapMismatch},
    {"BlockMapWithoutEnd", headerField([](Bytes &v) { put32(v, 0x40, 1); }, at(0x40)), FvFault::BlockMapInvalid},
    {"ExtHeaderOffsetMisaligned", headerField([](Bytes &v) { v[0x34] += 2; }, at(0x34)), FvFault::ExtHeaderInvalid},
    {"ExtHeaderOffsetInsideTheHeader", headerField([](Bytes &v) { put16(v, 0x34, 0x20); }, at(0x34)),
     FvFault::ExtHeaderInvalid},
    {"ExtHeaderSizeTooSmall", [](Bytes &v, const Layout &l) { return put32(v, l.extHeader + 16, 4), l.extHeader + 16; },
     FvFault::ExtHeaderInvalid},
    {"ErasePolarityCleared",
     [](Bytes &v, const Layout &l) {
       v[0x2D] &= ~0x08;  // the states, stored inverted, now read as header and data invalid
       // The attributes are under the volume header's checksum; without this the reader would
       // report BadHeaderChecksum and not get as far as the files.
       fixVolumeHeader(v);
       return store(l).offset + 23;
     },
     FvFault::FileStateInvalid},
    {"FileHeaderChecksum", [](Bytes &v, const Layout &l) { return v[store(l).offset + 16] += 1, store(l).offset + 16; },
     FvFault::FileHeaderChecksum},
    {"FileChecksum", [](Bytes &v, const Layout &l) { return v[store(l).offset + 17] = 0, store(l).offset + 17; },
     FvFault::FileChecksum},
    {"FileChecksumAttributeWithoutItsSum",
     fileField(
         19, [](Bytes &v, uint32_t a) { v[a] |= FFS_ATTRIB_CHECKSUM; }, 17),
     FvFault::FileChecksum},
    {"FileStateDataNotValid",
     fileField(
         23, [](Bytes &v, uint32_t a) { v[a] = 0xFC; }, 23),
     FvFault::FileStateInvalid},
    {"FileStateDeleted",
     fileField(
         23, [](Bytes &v, uint32_t a) { v[a] = 0xE8; }, 23),
     FvFault::FileStateInvalid},
    {"FileTypeZero",
     fileField(
         18, [](Bytes &v, uint32_t a) { v[a] = 0; }, 18),
     FvFault::FileTypeInvalid},
    {"FileAttributeReserved",
     fileField(
         19, [](Bytes &v, uint32_t a) { v[a] |= 0x80; }, 19),
     FvFault::FileAttributesInvalid},
    {"LargeFileInAnFfs2Volume",
     fileField(
         19, [](Bytes &v, uint32_t a) { v[a] |= FFS_ATTRIB_LARGE_FILE; }, 19),
     FvFault::FileAttributesInvalid},
    {"FileAlignmentNotMet",
     fileField(
         19, [](Bytes &v, uint32_t a) { v[a] |= 0x38; }, 19),
     FvFault::FileMisaligned},
    {"FileSizeBelowItsHeader",
     fileField(
         20, [](Bytes &v, uint32_t a) { put24(v, a, 16); }, 20),
     FvFault::FileSizeInvalid},
    {"LastFileBeyondTheVolume",
     [](Bytes &v, const Layout &l) {
       const uint32_t last = l.files.back().offset;
       // Makes the file end 8 bytes past the volume: with the file at 0x200 in a volume of 0x1000,
       // the size becomes 0xE08 and the end 0x1008.
       put24(v, last + 20, l.length - last + 8);
       fixFileHeader(v, last);
       return last + 20;
     },
     FvFault::FileBeyondVolume},
    {"FilesOverlap",
     fileField(
         20, [](Bytes &v, uint32_t a) { put24(v, a, get24(v, a) + 8); }, 20),
     FvFault::FileOverlap},
    {"FileNameTwice",
     [](Bytes &v, const Layout &l) {
       // Copies the 16-byte GUID at the start of the header. The name is under the header
       // checksum, so the provider's sum has to be made right again.
       std::memcpy(&v[provider(l).offset], &v[store(l).offset], 16);
       fixFileHeader(v, provider(l).offset);
       // The later of the two files is the one refused, at the start of its header, where the name
       // is.
       return provider(l).offset;
     },
     FvFault::FileNameTwice},
    {"FreeSpaceNotErased", [](Bytes &v, const Layout &l) { return v[l.length - 1] = 0, l.length - 1; },
     FvFault::FreeSpaceNotErased},
    {"CutAtAFileBoundary",
     [](Bytes &v, const Layout &l) {
       // The cut leaves whole files behind and the header still states the old length, so the
       // mismatch between that length and the bytes given is what must be noticed, at the end of
       // the bytes.
       v.resize(provider(l).offset);
       return provider(l).offset;
     },
     FvFault::VolumeTruncated},
    {"CutAtASectionBoundary",
     [](Bytes &v, const Layout &l) {
       // The section after the DEPEX: this cut falls inside the provider's file, yet the length is
       // still what is reported, before any file is looked at.
       const uint32_t cut = provider(l).sections.at(1).Offset;
       v.resize(cut);
       return cut;
     },
     FvFault::VolumeTruncated},
    {"CutAtASectionBoundaryWithTheLengthMadeToMatch",
     [](Bytes &v, const Layout &l) {
       const uint32_t cut = provider(l).sections.at(1).Offset;
       v.resize(cut);
       // Length and block map are made to agree with the cut so that the header passes. Sections
       // start at multiples of 4, so blocks of 4 bytes divide it exactly: a cut at 0x140 gives
       // 0x50 blocks. What remains wrong is the provider's size, which now reaches past the
       // volume.
       put32(v, 0x20, cut);
       put32(v, 0x38, cut / 4);
       put32(v, 0x3C, 4);
       fixVolumeHeader(v);
       return provider(l).offset + 20;
     },
     FvFault::FileBeyondVolume},
    {"SectionBeyondItsFile",
     [](Bytes &v, const Layout &l) {
       const FvSectionView &s = provider(l).sections.back();
       // Section bytes lie outside the 24 bytes under the file header's checksum, so neither this
       // case nor the section cases after it correct a sum.
       put24(v, s.Offset, s.Size + 4);
       return s.Offset;
     },
     FvFault::SectionBeyondFile},
    {"SectionSizeBelowItsHeader",
     [](Bytes &v, const Layout &l) {
       const FvSectionView &s = provider(l).sections.back();
       // Less than the 4-byte section header itself; a walk that trusted such a size would not get
       // past the header.
       put24(v, s.Offset, 2);
       return s.Offset;
     },
     FvFault::SectionTooShort},
    {"SectionTypeUnknown",
     [](Bytes &v, const Layout &l) {
       const FvSectionView &s = provider(l).ofType(EFI_SECTION_USER_INTERFACE);
       // The type is the fourth byte of the section header, after the 24-bit size.
       v[s.Offset + 3] = 0x1A;
       return s.Offset + 3;
     },
     FvFault::SectionTypeUnknown},
    {"SecondDepexSection",
     [](Bytes &v, const Layout &l) {
       const FvSectionView &s = provider(l).ofType(EFI_SECTION_USER_INTERFACE);
       // The section still holds the UI name's text, which is no valid expression, so the second
       // DEPEX must be refused for being there at all before its contents are checked. The offset
       // is the section's start, not its type byte as in the case above.
       v[s.Offset + 3] = EFI_SECTION_PEI_DEPEX;
       return s.Offset;
     },
     FvFault::SectionTwice},
    {"PeimWithoutImage",
     [](Bytes &v, const Layout &l) {
       // Retyping the image as RAW keeps the section list itself valid. The fault is placed at the
       // file's type byte, since it is the PEIM type that demands an image.
       v[provider(l).ofType(EFI_SECTION_TE).Offset + 3] = EFI_SECTION_RAW;
       return provider(l).offset + 18;
     },
     FvFault::PeimWithoutImage},
    {"TeSignature",
     [](Bytes &v, const Layout &l) {
       const uint32_t data = dataOf(provider(l).ofType(EFI_SECTION_TE));
       // Turns the V of the TE signature "VZ" into W.
       v[data] = 'W';
       return data;
     },
     FvFault::ImageHeaderInvalid},
    {"UiNameWithoutNul",
     [](Bytes &v, const Layout &l) {
       const FvSectionView &s = provider(l).ofType(EFI_SECTION_USER_INTERFACE);
       // The last two bytes are the closing NUL character; its low byte becomes 'x', so the text
       // runs to the end of the section without a terminator.
       v[s.Offset + s.Size - 2] = 'x';
       return s.Offset;
     },
     FvFault::UiNameInvalid},
    {"DepexWithoutEnd",
     [](Bytes &v, const Layout &l) {
       const FvSectionView &s = provider(l).ofType(EFI_SECTION_PEI_DEPEX);
       // The expression is PUSH, 16 GUID bytes and END, 18 bytes in a section of 22. With the END
       // replaced by TRUE the opcodes run out, and the fault lies one past the last byte, at the
       // section's offset + 22.
       v[s.Offset + s.Size - 1] = EFI_DEP_TRUE;
       return s.Offset + s.Size;
     },
     FvFault::DepexNoEnd},
    {"DepexPushCutShort",
     [](Bytes &v, const Layout &l) {
       const FvSectionView &s = provider(l).ofType(EFI_SECTION_PEI_DEPEX);
       // The size falls from 22 to 18, leaving 14 data bytes: the PUSH opcode and 13 of its 16
       // GUID bytes. The fault is at the opcode, not where the bytes end. The next section would
       // now also be sought 4 bytes too early, so the DEPEX has to be refused before the walk goes
       // on.
       put24(v, s.Offset, s.Size - 4);
       return dataOf(s);
     },
     FvFault::DepexPushCutShort},
    {"DepexOpcodeNotPei",
     [](Bytes &v, const Layout &l) {
       const FvSectionView &s = provider(l).ofType(EFI_SECTION_PEI_DEPEX);
       v[s.Offset + s.Size - 1] = 0x09;  // SOR
       return s.Offset + s.Size - 1;
     },
     FvFault::DepexOpcodeUnknown},
    {"DepexEndWithoutAValue",
     [](Bytes &v, const Layout &l) {
       const uint32_t data = dataOf(store(l).ofType(EFI_SECTION_PEI_DEPEX));
       // TRUE, END becomes END, END: the first END finds an empty stack, and that is reported
       // rather than the byte after it.
       v[data] = EFI_DEP_END;
       return data;
     },
     FvFault::DepexNotOneValue},
    {"DepexAndWithoutOperands",
     [](Bytes &v, const Layout &l) {
       const uint32_t data = dataOf(store(l).ofType(EFI_SECTION_PEI_DEPEX));
       // AND needs two values and the stack is empty, so it is refused at the operator itself.
       v[data] = EFI_DEP_AND;
       return data;
     },
     FvFault::DepexStackUnderflow},
    {"DepexBytesAfterEnd",
     [](Bytes &v, const Layout &l) {
       const uint32_t data = dataOf(provider(l).ofType(EFI_SECTION_PEI_DEPEX));
       // TRUE, END is a complete expression of two bytes; the other 16 of the original 18 are left
       // over, and the first of them, at data + 2, is the fault.
       v[data] = EFI_DEP_TRUE;
       v[data + 1] = EFI_DEP_END;
       return data + 2;
     },
     FvFault::DepexBytesAfterEnd},
};

// The build's volume: the store first (DEPEX TRUE), then the providers (PUSH store, END).
Bytes boardVolume() {
  // A missing file gives an empty result, which then fails at the first open or makes layoutOf
  // throw.
  std::ifstream file(PEI_VOLUME_PATH, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(VolumeReader, ReadsTheBuildsVolumeWithEveryModuleAsAPeimOfItsName) {
  const Bytes v = boardVolume();
  FirmwareVolumeReader r;
  ASSERT_EQ(open(r, v), EFI_SUCCESS) << FvFaultText(r.Fault()) << " at " << r.FaultOffset();
  const Layout l = layoutOf(v);
  ASSERT_EQ(l.files.size(), FirmwareVolumeCount());
  FvFileView f{};
  uint32_t index = 0;
  for (bool more = r.FirstFile(&f); more; more = r.NextFile(&f), ++index) {
    char name[64];
    r.UiName(f, name, sizeof name);
    EXPECT_EQ(f.Type, EFI_FV_FILETYPE_PEIM) << name;
    FvSectionView image{};
    EXPECT_TRUE(r.ImageSection(f, &image)) << name;
    // Compares two conditions, so it fails both when the first file is not the store and when a
    // later file carries its name.
    EXPECT_EQ(std::string(name) == "SkuConfigStore", index == 0) << name;
    // With nothing installed just the first file may run; with the store's PPI alone, checked
    // next, each file may. Together they show that the store unlocks the rest whatever order those
    // are in.
    EXPECT_EQ(r.DepexHolds(f, [](const EFI_GUID &) { return false; }), index == 0) << name;
    EXPECT_TRUE(r.DepexHolds(f, [](const EFI_GUID &g) { return GuidEqual(g, SkuConfigStorePpiGuid); })) << name;
  }
}

// gtest prints a parameter byte by byte otherwise, padding and unused string bytes included.
void PrintTo(const Damage &c, std::ostream *out) {
  *out << c.name;
}

class DamagedVolume : public ::testing::TestWithParam<Damage> {};

// Each case reads the built volume anew, so no damage carries over. The layout is taken while the
// volume is still valid, and the refusal is asserted first because fault and offset mean nothing
// for a volume that was accepted.
TEST_P(DamagedVolume, IsRefusedWithItsFaultAndOffset) {
  Bytes v = boardVolume();
  const Layout layout = layoutOf(v);
  const uint32_t offset = GetParam().apply(v, layout);
  FirmwareVolumeReader r;
  ASSERT_EQ(open(r, v), EFI_INVALID_PARAMETER);
  EXPECT_EQ(r.Fault(), GetParam().fault) << FvFaultText(r.Fault());
  EXPECT_EQ(r.FaultOffset(), offset) << std::hex << "0x" << r.FaultOffset() << " instead of 0x" << offset;
  EXPECT_FALSE(r.Valid());
  if (GetParam().fault == FvFault::FileOverlap) {
    // An overlap concerns two files: the offset above is the size field of the store, made 8 bytes
    // longer, and FaultOther must be the file it now runs into.
    EXPECT_EQ(r.FaultOther(), provider(layout).offset);
  }
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits or underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(EachField, DamagedVolume, ::testing::ValuesIn(damages),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(VolumeReader, NamesTheFileOfAFileFault) {
  Bytes v = smallVolume();
  const Layout l = layoutOf(v);
  // Byte 17 is outside the header sum, so this is a data checksum fault and no other. FaultFile
  // must give the start of the file's header, not the byte at fault.
  v[provider(l).offset + 17] = 0;
  FirmwareVolumeReader r;
  ASSERT_EQ(open(r, v), EFI_INVALID_PARAMETER);
  EXPECT_EQ(r.FaultFile(), provider(l).offset);
}

// A file without DEPEX is dispatched as if TRUE; the others by their expression.
// The names are checked through a sorted index of at most FvMaxFiles files: every earlier name is
// still found, the file beyond the limit is refused at its offset, and pad files do not count.
TEST(VolumeReader, ChecksEveryNameOnceUpToItsLimitOfFiles) {
  // File n's name: its number scrambled, so that the names come out of order and the index is
  // sorted for real.
  auto nameOf = [](uint32_t n) {
    EFI_GUID name = MakeGuid("00000000-0000-4000-8000-000000000000");
    // The multiplier is odd, so different numbers below 2^32 give different names. The product
    // wraps: 1 gives 0x9E3779B1 and 2 gives 0x3C6EF362, which sorts before it.
    name.Data1 = n * 0x9E3779B1u;
    return name;
  };
  struct Case {
    const char *name;
    uint32_t files, pads;
    int64_t sameAs;  // the last file takes the name of this one (-1: none)
    FvFault fault;
  };
  const Case cases[] = {
      {"AtTheLimit", FvMaxFiles, 0, -1, FvFault::None},
      {"OneBeyondTheLimit", FvMaxFiles + 1, 0, -1, FvFault::TooManyFiles},
      {"PadFilesBeyondTheLimit", FvMaxFiles, 64, -1, FvFault::None},
      {"LastNamedAsTheFirst", FvMaxFiles, 0, 0, FvFault::FileNameTwice},
      {"LastNamedAsTheMiddle", FvMaxFiles, 0, FvMaxFiles / 2, FvFault::FileNameTwice},
  };
  for (const Case &c : cases) {
    std::vector<FileSpec> files;
    for (uint32_t i = 0; i < c.pads; ++i) {
      // The pad files all have the zero GUID, so the case passes only if their names are not
      // compared with each other.
      files.push_back({{}, EFI_FV_FILETYPE_FFS_PAD, {}, 0});
    }
    for (uint32_t i = 0; i < c.files; ++i) {
      // The last file alone takes an earlier name. LastNamedAsTheMiddle copies one from halfway,
      // so a search that looked just at the ends of the sorted index would miss it.
      const bool copied = c.sameAs >= 0 && i + 1 == c.files;
      files.push_back({nameOf(copied ? static_cast<uint32_t>(c.sameAs) : i), EFI_FV_FILETYPE_RAW, {}, 0});
    }
    const Bytes v = volume(files);
    FirmwareVolumeReader r;
    const EFI_STATUS status = open(r, v);
    EXPECT_EQ(r.Fault(), c.fault) << c.name << ": " << FvFaultText(r.Fault());
    if (c.fault == FvFault::None) {
      EXPECT_EQ(status, EFI_SUCCESS) << c.name;
      // Pad files are left out of the limit but not out of FileCount.
      EXPECT_EQ(r.FileCount(), c.files + c.pads) << c.name;
    } else {
      // With no sections a file is its 24-byte header, a multiple of 8, so there are no gaps. One
      // file beyond the limit puts the refused one at 0x60 + FvMaxFiles * 24. Both kinds of fault
      // are reported at the header's start.
      const uint32_t last = 0x60 + (c.pads + c.files - 1) * 24;  // every file 24 bytes, from 0x60
      EXPECT_EQ(r.FaultOffset(), last) << c.name;
    }
  }
}

TEST(VolumeReader, DepexHoldsForAFileWithoutDepexAndByTheExpressionOtherwise) {
  // For an empty expression peim() adds no DEPEX section at all, which differs from a section with
  // an empty expression: that one evaluates to false, as EmptyIsFalse shows.
  const Bytes v = volume({peim(StoreFile, "NoDepex", {}),
                          peim(ProviderFile, "Provider", depexOf({depexPush(SkuConfigStorePpiGuid), {EFI_DEP_END}}))});
  FirmwareVolumeReader r;
  ASSERT_EQ(open(r, v), EFI_SUCCESS) << FvFaultText(r.Fault());
  FvFileView f{};
  ASSERT_TRUE(r.FirstFile(&f));
  const uint8_t *bytes = nullptr;
  uint32_t size = 0;
  // Depex finds nothing to hand out, yet DepexHolds below is true even with no PPI installed.
  EXPECT_FALSE(r.Depex(f, &bytes, &size));
  EXPECT_TRUE(r.DepexHolds(f, [](const EFI_GUID &) { return false; }));
  ASSERT_TRUE(r.NextFile(&f));
  EXPECT_FALSE(r.DepexHolds(f, [](const EFI_GUID &) { return false; }));
  EXPECT_TRUE(r.DepexHolds(f, [](const EFI_GUID &g) { return GuidEqual(g, SkuConfigStorePpiGuid); }));
  EXPECT_FALSE(r.NextFile(&f));
}

struct DepexCase {
  const char *name;
  Bytes expression;
  bool withStore, withPlatformInfo;  // which PPIs are installed
  bool expected;
};
// By name: gtest would print the bytes of the struct, padding included (valgrind finds those unset).
void PrintTo(const DepexCase &c, std::ostream *os) {
  *os << c.name;
}
// Defined before depexCases on purpose: objects of one source file are initialized in order of
// definition, and the table copies these bytes.
const Bytes pushStore = depexPush(SkuConfigStorePpiGuid), pushInfo = depexPush(PlatformInfoGuid);
// Nested, with the store installed and the platform information not, goes: true, false; FALSE
// makes it true, false, false; OR leaves true, false; NOT gives true, true; AND gives true.
// FalseBelowTrue would pass as true if AND looked just at the top value. MalformedIsFalse pushes a
// true value but has no END, so the missing END must decide.
const DepexCase depexCases[] = {
    {"True", {EFI_DEP_TRUE, EFI_DEP_END}, false, false, true},
    {"False", {EFI_DEP_FALSE, EFI_DEP_END}, true, true, false},
    {"PushInstalled", depexOf({pushStore, {EFI_DEP_END}}), true, false, true},
    {"PushNotInstalled", depexOf({pushStore, {EFI_DEP_END}}), false, true, false},
    {"AndOfBoth", depexOf({pushStore, pushInfo, {EFI_DEP_AND, EFI_DEP_END}}), true, true, true},
    {"AndOfOne", depexOf({pushStore, pushInfo, {EFI_DEP_AND, EFI_DEP_END}}), true, false, false},
    {"OrOfOne", depexOf({pushStore, pushInfo, {EFI_DEP_OR, EFI_DEP_END}}), false, true, true},
    {"OrOfNone", depexOf({pushStore, pushInfo, {EFI_DEP_OR, EFI_DEP_END}}), false, false, false},
    {"NotInstalled", depexOf({pushInfo, {EFI_DEP_NOT, EFI_DEP_END}}), true, false, true},
    {"NotOfInstalled", depexOf({pushInfo, {EFI_DEP_NOT, EFI_DEP_END}}), true, true, false},
    // store AND NOT (info OR FALSE): the operand order matters for AND of a deeper stack
    {"Nested", depexOf({pushStore, pushInfo, {EFI_DEP_FALSE, EFI_DEP_OR, EFI_DEP_NOT, EFI_DEP_AND, EFI_DEP_END}}), true,
     false, true},
    {"NestedFalse", depexOf({pushStore, pushInfo, {EFI_DEP_FALSE, EFI_DEP_OR, EFI_DEP_NOT, EFI_DEP_AND, EFI_DEP_END}}),
     true, true, false},
    {"FalseBelowTrue", {EFI_DEP_FALSE, EFI_DEP_TRUE, EFI_DEP_AND, EFI_DEP_END}, true, true, false},
    {"MalformedIsFalse", depexOf({pushStore}), true, true, false},
    {"TwoValuesIsFalse", {EFI_DEP_TRUE, EFI_DEP_TRUE, EFI_DEP_END}, true, true, false},
    {"EmptyIsFalse", {}, true, true, false},
};

class DepexEvaluation : public ::testing::TestWithParam<DepexCase> {};

TEST_P(DepexEvaluation, GivesTheExpressionsValue) {
  const DepexCase &c = GetParam();
  auto installed = [&](const EFI_GUID &g) {
    return (c.withStore && GuidEqual(g, SkuConfigStorePpiGuid)) ||
           (c.withPlatformInfo && GuidEqual(g, PlatformInfoGuid));
  };
  // The evaluator is called without CheckDepex before it, so it has to cope with malformed input
  // by itself, including null with size 0.
  EXPECT_EQ(EvaluateDepex(c.expression.empty() ? nullptr : c.expression.data(),
                          static_cast<uint32_t>(c.expression.size()), installed),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DepexEvaluation, ::testing::ValuesIn(depexCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DepexCheck, RefusesAnExpressionDeeperThanTheEvaluatorHolds) {
  Bytes deep(DepexMaxDepth, EFI_DEP_TRUE);
  Bytes ok = deep;
  // Each AND takes two values and leaves one, so n values need n - 1 of them: three TRUE and two
  // AND go 3, 2, 1. The stack is full once but never over, and one value is left for END.
  ok.insert(ok.end(), DepexMaxDepth - 1, EFI_DEP_AND);
  ok.push_back(EFI_DEP_END);
  EXPECT_EQ(CheckDepex(ok.data(), static_cast<uint32_t>(ok.size())).Fault, FvFault::None);
  EXPECT_TRUE(EvaluateDepex(ok.data(), static_cast<uint32_t>(ok.size()), [](const EFI_GUID &) { return false; }));
  // One value more than the stack holds. There is no END either, so the depth must be reported
  // before the missing END.
  deep.push_back(EFI_DEP_TRUE);
  const DepexCheck c = CheckDepex(deep.data(), static_cast<uint32_t>(deep.size()));
  EXPECT_EQ(c.Fault, FvFault::DepexTooDeep);
  // Offsets in the expression count from 0 and TRUE is one byte, so the opcode one beyond the
  // limit is at DepexMaxDepth.
  EXPECT_EQ(c.At, DepexMaxDepth);
}

}  // namespace

// A GUID-defined section's header, and the section list it encapsulates, read from bytes.
TEST(GuidedSection, GivesItsGuidDataOffsetAndTheSectionsItHolds) {
  constexpr EFI_GUID Processing = MakeGuid("9a1f3c55-0d2e-4b7a-8c61-2e5f4d3b1a09");
  const Bytes raw = section(EFI_SECTION_RAW, {1, 2, 3, 4, 5});  // 9 bytes: the next is 4-aligned
  Bytes payload = raw;
  payload.resize(12, 0);
  const Bytes name = section(EFI_SECTION_USER_INTERFACE, ucs2("In"));
  payload.insert(payload.end(), name.begin(), name.end());
  // Builds 4 bytes of section header, 16 of GUID, 2 of data offset and 2 of attributes, 24 in all,
  // then 4 filler bytes, so the payload starts at 28. The parameter changes just the stated
  // offset; the payload stays where it is.
  auto guided = [&](uint16_t dataOffset) {
    Bytes fields;
    append(fields, &Processing, sizeof Processing);
    fields.insert(fields.end(), {static_cast<uint8_t>(dataOffset), static_cast<uint8_t>(dataOffset >> 8), 0x01, 0x00});
    fields.resize(fields.size() + 4, 0xEE);  // bytes between the header and the data
    fields.insert(fields.end(), payload.begin(), payload.end());
    return section(EFI_SECTION_GUID_DEFINED, fields);
  };

  const Bytes good = guided(28);
  FvSectionView s{};
  ASSERT_TRUE(SectionInList(good.data(), static_cast<uint32_t>(good.size()), 0, &s));
  EXPECT_EQ(s.Size, good.size());
  FvGuidedSectionView g{};
  ASSERT_TRUE(ReadGuidedSection(s, &g));
  EXPECT_TRUE(GuidEqual(g.Guid, Processing));
  EXPECT_EQ(g.DataOffset, 28u);
  EXPECT_EQ(g.Attributes, 1u);
  ASSERT_EQ(g.DataSize, payload.size());
  // The data offset counts from the start of the section, not from the end of its header, and the
  // view points into the original bytes.
  EXPECT_EQ(g.Data, good.data() + 28);

  FvSectionView inner{};
  ASSERT_TRUE(SectionInList(g.Data, g.DataSize, 0, &inner));
  EXPECT_EQ(inner.Type, EFI_SECTION_RAW);
  EXPECT_EQ(inner.DataSize, 5u);
  // Offsets are relative to the list passed in. The RAW section ends at 0 + 9, rounded up to 12.
  // Using inner as both source and result works because the offset is computed before the call.
  ASSERT_TRUE(SectionInList(g.Data, g.DataSize, fv_detail::AlignUp(inner.Offset + inner.Size, 4), &inner));
  EXPECT_EQ(inner.Offset, 12u);
  EXPECT_EQ(inner.Type, EFI_SECTION_USER_INTERFACE);
  // The second section ends at 12 + 10 = 22, the size of the payload: the end of the list gives
  // false, which is how a walk stops.
  EXPECT_FALSE(SectionInList(g.Data, g.DataSize, inner.Offset + inner.Size, &inner));

  // A data offset inside the header or beyond the section, another type, a size beyond the list.
  for (uint16_t offset : {uint16_t{23}, static_cast<uint16_t>(good.size() + 1)}) {
    const Bytes bad = guided(offset);
    // The section's size is right, so it is still found in the list; the refusal has to come from
    // ReadGuidedSection. The offsets tried are 23, one short of the 24-byte header, and 51, one
    // past the section's 50 bytes.
    ASSERT_TRUE(SectionInList(bad.data(), static_cast<uint32_t>(bad.size()), 0, &s));
    EXPECT_FALSE(ReadGuidedSection(s, &g)) << offset;
  }
  ASSERT_TRUE(SectionInList(raw.data(), static_cast<uint32_t>(raw.size()), 0, &s));
  EXPECT_FALSE(ReadGuidedSection(s, &g));
  // The list is given as 8 bytes while the section in it states 9, so it must not be handed out.
  EXPECT_FALSE(SectionInList(raw.data(), static_cast<uint32_t>(raw.size() - 1), 0, &s));
}
