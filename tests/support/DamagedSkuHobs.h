// A small well-formed SKU HOB laid out by hand, and the table of damaged copies of it: each names
// what the kit's reader must answer (fault, byte offset from the HOB's first byte, entry).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

#include "BoardConfigPei/SkuHob.h"

namespace testing_support {

// A GUID HOB named CurrentSkuHob holding an image of two blocks (a PcdHookBlock GUID with 3 bytes,
// a GpioInitBlock GUID with 5), SKU 0x30 "Harrowfield"; the blocks' bytes are B0..B7.
inline std::vector<uint8_t> wellFormedSkuHob() {
  // The image is a 68-byte header, two 36-byte descriptors and 8 block bytes, 148 in all. With the
  // 24-byte HOB header that makes 172, rounded up to a multiple of 8 as 176, so 4 zero bytes of
  // padding follow the image.
  const uint32_t total = 68 + 2 * 36 + 8;
  const uint16_t type = 4, length = static_cast<uint16_t>((24 + total + 7) & ~7u);
  std::vector<uint8_t> b(length, 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  std::memcpy(&b[0], &type, 2);
  std::memcpy(&b[2], &length, 2);
  std::memcpy(&b[8], &BcpCurrentSkuHobGuid, 16);
  const size_t I = 24;
  put32(I + 0x00, 0x484B534D);
  put32(I + 0x04, 1);
  // The same GUID stands in the HOB header and in the image, and the two must match; the
  // HobGuidMismatch row changes only this second copy.
  std::memcpy(&b[I + 0x08], &BcpCurrentSkuHobGuid, 16);
  put32(I + 0x18, total);
  put32(I + 0x1C, 0x30);
  // Twelve bytes are the eleven letters and the terminator; the rest of the 16-byte field stays
  // zero.
  std::memcpy(&b[I + 0x30], "Harrowfield", 12);
  put32(I + 0x40, 2);
  for (int e = 0; e < 2; ++e) {
    size_t d = I + 0x44 + 36 * e;
    put32(d, 0x44554B53);
    put32(d + 4, 1);
    std::memcpy(&b[d + 8], e == 0 ? &BcpPcdHookBlockGuid : &BcpGpioInitBlockGuid, 16);
    // Block offsets count from the image's first byte, not the HOB's. The first block takes 140 to
    // 142 and the second 143 to 147, ending exactly at the total size of 148.
    put32(d + 0x18, e == 0 ? 140 : 143);
    put32(d + 0x20, e == 0 ? 3 : 5);
  }
  for (int i = 0; i < 8; ++i) {
    b[I + 140 + i] = static_cast<uint8_t>(0xB0 + i);
  }
  return b;
}

// The function edits a well-formed HOB in place and may also resize the buffer, so the buffer's
// size and the HOB's length field can be made to disagree.
struct SkuHobDamage {
  const char *name;
  std::function<void(std::vector<uint8_t> &)> damage;
  BCP_SKU_HOB_FAULT fault;
  uint32_t offset;
  uint32_t entry = 0;  // the descriptor, for the faults of one descriptor
};
inline void PrintTo(const SkuHobDamage &d, std::ostream *out) {
  *out << d.name;
}

inline const std::vector<SkuHobDamage> &skuHobDamages() {
  using Bytes = std::vector<uint8_t>;
  // Static, so the table's lambdas can call it without a capture.
  static const auto put32 = [](Bytes &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  // These count from the HOB's first byte, as the expected fault offsets do, while the block
  // offsets written into descriptors count from the image.
  constexpr uint32_t image = 24, first = 24 + 0x44, second = 24 + 0x44 + 36;  // image, descriptors
  // Each row should break one rule and leave the checks before it satisfied, or another fault
  // would be reported first. Some values aim at 32-bit arithmetic: 0x80000000 descriptors of 36
  // bytes multiply to 0, and offset 140 plus size 0xFFFFFFFF wraps to 139. Others sit just over a
  // limit: a 6-byte second block ends at 143 + 6 = 149, one past 148. A block that falls outside
  // is reported at its offset field even when its size is what is wrong.
  static const std::vector<SkuHobDamage> table = {
      {"Truncated", [](Bytes &b) { b.resize(20); }, BCP_SKU_HOB_FAULT_HOB_TOO_SHORT, 0},
      {"NotGuidHob", [](Bytes &b) { b[0] = 3; }, BCP_SKU_HOB_FAULT_NOT_GUID_HOB, 0},
      {"LengthBeyondBuffer", [](Bytes &b) { b.resize(b.size() - 8); }, BCP_SKU_HOB_FAULT_HOB_LENGTH_INVALID, 2},
      {"ImageTooShort",
       [](Bytes &b) {
         // A length of 64 leaves 40 bytes after the HOB header, fewer than the 68 of the image
         // header.
         b[2] = 64;
         b[3] = 0;
       },
       BCP_SKU_HOB_FAULT_IMAGE_TOO_SHORT, 24},
      {"BadSignature", [](Bytes &b) { b[image] = 'X'; }, BCP_SKU_HOB_FAULT_BAD_SIGNATURE, image},
      {"BadVersion", [](Bytes &b) { put32(b, image + 4, 2); }, BCP_SKU_HOB_FAULT_BAD_VERSION, image + 4},
      {"HobGuidMismatch", [](Bytes &b) { b[image + 8] ^= 1; }, BCP_SKU_HOB_FAULT_HOB_GUID_MISMATCH, image + 8},
      {"TotalSizeTooLarge", [](Bytes &b) { put32(b, image + 0x18, 300); }, BCP_SKU_HOB_FAULT_TOTAL_SIZE_INVALID,
       image + 0x18},
      {"TotalSizeFarShort", [](Bytes &b) { put32(b, image + 0x18, 140); }, BCP_SKU_HOB_FAULT_TOTAL_SIZE_INVALID,
       image + 0x18},
      {"NameUnterminated", [](Bytes &b) { std::memset(&b[image + 0x30], 'A', 16); },
       BCP_SKU_HOB_FAULT_NAME_NOT_TERMINATED, image + 0x30},
      {"TooManyEntries", [](Bytes &b) { put32(b, image + 0x40, 3); }, BCP_SKU_HOB_FAULT_ENTRIES_OUTSIDE, image + 0x40},
      {"HugeEntryCount", [](Bytes &b) { put32(b, image + 0x40, 0x80000000u); }, BCP_SKU_HOB_FAULT_ENTRIES_OUTSIDE,
       image + 0x40},
      {"EntrySignature", [](Bytes &b) { b[second] = 0; }, BCP_SKU_HOB_FAULT_ENTRY_BAD_SIGNATURE, second, 1},
      {"EntryVersion", [](Bytes &b) { put32(b, first + 4, 2); }, BCP_SKU_HOB_FAULT_ENTRY_BAD_SIGNATURE, first, 0},
      {"BlockPastTheEnd", [](Bytes &b) { put32(b, second + 0x20, 6); }, BCP_SKU_HOB_FAULT_BLOCK_OUTSIDE, second + 0x18,
       1},
      {"BlockInsideTheDescriptors", [](Bytes &b) { put32(b, first + 0x18, 100); }, BCP_SKU_HOB_FAULT_BLOCK_OUTSIDE,
       first + 0x18, 0},
      {"OffsetHighBits", [](Bytes &b) { put32(b, first + 0x1C, 1); }, BCP_SKU_HOB_FAULT_BLOCK_OUTSIDE, first + 0x18, 0},
      {"SizeWraps", [](Bytes &b) { put32(b, first + 0x20, 0xFFFFFFFFu); }, BCP_SKU_HOB_FAULT_BLOCK_OUTSIDE,
       first + 0x18, 0},
      // The blocks lie one after another in descriptor order: no overlap, no gap, nothing after them.
      {"BlocksOverlap", [](Bytes &b) { put32(b, second + 0x18, 142); }, BCP_SKU_HOB_FAULT_BLOCK_MISPLACED,
       second + 0x18, 1},
      {"GapBeforeTheFirstBlock",
       [](Bytes &b) {
         put32(b, first + 0x18, 141);
         // The size shrinks along with the shift, so the block ends at 141 + 2 = 143, where the
         // second begins; the gap at 140 is the only fault.
         put32(b, first + 0x20, 2);
       },
       BCP_SKU_HOB_FAULT_BLOCK_MISPLACED, first + 0x18, 0},
      {"GapBetweenBlocks", [](Bytes &b) { put32(b, first + 0x20, 2); }, BCP_SKU_HOB_FAULT_BLOCK_MISPLACED,
       second + 0x18, 1},
      {"BlocksInReverseOrder",
       [](Bytes &b) {
         // The blocks still fill 140 to 147 without gap or overlap, the second at 140 to 144 and
         // the first at 145 to 147, so only their order is wrong.
         put32(b, first + 0x18, 145);
         put32(b, second + 0x18, 140);
       },
       BCP_SKU_HOB_FAULT_BLOCK_MISPLACED, first + 0x18, 0},
      {"BytesAfterTheLastBlock", [](Bytes &b) { put32(b, second + 0x20, 4); }, BCP_SKU_HOB_FAULT_BYTES_AFTER_BLOCKS,
       image + 0x18},
  };
  return table;
}

}  // namespace testing_support
