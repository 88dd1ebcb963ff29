/*
 * Finds a named item through port I/O. Selecting an item starts its byte stream and each data port
 * read takes the next byte, so directory entries are read whole and in order until a name matches.
 */
#include "bridge/FwCfg.h"

#include "fwhost/Line.h"
#include "platform/Instructions.h"

namespace bridge {
namespace {

constexpr uint16_t SelectorPort = 0x510;
constexpr uint16_t DataPort = 0x511;
constexpr uint16_t SignatureItem = 0x0000;
constexpr uint16_t DirectoryItem = 0x0019;
constexpr uint32_t NameSize = 56;

void Select(uint16_t Item) {
  instructions::IoWrite(SelectorPort, 2, Item);
}
uint8_t ReadByte() {
  return static_cast<uint8_t>(instructions::IoRead(DataPort, 1));
}
// The directory's numbers are big-endian.
uint32_t ReadBigEndian(uint32_t Bytes) {
  uint32_t Value = 0;
  for (uint32_t i = 0; i < Bytes; ++i) {
    Value = Value << 8 | ReadByte();
  }
  return Value;
}

}  // namespace

bool FwCfgRead(const char *Name, char *Buffer, uint32_t Capacity) {
  Select(SignatureItem);
  const char Expected[] = "QEMU";
  for (uint32_t i = 0; i < 4; ++i) {
    if (ReadByte() != static_cast<uint8_t>(Expected[i])) {
      return false;
    }
  }
  Select(DirectoryItem);
  const uint32_t Count = ReadBigEndian(4);
  for (uint32_t f = 0; f < Count; ++f) {
    const uint32_t Size = ReadBigEndian(4);
    const uint16_t Item = static_cast<uint16_t>(ReadBigEndian(2));
    // Nothing uses these two bytes, but skipping the read would shift the name that follows.
    ReadBigEndian(2);
    char FileName[NameSize];
    for (uint32_t i = 0; i < NameSize; ++i) {
      FileName[i] = static_cast<char>(ReadByte());
    }
    FileName[NameSize - 1] = '\0';
    if (fwhost::TextEqual(FileName, Name)) {
      Select(Item);
      uint32_t Length = 0;
      // One byte stays free for the terminator: with Capacity 8, a 20-byte item is cut to 7 bytes
      // and still returns true. Capacity must be at least 1.
      for (; Length < Size && Length + 1 < Capacity; ++Length) {
        Buffer[Length] = static_cast<char>(ReadByte());
      }
      Buffer[Length] = '\0';
      return true;
    }
  }
  return false;
}

}  // namespace bridge
