// The hardware model's port space, devices and trace.
#include <gtest/gtest.h>

#include "host/Hardware.h"

namespace {

using namespace host;

// Exercises the hardware model through port, MMIO and interrupt calls, then compares its trace,
// which lists accesses in the order they were made. Values are cut to the access width before they
// are stored or traced.
TEST(Hardware, PortsComposeLittleEndianAcrossWidths) {
  Hardware hw;
  hw.ioWrite(0x528, 2, 0xBEEF);
  hw.ioWrite(0x52A, 1, 0x12);
  // Ports are single bytes: EF, BE and 12 were written, and the untouched 0x52B reads as 0.
  EXPECT_EQ(hw.ioRead(0x528, 4), 0x0012BEEFu);
  hw.ioWrite(0x530, 1, 0x1FF);  // only the low byte reaches the port
  // port() looks at the value without adding to the trace.
  EXPECT_EQ(hw.port(0x530, 1), 0xFFu);
  EXPECT_EQ(hw.trace(), (std::vector<Access>{IoWrite(0x528, 2, 0xBEEF), IoWrite(0x52A, 1, 0x12),
                                             IoRead(0x528, 4, 0x0012BEEF), IoWrite(0x530, 1, 0xFF)}));
}

TEST(Hardware, DevicesClaimTheirRangeAndUnclaimedMemoryReadsAllOnes) {
  Hardware hw;
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  hw.mapMmioDevice(0x1000, 0x100,
                   Device{[](uint32_t a, uint32_t) { return a * 2; },
                          [&](uint32_t a, uint32_t, uint32_t v) {
                            writes.push_back({a, v});
                          }});
  EXPECT_EQ(hw.mmioRead(0x1010, 2), 0x2020u);
  // The range ends before 0x1100, and all ones are cut to the width read.
  EXPECT_EQ(hw.mmioRead(0x1100, 4), 0xFFFFFFFFu);
  EXPECT_EQ(hw.mmioRead(0x1100, 1), 0xFFu);
  hw.mmioWrite(0x10FF, 1, 0xAB);
  EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x10FF, 0xAB}}));
}

TEST(Hardware, InterruptEventsAreTracedInOrder) {
  Hardware hw;
  // Bit 9 is the interrupt flag, set from the start.
  EXPECT_EQ(hw.readEflags() & (1u << 9), 1u << 9);
  hw.disableInterrupts();
  EXPECT_EQ(hw.readEflags() & (1u << 9), 0u);
  hw.enableInterrupts();
  EXPECT_EQ(hw.trace(),
            (std::vector<Access>{CpuAccess(CpuEvent::ReadEflags, 0x202), CpuAccess(CpuEvent::DisableInterrupts),
                                 CpuAccess(CpuEvent::ReadEflags, 0x2), CpuAccess(CpuEvent::EnableInterrupts)}));
}

}  // namespace
