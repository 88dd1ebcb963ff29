// The module's copy and fill routines, called inside a module binary, against a byte-by-byte
// reference: every length from 0 to 64 at every alignment of both ends, separate and overlapping
// ranges in both directions, with the bytes around each range checked to be left alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/probe/ProbePpi.h"
#include "tests/support/Harness.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t MaxLength = 64;
constexpr size_t Alignments = 8;  // offsets 0..7 from an 8-byte boundary
constexpr size_t Guard = 16;      // bytes on each side that must stay as they were
constexpr size_t Room = Guard + Alignments + MaxLength + Guard;
constexpr uint8_t GuardByte = 0xEE;

// A buffer whose start is 8-byte aligned, so that offset k means alignment k.
struct Buffer {
  alignas(8) uint8_t bytes[Room + 16];
  uint8_t *at(size_t offset) { return bytes + Guard + offset; }
};

Bytes contents(const Buffer &b) {
  return Bytes(b.bytes, b.bytes + sizeof b.bytes);
}

void fillCounting(Buffer &b, uint8_t first) {
  for (size_t i = 0; i < sizeof b.bytes; ++i) {
    b.bytes[i] = static_cast<uint8_t>(first + i * 7);
  }
}

std::string where(const char *what, size_t length, size_t to, long other) {
  return std::string(what) + ", length " + std::to_string(length) + ", offset " + std::to_string(to) + ", " +
         std::to_string(other);
}

class MemoryRoutines : public testing_support::PlatformTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(run("PlatformProbe"), EFI_SUCCESS);
    probe_ = locate<ProbePpi>(ProbePpiGuid);
    ASSERT_NE(probe_, nullptr);
  }
  const ProbePpi *probe_ = nullptr;
};

TEST_F(MemoryRoutines, CopyBetweenSeparateBuffersAtEveryLengthAndAlignment) {
  for (size_t length = 0; length <= MaxLength; ++length) {
    for (size_t to = 0; to < Alignments; ++to) {
      for (size_t from = 0; from < Alignments; ++from) {
        Buffer source, destination;
        fillCounting(source, 1);
        std::memset(destination.bytes, GuardByte, sizeof destination.bytes);
        Bytes expected = contents(destination);
        std::memcpy(expected.data() + Guard + to, source.at(from), length);
        void *returned = probe_->Copy(destination.at(to), source.at(from), length);
        ASSERT_EQ(contents(destination), expected)
            << where("copy (destination offset, source offset)", length, to, static_cast<long>(from));
        ASSERT_EQ(returned, destination.at(to));
      }
    }
  }
}

TEST_F(MemoryRoutines, OverlappingCopyInBothDirectionsAtEveryLengthAndAlignment) {
  // Destination below the source (copied upwards) and above it (copied from the end down), at
  // distances that keep both ends word-aligned together and distances that do not.
  for (size_t length = 0; length <= MaxLength; ++length) {
    for (size_t from = 0; from < Alignments; ++from) {
      for (int distance : {-12, -8, -5, -4, -3, -1, 1, 3, 4, 5, 8, 12}) {
        Buffer b;
        fillCounting(b, 3);
        Bytes expected = contents(b);
        uint8_t *source = b.at(from);
        uint8_t *destination = source + distance;
        std::memmove(expected.data() + (destination - b.bytes), expected.data() + (source - b.bytes), length);
        probe_->Copy(destination, source, length);
        ASSERT_EQ(contents(b), expected) << where("overlapping copy (source offset, distance)", length, from, distance);
      }
    }
  }
}

// The fills: the byte at offset I of the range gets byte I % size of the pattern, low byte first.
struct FillCase {
  const char *name;
  size_t patternSize;
  uint64_t pattern;
};

TEST_F(MemoryRoutines, FillsAtEveryLengthAndAlignment) {
  for (FillCase c : {FillCase{"SetMem", 1, 0xA5}, FillCase{"ZeroMem", 1, 0}, FillCase{"SetMem32", 4, 0x11223344},
                     FillCase{"SetMem64", 8, 0x0102030405060708ull}}) {
    for (size_t length = 0; length <= MaxLength; ++length) {
      for (size_t to = 0; to < Alignments; ++to) {
        Buffer b;
        std::memset(b.bytes, GuardByte, sizeof b.bytes);
        Bytes expected = contents(b);
        for (size_t i = 0; i < length; ++i) {
          expected[Guard + to + i] = static_cast<uint8_t>(c.pattern >> (8 * (i % c.patternSize)));
        }
        void *returned = nullptr;
        switch (c.patternSize) {
          case 1:
            returned = c.pattern == 0 ? probe_->Zero(b.at(to), length)
                                      : probe_->Fill(b.at(to), length, static_cast<uint8_t>(c.pattern));
            break;
          case 4:
            returned = probe_->Fill32(b.at(to), length, static_cast<uint32_t>(c.pattern));
            break;
          default:
            returned = probe_->Fill64(b.at(to), length, c.pattern);
        }
        ASSERT_EQ(contents(b), expected) << where(c.name, length, to, 0);
        ASSERT_EQ(returned, b.at(to));
      }
    }
  }
}

}  // namespace
