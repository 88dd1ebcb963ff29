// The validating reader on well-formed and malformed HOB bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "Guids.h"
#include "SkuHobReader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A GUID HOB holding an image of two blocks (3 and 5 bytes), laid out by hand.
Bytes wellFormed() {
  const uint32_t total = 68 + 2 * 36 + 8;
  Bytes b(24 + total, 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  uint16_t type = 4, length = static_cast<uint16_t>((24 + total + 7) & ~7u);
  b.resize(length, 0);
  std::memcpy(&b[0], &type, 2);
  std::memcpy(&b[2], &length, 2);
  std::memcpy(&b[8], &CurrentSkuHobGuid, 16);
  const size_t I = 24;
  put32(I + 0x00, 0x484B534D);
  put32(I + 0x04, 1);
  std::memcpy(&b[I + 0x08], &CurrentSkuHobGuid, 16);
  put32(I + 0x18, total);
  put32(I + 0x1C, 0x30);
  std::memcpy(&b[I + 0x30], "Harrowfield", 12);
  put32(I + 0x40, 2);
  for (int e = 0; e < 2; ++e) {
    size_t d = I + 0x44 + 36 * e;
    put32(d, 0x44554B53);
    put32(d + 4, 1);
    std::memcpy(&b[d + 8], e == 0 ? &PcdHookBlockGuid : &GpioInitBlockGuid, 16);
    put32(d + 0x18, e == 0 ? 140 : 143);
    put32(d + 0x20, e == 0 ? 3 : 5);
  }
  for (int i = 0; i < 8; ++i) {
    b[I + 140 + i] = static_cast<uint8_t>(0xB0 + i);
  }
  return b;
}

TEST(SkuHobReader, EnumeratesAWellFormedImage) {
  Bytes b = wellFormed();
  SkuHobReader r;
  ASSERT_EQ(r.Open(b.data(), static_cast<uint32_t>(b.size())), EFI_SUCCESS);
  EXPECT_EQ(r.Header().SkuId, 0x30u);
  EXPECT_EQ(std::string(r.Header().Name), "Harrowfield");
  ASSERT_EQ(r.EntryCount(), 2u);
  SkuHobEntryView e{};
  ASSERT_EQ(r.GetEntry(1, &e), EFI_SUCCESS);
  EXPECT_TRUE(GuidEqual(e.DataGuid, GpioInitBlockGuid));
  EXPECT_EQ(Bytes(e.Data, e.Data + e.Size), (Bytes{0xB3, 0xB4, 0xB5, 0xB6, 0xB7}));
}

struct Malformation {
  const char *name;
  std::function<void(Bytes &)> damage;
  SkuHobFault fault;
  uint32_t offset;
};
void PrintTo(const Malformation &m, std::ostream *out) {
  *out << m.name;
}

class SkuHobReaderFaults : public ::testing::TestWithParam<Malformation> {};

TEST_P(SkuHobReaderFaults, NamesWhatIsWrongAndWhere) {
  Bytes b = wellFormed();
  GetParam().damage(b);
  SkuHobReader r;
  EXPECT_EQ(r.Open(b.data(), static_cast<uint32_t>(b.size())), EFI_INVALID_PARAMETER);
  EXPECT_EQ(r.Fault(), GetParam().fault) << SkuHobFaultText(r.Fault());
  EXPECT_EQ(r.FaultOffset(), GetParam().offset);
  EXPECT_EQ(r.EntryCount(), 0u);
  SkuHobEntryView e{};
  EXPECT_EQ(r.GetEntry(0, &e), EFI_NOT_FOUND);
}

void put32(Bytes &b, size_t at, uint32_t v) {
  std::memcpy(&b[at], &v, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SkuHobReaderFaults,
    ::testing::Values(
        Malformation{"Truncated", [](Bytes &b) { b.resize(20); }, SkuHobFault::HobTooShort, 0},
        Malformation{"NotGuidHob", [](Bytes &b) { b[0] = 3; }, SkuHobFault::NotGuidHob, 0},
        Malformation{"LengthBeyondBuffer", [](Bytes &b) { b.resize(b.size() - 8); }, SkuHobFault::HobLengthInvalid, 2},
        Malformation{"ImageTooShort",
                     [](Bytes &b) {
                       b[2] = 64;
                       b[3] = 0;
                     },
                     SkuHobFault::ImageTooShort, 24},
        Malformation{"BadSignature", [](Bytes &b) { b[24] = 'X'; }, SkuHobFault::BadSignature, 24},
        Malformation{"BadVersion", [](Bytes &b) { put32(b, 28, 2); }, SkuHobFault::BadVersion, 28},
        Malformation{"HobGuidMismatch", [](Bytes &b) { b[32] ^= 1; }, SkuHobFault::HobGuidMismatch, 32},
        Malformation{"TotalSizeTooLarge", [](Bytes &b) { put32(b, 48, 300); }, SkuHobFault::TotalSizeInvalid, 48},
        Malformation{"TotalSizeFarShort", [](Bytes &b) { put32(b, 48, 140); }, SkuHobFault::TotalSizeInvalid, 48},
        Malformation{"NameUnterminated", [](Bytes &b) { std::memset(&b[24 + 0x30], 'A', 16); },
                     SkuHobFault::NameNotTerminated, 24 + 0x30},
        Malformation{"TooManyEntries", [](Bytes &b) { put32(b, 24 + 0x40, 3); }, SkuHobFault::EntriesOutside,
                     24 + 0x40},
        Malformation{"HugeEntryCount", [](Bytes &b) { put32(b, 24 + 0x40, 0x80000000u); }, SkuHobFault::EntriesOutside,
                     24 + 0x40},
        Malformation{"EntrySignature", [](Bytes &b) { b[24 + 0x44 + 36] = 0; }, SkuHobFault::EntryBadSignature,
                     24 + 0x44 + 36},
        Malformation{"BlockPastTheEnd", [](Bytes &b) { put32(b, 24 + 0x44 + 36 + 0x20, 6); }, SkuHobFault::BlockOutside,
                     24 + 0x44 + 36 + 0x18},
        Malformation{"BlockInsideTheDescriptors", [](Bytes &b) { put32(b, 24 + 0x44 + 0x18, 100); },
                     SkuHobFault::BlockOutside, 24 + 0x44 + 0x18},
        Malformation{"OffsetHighBits", [](Bytes &b) { put32(b, 24 + 0x44 + 0x1C, 1); }, SkuHobFault::BlockOutside,
                     24 + 0x44 + 0x18},
        Malformation{"SizeWraps", [](Bytes &b) { put32(b, 24 + 0x44 + 0x20, 0xFFFFFFFFu); }, SkuHobFault::BlockOutside,
                     24 + 0x44 + 0x18},
        // The blocks lie one after another in descriptor order: no overlap, no gap, nothing after them.
        Malformation{"BlocksOverlap", [](Bytes &b) { put32(b, 24 + 0x44 + 36 + 0x18, 142); },
                     SkuHobFault::BlockMisplaced, 24 + 0x44 + 36 + 0x18},
        Malformation{"GapBeforeTheFirstBlock",
                     [](Bytes &b) {
                       put32(b, 24 + 0x44 + 0x18, 141);
                       put32(b, 24 + 0x44 + 0x20, 2);
                     },
                     SkuHobFault::BlockMisplaced, 24 + 0x44 + 0x18},
        Malformation{"GapBetweenBlocks",
                     [](Bytes &b) {
                       put32(b, 24 + 0x44 + 0x20, 2);
                     },
                     SkuHobFault::BlockMisplaced, 24 + 0x44 + 36 + 0x18},
        Malformation{"BlocksInReverseOrder",
                     [](Bytes &b) {
                       put32(b, 24 + 0x44 + 0x18, 145);
                       put32(b, 24 + 0x44 + 36 + 0x18, 140);
                     },
                     SkuHobFault::BlockMisplaced, 24 + 0x44 + 0x18},
        Malformation{"BytesAfterTheLastBlock", [](Bytes &b) { put32(b, 24 + 0x44 + 36 + 0x20, 4); },
                     SkuHobFault::BytesAfterBlocks, 24 + 0x18}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SkuHobReader, EveryTruncationIsRefusedWithoutReadingPastTheEnd) {
  Bytes full = wellFormed();
  for (size_t length = 0; length < full.size(); ++length) {
    // An exact-size copy, so a read past the end would leave the allocation.
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(length));
    SkuHobReader r;
    EXPECT_EQ(r.Open(cut.empty() ? nullptr : cut.data(), static_cast<uint32_t>(length)), EFI_INVALID_PARAMETER)
        << length;
  }
}

TEST(SkuHobReader, RandomDamageIsRefusedOrStaysInsideTheBuffer) {
  const Bytes good = wellFormed();
  std::minstd_rand random(20261220);
  int refused = 0;
  for (int round = 0; round < 5000; ++round) {
    Bytes b = good;
    for (int hits = 1 + static_cast<int>(random() % 4); hits > 0; --hits) {
      b[random() % b.size()] = static_cast<uint8_t>(random());
    }
    SkuHobReader r;
    if (r.Open(b.data(), static_cast<uint32_t>(b.size())) != EFI_SUCCESS) {
      EXPECT_NE(r.Fault(), SkuHobFault::None);
      EXPECT_LT(r.FaultOffset(), b.size());
      ++refused;
      continue;
    }
    // Whatever was accepted hands out only blocks inside the bytes given.
    for (uint32_t i = 0; i < r.EntryCount(); ++i) {
      SkuHobEntryView e{};
      ASSERT_EQ(r.GetEntry(i, &e), EFI_SUCCESS);
      EXPECT_GE(e.Data, b.data());
      EXPECT_LE(e.Data + e.Size, b.data() + b.size());
    }
  }
  EXPECT_GT(refused, 1000);
}

}  // namespace
