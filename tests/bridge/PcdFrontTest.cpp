// The bridge's PCD front on the host (its trampolines are IA-32 code, as the host build is): each
// entry sends the call on, arguments and return value untouched, to the board layer's service when
// the caller's return address is the board layer's and to the firmware's otherwise, and the service
// that answers sees the caller's own return address.
#include <gtest/gtest.h>

#include <cstdint>

#include "bridge/PcdFront.h"

namespace {

struct Side {
  PCD_PPI ppi{};
  uint32_t calls = 0;
  uintptr_t lastToken = 0, lastValue = 0, returnAddress = 0;
};
Side ours, firmware;
bool callerIsBoardLayer = false;
uintptr_t addressAsked = 0;

bool inBoardLayer(uintptr_t address) {
  addressAsked = address;
  return callerIsBoardLayer;
}

template <Side &S>
EFI_STATUS EFIAPI set8(UINTN token, uint8_t value) {
  ++S.calls;
  S.lastToken = token, S.lastValue = value;
  S.returnAddress = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  return &S == &ours ? 0x11 : 0x22;
}

template <Side &S>
EFI_STATUS EFIAPI setPtr(UINTN token, UINTN *size, void *buffer) {
  ++S.calls;
  S.lastToken = token, S.lastValue = *size + *static_cast<uint8_t *>(buffer);
  *size = 7;
  return &S == &ours ? 0x33 : 0x44;
}

template <Side &S>
uint64_t EFIAPI get64(UINTN token) {
  ++S.calls;
  S.lastToken = token;
  return &S == &ours ? 0x1122334455667788ull : 0x8877665544332211ull;
}

template <Side &S>
void fill(Side &side) {
  side.ppi.Set8 = &set8<S>;
  side.ppi.SetPtr = &setPtr<S>;
  side.ppi.Get64 = &get64<S>;
}

class PcdFrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ours = {}, firmware = {};
    fill<ours>(ours);
    fill<firmware>(firmware);
    front = bridge::PcdFrontInit(&ours.ppi, &firmware.ppi, &inBoardLayer);
  }
  PCD_PPI *front = nullptr;
};

// The service that answers sees the return address into this test, the one the front decided by.
TEST_F(PcdFrontTest, EachCallReachesTheServiceOfItsCallerWithItsArguments) {
  for (bool boardLayer : {true, false}) {
    SCOPED_TRACE(boardLayer ? "a board-layer caller" : "another caller");
    Side &to = boardLayer ? ours : firmware;
    const Side &other = boardLayer ? firmware : ours;
    const uint32_t toCalls = to.calls, otherCalls = other.calls;
    const bridge::PcdFrontCounts before = bridge::PcdFrontCalls();
    callerIsBoardLayer = boardLayer;
    EXPECT_EQ(front->Set8(48, 0x5A), boardLayer ? 0x11u : 0x22u);
    EXPECT_EQ(to.calls, toCalls + 1);
    EXPECT_EQ(other.calls, otherCalls);
    EXPECT_EQ(to.lastToken, 48u);
    EXPECT_EQ(to.lastValue, 0x5Au);
    EXPECT_EQ(to.returnAddress, addressAsked);
    EXPECT_EQ(bridge::PcdFrontCalls().ToOurs, before.ToOurs + (boardLayer ? 1 : 0));
    EXPECT_EQ(bridge::PcdFrontCalls().ToFirmware, before.ToFirmware + (boardLayer ? 0 : 1));
  }
}

// Each entry keeps its slot: three arguments, a size written back, a 64-bit result in edx:eax.
TEST_F(PcdFrontTest, EachEntryGoesToTheSameEntryOfTheService) {
  uint8_t byte = 5;
  UINTN size = 3;
  callerIsBoardLayer = true;
  EXPECT_EQ(front->SetPtr(2, &size, &byte), 0x33u);
  EXPECT_EQ(ours.lastValue, 8u);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(front->Get64(75), 0x1122334455667788ull);
  callerIsBoardLayer = false;
  EXPECT_EQ(front->Get64(74), 0x8877665544332211ull);
  EXPECT_EQ(firmware.lastToken, 74u);
  EXPECT_EQ(ours.calls, 2u);
  EXPECT_EQ(firmware.calls, 1u);
}

// Every slot of the front is one of its entries, none the service's own.
TEST_F(PcdFrontTest, EverySlotIsAFrontEntry) {
  auto *slots = reinterpret_cast<void *const *>(front);
  for (uint32_t i = 0; i < sizeof(PCD_PPI) / sizeof(void *); ++i) {
    EXPECT_NE(slots[i], nullptr) << i;
    EXPECT_NE(slots[i], reinterpret_cast<void *const *>(&ours.ppi)[i]) << i;
  }
}

// Without a firmware service every call is ours, whoever makes it.
TEST_F(PcdFrontTest, WithoutAFirmwareServiceEveryCallIsOurs) {
  front = bridge::PcdFrontInit(&ours.ppi, nullptr, &inBoardLayer);
  callerIsBoardLayer = false;
  EXPECT_EQ(front->Set8(48, 1), 0x11u);
  EXPECT_EQ(ours.calls, 1u);
  EXPECT_EQ(firmware.calls, 0u);
}

}  // namespace
