// The chipset model: configuration space through both mechanisms, the root-complex block, and the
// sideband interface inside it.
#include <gtest/gtest.h>

#include "host/Chipset.h"

namespace {

using namespace host;

// The order of the members matters: chipset is built from hw, so hw has to be declared first. Each
// test gets a new pair, and no register value carries over.
class ChipsetModel : public ::testing::Test {
 protected:
  Hardware hw;
  Chipset chipset{hw};
};

TEST_F(ChipsetModel, BothMechanismsReachTheSameConfigurationSpace) {
  hw.mmioWrite(Chipset::mmioAddress(kLpc, 0xB8), 4, 0x11223344);
  // Bit 31 enables the cycle, 0xF8 is device 31 function 0, and 0xB8 is the register.
  hw.ioWrite(0xCF8, 4, 0x8000F8B8);
  EXPECT_EQ(hw.ioRead(0xCF8, 4), 0x8000F8B8u);  // the address latch reads back
  EXPECT_EQ(hw.ioRead(0xCFC, 4), 0x11223344u);
  EXPECT_EQ(hw.ioRead(0xCFD, 1), 0x33u);
  // Port 0xCFE is byte 2 of the data window, so only the upper half of the register changes.
  hw.ioWrite(0xCFE, 2, 0xBEEF);
  EXPECT_EQ(hw.mmioRead(Chipset::mmioAddress(kLpc, 0xB8), 4), 0xBEEF3344u);
  EXPECT_EQ(chipset.config(kLpc, 0xB8, 4), 0xBEEF3344u);

  hw.ioWrite(0xCF8, 4, 0x0000F8B8);  // enable bit clear: no configuration cycle
  EXPECT_EQ(hw.ioRead(0xCFC, 4), 0xFFFFFFFFu);
  EXPECT_EQ(hw.mmioRead(Chipset::mmioAddress({0, 3, 0}, 0), 4), 0xFFFFFFFFu);  // no such function
  // Device, function and register are shifted by 15, 12 and 0: device 31 function 2 gives 0xFA000,
  // and register 0x90 is added.
  EXPECT_EQ(Chipset::mmioAddress(kSata, 0x90), 0x800FA090u);
  EXPECT_EQ(Chipset::mmioAddress(kSecondSata, 0x9C), 0x8008C09Cu);
}

TEST_F(ChipsetModel, TheRootComplexBlockFollowsRegisterF0WithBit0Cleared) {
  chipset.setConfig(kLpc, 0xF0, 4, 0xFED28001);
  EXPECT_EQ(chipset.rootComplexBase(), 0xFED28000u);
  hw.mmioWrite(0xFED28000 + Chipset::kSbAddress, 4, 0x07002088);
  EXPECT_EQ(hw.mmioRead(0xFED28000 + Chipset::kSbAddress, 4), 0x07002088u);
  EXPECT_EQ(hw.mmioRead(0xFED1C000 + Chipset::kSbAddress, 4), 0xFFFFFFFFu);  // the old place decodes nothing
}

// Register 0xF0 is read from the function's space on every access: once the function is gone it reads
// all ones, and the block is no longer at its old place.
TEST_F(ChipsetModel, TheRootComplexBlockLeavesWithTheLpcFunction) {
  const uint32_t address = Chipset::kDefaultRootComplex - 1 + Chipset::kSbAddress;
  hw.mmioWrite(address, 4, 0x07002088);
  EXPECT_EQ(hw.mmioRead(address, 4), 0x07002088u);
  chipset.removeFunction(kLpc);
  EXPECT_EQ(chipset.config(kLpc, 0xF0, 4), 0xFFFFFFFFu);
  hw.mmioWrite(address, 4, 0x12345678);
  EXPECT_EQ(hw.mmioRead(address, 4), 0xFFFFFFFFu);
}

TEST_F(ChipsetModel, SidebandOperationsUseTheRegisterFileAndReportFailures) {
  const uint32_t base = chipset.rootComplexBase();
  chipset.setSideband(0xEA002488, 0xCAFE);
  chipset.setBusyPolls(2);
  hw.mmioWrite(base + Chipset::kSbAddress, 4, 0xEA002488);
  // The low byte's bit 0 starts the operation and the high byte is its opcode, 6 to read, so the
  // address must be written before.
  hw.mmioWrite(base + Chipset::kSbStatus, 2, 0x0601);
  EXPECT_EQ(hw.mmioRead(base + Chipset::kSbStatus, 1), 0x01u);
  EXPECT_EQ(hw.mmioRead(base + Chipset::kSbStatus, 1), 0x01u);
  EXPECT_EQ(hw.mmioRead(base + Chipset::kSbStatus, 1), 0x00u);
  EXPECT_EQ(hw.mmioRead(base + Chipset::kSbData, 4), 0xCAFEu);

  // With no busy polls the first status read already shows the outcome.
  chipset.setBusyPolls(0);
  chipset.failSidebandWrite(0xEA002488);
  hw.mmioWrite(base + Chipset::kSbData, 4, 0x1234);
  hw.mmioWrite(base + Chipset::kSbStatus, 2, 0x0701);
  EXPECT_EQ(hw.mmioRead(base + Chipset::kSbStatus, 1), 0x02u);  // completion status: failed
  // A failed write leaves the register as it was, while the log keeps the value that was tried.
  EXPECT_EQ(chipset.sideband(0xEA002488), 0xCAFEu);
  EXPECT_EQ(chipset.operations(),
            (std::vector<Chipset::SidebandOperation>{{0xEA002488, 6, 0xCAFE, false}, {0xEA002488, 7, 0x1234, true}}));
}

}  // namespace
