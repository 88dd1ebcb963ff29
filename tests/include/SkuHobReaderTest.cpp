// The consumer kit's validating reader on well-formed and damaged HOB bytes, its HOB-list walk and
// its block reading; and the C++ face over it, which must answer exactly as the kit does.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "BoardSettingsBlocks.h"
#include "Guids.h"
#include "SkuHobReader.h"
#include "tests/support/DamagedSkuHobs.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::SkuHobDamage;
using testing_support::skuHobDamages;
using testing_support::wellFormedSkuHob;

// An empty vector goes over as a null pointer with length 0, because data() of an empty vector may
// or may not be null. The zero-length truncation below so puts the same question to the kit on
// each run.
BCP_STATUS openKit(BCP_SKU_HOB_READER &r, const Bytes &b) {
  return BcpSkuHobOpen(&r, b.empty() ? nullptr : b.data(), static_cast<uint32_t>(b.size()));
}

// The image holds two blocks: entry 0 with 3 bytes at offset 140, and entry 1 with 5 bytes at 143,
// which is 140 + 3. Offsets count from byte 24 of the HOB, so the data of entry 1 begins at byte
// 167 of the buffer.
TEST(SkuHobKit, EnumeratesAWellFormedImage) {
  const Bytes b = wellFormedSkuHob();
  BCP_SKU_HOB_READER r;
  ASSERT_EQ(openKit(r, b), BCP_SUCCESS);
  EXPECT_EQ(r.Valid, 1);
  EXPECT_EQ(r.HobLength, b.size());
  EXPECT_EQ(r.Header.SkuId, 0x30u);
  EXPECT_EQ(std::string(r.Header.Name), "Harrowfield");
  EXPECT_STREQ(BcpSkuHobLabel(&r.HobName), "CurrentSkuHob");
  ASSERT_EQ(BcpSkuHobEntryCount(&r), 2u);
  BCP_SKU_HOB_ENTRY_VIEW e;
  ASSERT_EQ(BcpSkuHobGetEntry(&r, 1, &e), BCP_SUCCESS);
  EXPECT_EQ(e.Index, 1u);
  EXPECT_TRUE(BcpGuidEqual(&e.DataGuid, &BcpGpioInitBlockGuid));
  EXPECT_EQ(e.DataOffset, 143u);
  EXPECT_EQ(Bytes(e.Data, e.Data + e.Size), (Bytes{0xB3, 0xB4, 0xB5, 0xB6, 0xB7}));
  // Indexes run from 0 to the count less one; with two entries, 2 is the first index refused.
  EXPECT_EQ(BcpSkuHobGetEntry(&r, 2, &e), BCP_NOT_FOUND);
  ASSERT_EQ(BcpSkuHobFindEntry(&r, &BcpPcdHookBlockGuid, &e), BCP_SUCCESS);
  EXPECT_EQ(e.Index, 0u);
  // The read below still uses e after this failed find, so its expected status needs e to go on
  // describing one of the two blocks, 3 or 5 bytes long.
  EXPECT_EQ(BcpSkuHobFindEntry(&r, &BcpLinkConfigBlockGuid, &e), BCP_NOT_FOUND);
  // Neither block has its layout's size: the kit says so rather than reading past them.
  BCP_BLOCK block;
  EXPECT_EQ(BcpSkuHobReadBlock(&e, &block), BCP_BAD_BUFFER_SIZE);
}

class SkuHobKitDamage : public ::testing::TestWithParam<SkuHobDamage> {};

// Each case damages a fresh copy of the good image, so the fault, offset and entry compared here
// come from that one damage. The case states all three, and a reader that refuses for another
// reason fails the test.
TEST_P(SkuHobKitDamage, NamesWhatIsWrongAndWhere) {
  Bytes b = wellFormedSkuHob();
  GetParam().damage(b);
  BCP_SKU_HOB_READER r;
  EXPECT_EQ(openKit(r, b), BCP_INVALID_PARAMETER);
  EXPECT_EQ(r.Fault, GetParam().fault) << BcpSkuHobReason(&r);
  EXPECT_EQ(r.FaultOffset, GetParam().offset);
  // The faults that concern an entry form one unbroken range of the enum. A new entry fault has to
  // be placed between these two bounds, or this comparison no longer agrees with the kit's own
  // answer.
  EXPECT_EQ(BcpSkuHobFaultNamesEntry(r.Fault) != 0, GetParam().fault >= BCP_SKU_HOB_FAULT_ENTRY_BAD_SIGNATURE &&
                                                        GetParam().fault <= BCP_SKU_HOB_FAULT_BLOCK_MISPLACED);
  EXPECT_EQ(r.FaultEntry, GetParam().entry);
  EXPECT_EQ(r.Valid, 0);
  // A refused reader acts as an empty one: the count is 0 and even index 0 is not found, so a
  // caller that overlooks the status gets no block from damaged bytes.
  EXPECT_EQ(BcpSkuHobEntryCount(&r), 0u);
  BCP_SKU_HOB_ENTRY_VIEW e;
  EXPECT_EQ(BcpSkuHobGetEntry(&r, 0, &e), BCP_NOT_FOUND);
}

// The C++ face hands out the kit's answer: status, fault, offset, entry and reason text.
TEST_P(SkuHobKitDamage, TheCxxReaderAnswersAsTheKit) {
  Bytes b = wellFormedSkuHob();
  GetParam().damage(b);
  SkuHobReader r;
  EXPECT_EQ(r.Open(b.data(), static_cast<uint32_t>(b.size())), EFI_INVALID_PARAMETER);
  // The two enums are separate types, compared by number, so both must list their faults in the
  // same order. The text check below then holds both sides to the same wording for each number.
  EXPECT_EQ(static_cast<uint32_t>(r.Fault()), static_cast<uint32_t>(GetParam().fault));
  EXPECT_EQ(r.FaultOffset(), GetParam().offset);
  EXPECT_EQ(r.FaultEntry(), GetParam().entry);
  EXPECT_STREQ(SkuHobFaultText(r.Fault()), BcpSkuHobFaultText(GetParam().fault));
  EXPECT_FALSE(r.Valid());
  SkuHobEntryView e{};
  EXPECT_EQ(r.GetEntry(0, &e), EFI_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Cases, SkuHobKitDamage, ::testing::ValuesIn(skuHobDamages()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SkuHobKit, TheCxxReaderHandsOutTheKitsEntries) {
  const Bytes b = wellFormedSkuHob();
  SkuHobReader r;
  ASSERT_EQ(r.Open(b.data(), static_cast<uint32_t>(b.size())), EFI_SUCCESS);
  EXPECT_TRUE(GuidEqual(r.HobName(), CurrentSkuHobGuid));
  EXPECT_TRUE(GuidEqual(r.Header().HobGuid, CurrentSkuHobGuid));
  // 68 bytes of header, two entry records of 36 and 3 + 5 bytes of block data make 148. The first
  // block therefore starts at 68 + 72 = 140, the offset expected for entry 0 below.
  EXPECT_EQ(r.Header().TotalSize, 68u + 2 * 36 + 8);
  ASSERT_EQ(r.EntryCount(), 2u);
  SkuHobEntryView e{};
  ASSERT_EQ(r.GetEntry(0, &e), EFI_SUCCESS);
  EXPECT_TRUE(GuidEqual(e.DataGuid, PcdHookBlockGuid));
  EXPECT_EQ(e.DataOffset, 140u);
  EXPECT_EQ(e.Size, 3u);
  // The view points into the caller's bytes and not at a copy, so the buffer has to outlive every
  // view taken from the reader. The 24 is the 8-byte HOB header and the 16-byte name GUID before
  // the SKU header.
  EXPECT_EQ(e.Data, b.data() + 24 + 140);
  EXPECT_EQ(r.GetEntry(2, &e), EFI_NOT_FOUND);
}

// Each length from 0 up to one byte short of the whole is tried. Even a cut that loses just the
// last byte is refused, as the HOB states a length greater than the bytes given.
TEST(SkuHobKit, EveryTruncationIsRefusedWithoutReadingPastTheEnd) {
  const Bytes full = wellFormedSkuHob();
  for (size_t length = 0; length < full.size(); ++length) {
    // An exact-size copy, so a read past the end would leave the allocation.
    Bytes cut(full.begin(), full.begin() + static_cast<long>(length));
    BCP_SKU_HOB_READER r;
    EXPECT_EQ(openKit(r, cut), BCP_INVALID_PARAMETER) << length;
  }
}

TEST(SkuHobKit, RandomDamageIsRefusedOrStaysInsideTheBuffer) {
  const Bytes good = wellFormedSkuHob();
  // The seed is fixed, so each run makes the same 5000 images and a failure can be repeated.
  std::minstd_rand random(20261220);
  int refused = 0;
  for (int round = 0; round < 5000; ++round) {
    Bytes b = good;
    // Between one and four bytes are overwritten. A hit may land on a byte already hit or write
    // the value that was there, and a changed byte may be one the reader has no rule for, so
    // acceptance is a proper outcome too.
    for (int hits = 1 + static_cast<int>(random() % 4); hits > 0; --hits) {
      b[random() % b.size()] = static_cast<uint8_t>(random());
    }
    BCP_SKU_HOB_READER r;
    if (openKit(r, b) != BCP_SUCCESS) {
      // A refusal must name a fault and an offset within the image, so that a caller can print the
      // byte at fault.
      EXPECT_NE(r.Fault, BCP_SKU_HOB_FAULT_NONE);
      EXPECT_LT(r.FaultOffset, b.size());
      ++refused;
      continue;
    }
    // Whatever was accepted hands out only blocks inside the bytes given.
    for (uint32_t i = 0; i < BcpSkuHobEntryCount(&r); ++i) {
      BCP_SKU_HOB_ENTRY_VIEW e;
      ASSERT_EQ(BcpSkuHobGetEntry(&r, i, &e), BCP_SUCCESS);
      // Both ends are checked: the block starts no earlier than the buffer, and its end may equal
      // the buffer's end but not pass it.
      EXPECT_GE(e.Data, b.data());
      EXPECT_LE(e.Data + e.Size, b.data() + b.size());
    }
  }
  // Guards the loop itself: if nearly all damage were accepted, the checks on refusals would
  // hardly run and the test would still pass.
  EXPECT_GT(refused, 1000);
}

// A HOB list as a later phase receives it: hand-off HOB, a resource-like HOB, the SKU HOB, the end.
struct HobList {
  // The walk steps in multiples of 8, so an 8-aligned start keeps each HOB aligned.
  alignas(8) uint8_t bytes[512] = {};
  uint32_t end = 0;  // offset of the end-of-list HOB
  // The hand-off HOB fills bytes 0 to 55, the other HOB 56 to 103, and the SKU HOB starts at 104.
  // The end-of-list HOB follows directly, so the SKU HOB's size must be a multiple of 8 and leave
  // room for 8 more bytes within the 512.
  HobList() {
    put16(0, BCP_HOB_TYPE_HANDOFF);
    put16(2, BCP_HANDOFF_HOB_SIZE);
    put16(56, 3);  // another HOB type, 48 bytes
    put16(58, 48);
    const Bytes sku = wellFormedSkuHob();
    std::memcpy(bytes + 104, sku.data(), sku.size());
    end = 104 + static_cast<uint32_t>(sku.size());
    put16(end, BCP_HOB_TYPE_END_OF_HOB_LIST);
    put16(end + 2, 8);
    setEnd(end);
  }
  void put16(uint32_t at, uint32_t v) {
    bytes[at] = static_cast<uint8_t>(v);
    bytes[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  // The address stored is that of this object's own array, so a copied HobList would still point
  // into the one it came from; the tests change a list in place. The sum wraps, so an offset of -8
  // cast to unsigned gives the address 8 bytes before the list.
  void setEnd(uint64_t offset) {
    const uint64_t address = reinterpret_cast<uintptr_t>(bytes) + offset;
    std::memcpy(bytes + BCP_HANDOFF_END_OF_HOB_LIST_OFFSET, &address, 8);
  }
};

TEST(SkuHobKit, FindsAGuidHobInAHobList) {
  HobList list;
  BCP_HOB_FIND found;
  ASSERT_EQ(BcpFindGuidHob(list.bytes, sizeof list.bytes, &BcpCurrentSkuHobGuid, &found), BCP_SUCCESS);
  EXPECT_EQ(found.Hob, list.bytes + 104);
  EXPECT_EQ(found.Offset, 104u);
  EXPECT_EQ(found.HobLength, wellFormedSkuHob().size());
  EXPECT_EQ(found.Reason, nullptr);
  // With the largest limit the end stated by the hand-off HOB is what bounds the walk, for a
  // caller who knows the list's address but not its size.
  EXPECT_EQ(BcpFindGuidHob(list.bytes, 0xFFFFFFFFu, &BcpCurrentSkuHobGuid, &found), BCP_SUCCESS);
  BCP_SKU_HOB_READER r;
  EXPECT_EQ(BcpSkuHobOpen(&r, found.Hob, found.HobLength), BCP_SUCCESS);
  EXPECT_EQ(BcpFindGuidHob(list.bytes, sizeof list.bytes, &BcpDefaultSkuHobGuid, &found), BCP_NOT_FOUND);
  // A search that finds nothing reports where it stopped, at the end-of-list HOB, and leaves no
  // HOB pointer behind. That sets it apart from a broken list, which gives another status and a
  // reason.
  EXPECT_EQ(found.Offset, list.end);
  EXPECT_EQ(found.Hob, nullptr);
}

struct ListDamage {
  const char *name;
  std::function<void(HobList &)> damage;
  uint32_t maxLength;
  // The offset of the field at fault, not of its HOB: a bad length in the HOB at 56 is reported at
  // 58, and in the one at 104 at 106.
  uint32_t offset;
  const char *reason;
};
void PrintTo(const ListDamage &d, std::ostream *out) {
  *out << d.name;
}
class HobListDamage : public ::testing::TestWithParam<ListDamage> {};

TEST_P(HobListDamage, IsRefusedWithItsOffsetAndReason) {
  HobList list;
  GetParam().damage(list);
  BCP_HOB_FIND found;
  EXPECT_EQ(BcpFindGuidHob(list.bytes, GetParam().maxLength, &BcpCurrentSkuHobGuid, &found), BCP_INVALID_PARAMETER);
  EXPECT_EQ(found.Offset, GetParam().offset);
  EXPECT_STREQ(found.Reason, GetParam().reason);
  EXPECT_EQ(found.Hob, nullptr);
}

// The limits are picked against the layout. 40 bytes cannot hold a 56-byte hand-off HOB, and 200
// ends inside the SKU HOB that starts at 104. An end at 120 cuts that same HOB short, so its
// length field at 106 is blamed. An end 4 GiB on would become offset 0 if cut to 32 bits. A zero
// length, if accepted, would keep the walk at 56 for good.
INSTANTIATE_TEST_SUITE_P(
    Cases, HobListDamage,
    ::testing::Values(ListDamage{"NoHandoff", [](HobList &l) { l.put16(0, 2); }, 512, 0,
                                 "the list does not begin with a hand-off HOB (type 1)"},
                      ListDamage{"ShorterThanAHandoff", [](HobList &) {}, 40, 0,
                                 "the list does not begin with a hand-off HOB (type 1)"},
                      ListDamage{"HandoffLength", [](HobList &l) { l.put16(2, 48); }, 512, 2,
                                 "hand-off HOB length is below 56 or beyond the bytes given"},
                      ListDamage{"EndBeforeTheList", [](HobList &l) { l.setEnd(static_cast<uint64_t>(-8)); }, 512, 48,
                                 "EfiEndOfHobList lies before the list or beyond the bytes given"},
                      ListDamage{"EndBeyondTheBytesGiven", [](HobList &) {}, 200, 48,
                                 "EfiEndOfHobList lies before the list or beyond the bytes given"},
                      ListDamage{"EndBeyondFourGiB", [](HobList &l) { l.setEnd(uint64_t{1} << 32); }, 0xFFFFFFFFu, 48,
                                 "EfiEndOfHobList lies before the list or beyond the bytes given"},
                      ListDamage{"ZeroLength", [](HobList &l) { l.put16(58, 0); }, 512, 58,
                                 "HOB length is below 8 or not a multiple of 8"},
                      ListDamage{"OddLength", [](HobList &l) { l.put16(58, 44); }, 512, 58,
                                 "HOB length is below 8 or not a multiple of 8"},
                      ListDamage{"PastTheEnd", [](HobList &l) { l.setEnd(120); }, 512, 106,
                                 "HOB runs past the end the hand-off HOB states"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SkuHobKit, ReadsEachBlockFieldByField) {
  // Three ports, 0x500, 0x504 and 0x508, are followed by end marks, so the list length is 3.
  // Values are filled in past the end mark as well: entry 19 still reads 0x11110013, since
  // decoding copies the whole table and just the length stops at the mark.
  GpioInitBlock gpio{GpioInitBlockSignature, 1, {}};
  for (uint32_t i = 0; i < GpioEntryCount; ++i) {
    gpio.Entries[i] = {i < 3 ? 0x500 + 4 * i : GpioListEnd, 0x11110000u + i};
  }
  BCP_BLOCK b;
  ASSERT_EQ(BcpDecodeBlock(&BcpGpioInitBlockGuid, &gpio, sizeof gpio, &b), BCP_SUCCESS);
  EXPECT_EQ(b.Kind, BCP_BLOCK_GPIO_INIT);
  EXPECT_EQ(b.As.Gpio.Signature, GpioInitBlockSignature);
  EXPECT_EQ(b.As.Gpio.Entries[2].Port, 0x508u);
  EXPECT_EQ(b.As.Gpio.Entries[19].Value, 0x11110013u);
  EXPECT_EQ(BcpGpioListLength(&b.As.Gpio), 3u);

  // Twelve values are given and the rest of the array is zero; comparing 24 bytes covers both
  // parts.
  const ClockGenBlock clock{ClockGenBlockSignature, 1, 10, 20, 30, 40, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
  ASSERT_EQ(BcpDecodeBlock(&BcpClockGenBlockGuid, &clock, sizeof clock, &b), BCP_SUCCESS);
  EXPECT_EQ(b.As.Clock.Param3, 40u);
  EXPECT_EQ(Bytes(b.As.Clock.ClockBytes, b.As.Clock.ClockBytes + 24), Bytes(clock.ClockBytes, clock.ClockBytes + 24));

  // Six plain 32-bit words stand for the block, so each field's place is fixed by its index: word
  // 2 is the override, word 3 the optional hook, word 5 the table getter. The zero in word 3 shows
  // that an absent hook is read as 0 and not refused.
  const uint32_t link[6] = {LinkConfigBlockSignature, 1, 0x50001000, 0, 0x50002000, 0x50003000};
  ASSERT_EQ(BcpDecodeBlock(&BcpLinkConfigBlockGuid, link, sizeof link, &b), BCP_SUCCESS);
  EXPECT_EQ(b.Kind, BCP_BLOCK_LINK_CONFIG);
  EXPECT_EQ(b.As.Link.OverrideLinkSettings, 0x50001000u);
  EXPECT_EQ(b.As.Link.OptionalHook, 0u);
  EXPECT_EQ(b.As.Link.GetShortLinkTable, 0x50003000u);

  EXPECT_EQ(BcpDecodeBlock(&BcpLinkConfigBlockGuid, link, sizeof link - 1, &b), BCP_BAD_BUFFER_SIZE);
  // The GUID is judged apart from the size: one that names no block kind gives its own status, and
  // the result is set to the unknown kind rather than left as the link block decoded before.
  EXPECT_EQ(BcpDecodeBlock(&BcpDefaultSkuGuid, link, sizeof link, &b), BCP_UNSUPPORTED);
  EXPECT_EQ(b.Kind, BCP_BLOCK_UNKNOWN);
  EXPECT_EQ(BcpDecodeBlock(&BcpLinkConfigBlockGuid, nullptr, 0, &b), BCP_INVALID_PARAMETER);
}

// The kit names the six kinds as this tree does, with this tree's GUIDs and sizes.
TEST(SkuHobKit, NamesTheSixKindsAsTheBoardLayerDoes) {
  // The order of the rows matters: row k must be the kit's kind k + 1, so the first row is kind 1.
  const struct {
    const char *name;
    EFI_GUID guid;
    uint32_t size;
  } kinds[] = {{"GpioInitBlock", GpioInitBlockGuid, sizeof(GpioInitBlock)},
               {"ClockGenBlock", ClockGenBlockGuid, sizeof(ClockGenBlock)},
               {"PcdHookBlock", PcdHookBlockGuid, sizeof(PcdHookBlock)},
               {"StrapTableBlock", StrapTableBlockGuid, sizeof(StrapTableBlock)},
               {"ChipsetHookBlock", ChipsetHookBlockGuid, sizeof(ChipsetHookBlock)},
               {"LinkConfigBlock", LinkConfigBlockGuid, sizeof(LinkConfigBlock)}};
  ASSERT_EQ(std::size(kinds), BCP_BLOCK_KIND_COUNT);
  for (uint32_t k = 0; k < BCP_BLOCK_KIND_COUNT; ++k) {
    BCP_GUID guid;
    // The kit has its own GUID type, so the bytes are copied across; the two layouts must match
    // for the lookup to succeed.
    std::memcpy(&guid, &kinds[k].guid, sizeof guid);
    const BCP_BLOCK_KIND kind = BcpBlockKindOf(&guid);
    EXPECT_EQ(kind, static_cast<BCP_BLOCK_KIND>(k + 1)) << kinds[k].name;
    EXPECT_STREQ(BcpBlockName(kind), kinds[k].name);
    EXPECT_EQ(BcpBlockSize(kind), kinds[k].size);
    EXPECT_EQ(std::memcmp(BcpBlockGuid(kind), &kinds[k].guid, 16), 0) << kinds[k].name;
  }
  for (const auto &[kit, tree] :
       {std::pair{&BcpDefaultSkuHobGuid, &DefaultSkuHobGuid}, std::pair{&BcpCurrentSkuHobGuid, &CurrentSkuHobGuid},
        std::pair{&BcpDefaultSkuGuid, &DefaultSkuGuid}}) {
    EXPECT_EQ(std::memcmp(kit, tree, 16), 0);
  }
  EXPECT_EQ(BcpBlockName(BCP_BLOCK_UNKNOWN), nullptr);
  EXPECT_EQ(BcpBlockSize(BCP_BLOCK_UNKNOWN), 0u);
}

TEST(SkuHobKit, WritesAGuidInItsRegistryForm) {
  char text[BCP_GUID_TEXT_SIZE];
  BcpFormatGuid(&BcpCurrentSkuHobGuid, text);
  EXPECT_STREQ(text, "e4b2025b-c7db-4e5d-a65e-2b257eb1058e");
  BcpFormatGuid(&BcpHobListGuid, text);
  EXPECT_STREQ(text, "7739f24c-93d7-11d4-9a3a-0090273fc14d");
}

TEST(SkuHobKit, StrapFieldsAsTheBoardLayerMasksThem) {
  // Offsets and widths run past 32 on purpose. Shifting a 32-bit value by 32 or more is undefined
  // in C++, so both mask functions must treat those pairs as cases of their own, and in the same
  // way.
  for (uint32_t offset = 0; offset <= 40; ++offset) {
    for (uint32_t width = 0; width <= 40; ++width) {
      EXPECT_EQ(BcpStrapFieldMask(offset, width), StrapFieldMask(offset, width)) << offset << " " << width;
    }
  }
  // The last four bytes are the value, lowest first: 03 00 00 80 reads as 0x80000003. The top bit
  // is set so that a slip in sign or byte order shows.
  const uint8_t raw[8] = {0x30, 5, 4, 2, 0x03, 0, 0, 0x80};
  BCP_STRAP_ENTRY e;
  BcpReadStrapEntry(raw, &e);
  EXPECT_EQ(e.SkuId, 0x30);
  EXPECT_EQ(e.StrapIndex, 5);
  EXPECT_EQ(e.BitOffset, 4);
  EXPECT_EQ(e.BitWidth, 2);
  EXPECT_EQ(e.Value, 0x80000003u);
}

}  // namespace
