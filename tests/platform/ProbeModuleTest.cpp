// The platform library as seen from inside a module binary.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "tests/probe/ProbePpi.h"
#include "tests/support/Harness.h"

namespace {

using host::IoRead;
using host::IoWrite;
using host::MmioRead;
using host::MmioWrite;

// Running the module installs its PPI, and the tests then call module code through that table. A
// failed assertion in SetUp keeps the test body from running with a null probe_.
class ProbeModule : public testing_support::PlatformTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(run("PlatformProbe"), EFI_SUCCESS);
    probe_ = locate<ProbePpi>(ProbePpiGuid);
    ASSERT_NE(probe_, nullptr);
    // The entry point has already written to a port, so the trace is emptied to let each test
    // compare it with its own accesses alone.
    hardware().clearTrace();
  }
  const ProbePpi *probe_ = nullptr;
};

TEST_F(ProbeModule, EntryPointUsesServicesAndBoundaryAsItRuns) {
  EFI_PEI_PPI_DESCRIPTOR *descriptor = nullptr;
  void *ppi = nullptr;
  ASSERT_EQ(foundation().locatePpi(&ProbePpiGuid, 0, &descriptor, &ppi), EFI_SUCCESS);
  // The descriptor it installed lies in the heap, inside the record it allocated.
  EXPECT_TRUE(foundation().heap().contains(reinterpret_cast<uintptr_t>(descriptor)));
  // The descriptor is a member of the allocated record, so subtracting its offset gives the start
  // of the record and access to the values the entry point stored.
  auto *record =
      reinterpret_cast<ProbeRecord *>(reinterpret_cast<uint8_t *>(descriptor) - offsetof(ProbeRecord, Descriptor));
  EXPECT_EQ(record->Signature, ProbeSignature);
  EXPECT_EQ(record->IdtBase, foundation().idtBase());
  EXPECT_EQ(probe_->Signature, ProbeSignature);

  auto hobs = foundation().guidHobs(ProbeHobGuid);
  ASSERT_EQ(hobs.size(), 1u);
  // The length is an 8-byte HOB header, a 16-byte GUID and the 8-byte counter value: 32 in all.
  EXPECT_EQ(hobs[0]->Header.HobLength, 32u);
  uint64_t tsc = 0;
  // Adding 1 to the pointer steps over the header and GUID to the data.
  std::memcpy(&tsc, hobs[0] + 1, sizeof tsc);
  EXPECT_EQ(tsc, record->Tsc);
}

TEST_F(ProbeModule, EntryPointWritesItsPostCode) {
  // The fixture cleared its own trace, so the module is run again on a new platform. Comparing the
  // whole trace also shows that the entry point makes no other recorded access.
  host::Platform fresh;
  ASSERT_EQ(host::runModule(fresh, testing_support::load("PlatformProbe")), EFI_SUCCESS);
  EXPECT_EQ(fresh.hardware().trace(), std::vector<host::Access>{IoWrite(ProbePostPort, 1, ProbePostCode)});
}

TEST_F(ProbeModule, ServicesReferenceIsFetchedAtEveryUse) {
  EXPECT_EQ(probe_->ServicesRef(), foundation().servicesRef());
  {
    // A second platform becomes active: the module must see its reference, not a remembered one.
    host::Platform other;
    // The scope ends the second platform before the last check, which relies on the fixture's
    // platform becoming the active one again.
    EXPECT_EQ(probe_->ServicesRef(), other.foundation().servicesRef());
  }
  EXPECT_EQ(probe_->ServicesRef(), foundation().servicesRef());
}

TEST_F(ProbeModule, CopyHandlesOverlapInBothDirections) {
  struct Case {
    size_t destination, source, length;
  };
  // In order: destination above the source with bytes 4 to 9 shared, destination below it, both
  // the same, no overlap, and a length of zero that must change nothing.
  for (Case c : {Case{4, 0, 10}, Case{0, 4, 10}, Case{3, 3, 5}, Case{20, 0, 8}, Case{0, 2, 0}}) {
    std::vector<uint8_t> buffer(32), expected(32);
    // The values 1 to 32 are all different, so a byte taken from the wrong place or already
    // overwritten shows up.
    std::iota(buffer.begin(), buffer.end(), 1);
    expected = buffer;
    std::memmove(expected.data() + c.destination, expected.data() + c.source, c.length);
    probe_->Copy(buffer.data() + c.destination, buffer.data() + c.source, c.length);
    EXPECT_EQ(buffer, expected) << "destination " << c.destination << " source " << c.source;
  }
}

TEST_F(ProbeModule, FillsWriteExactlyTheirRange) {
  std::vector<uint8_t> b(16, 0xEE);
  probe_->Fill(b.data() + 1, 3, 0x5A);
  EXPECT_EQ(b, (std::vector<uint8_t>{0xEE, 0x5A, 0x5A, 0x5A, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                     0xEE, 0xEE}));
  probe_->Zero(b.data(), 2);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[2], 0x5A);

  std::vector<uint8_t> p32(10, 0);
  // The length is in bytes, not in pattern units: 10 bytes hold two full patterns and then the two
  // low bytes 0x44 and 0x33.
  probe_->Fill32(p32.data(), 10, 0x11223344);
  EXPECT_EQ(p32, (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11, 0x44, 0x33}));
  std::vector<uint8_t> p64(12, 0);
  probe_->Fill64(p64.data(), 12, 0x0102030405060708ull);
  EXPECT_EQ(p64, (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1, 8, 7, 6, 5}));
}

TEST_F(ProbeModule, CompilerGeneratedCopiesUseTheModulesRoutines) {
  ProbeBlob source{}, destination{};
  std::iota(std::begin(source.Bytes), std::end(source.Bytes), 0);
  // The 0xFF filling differs from the zeros that value initialisation left, so bytes the copy
  // misses are noticed.
  std::memset(destination.Bytes, 0xFF, sizeof destination.Bytes);
  probe_->AssignBlob(&destination, &source);
  EXPECT_EQ(std::memcmp(destination.Bytes, source.Bytes, sizeof source.Bytes), 0);
  probe_->ClearBlob(&destination);
  EXPECT_EQ(std::count(std::begin(destination.Bytes), std::end(destination.Bytes), 0), 256);
}

TEST_F(ProbeModule, ProcessorAccessesReachTheHostInOrderWithTheirWidths) {
  // The port space is little-endian by byte: 0x500 holds D4, 0x501 C3, 0x502 B2 and 0x503 A1. The
  // word at 0x502 is therefore 0xA1B2, and writing 0x77 to 0x501 replaces only C3.
  hardware().setPort(0x500, 4, 0xA1B2C3D4);
  EXPECT_EQ(probe_->PortRead(0x500, 4), 0xA1B2C3D4u);
  EXPECT_EQ(probe_->PortRead(0x502, 2), 0xA1B2u);
  probe_->PortWrite(0x501, 1, 0x77);
  EXPECT_EQ(probe_->PortRead(0x500, 4), 0xA1B277D4u);
  EXPECT_EQ(probe_->MemRead(0xFED00000, 4), 0xFFFFFFFFu);  // nothing decodes it
  probe_->MemWrite(0xFED00010, 2, 0x1234);
  // The trace lists the module's accesses alone; presetting the port with setPort leaves no
  // record.
  EXPECT_EQ(hardware().trace(),
            (std::vector<host::Access>{IoRead(0x500, 4, 0xA1B2C3D4), IoRead(0x502, 2, 0xA1B2), IoWrite(0x501, 1, 0x77),
                                       IoRead(0x500, 4, 0xA1B277D4), MmioRead(0xFED00000, 4, 0xFFFFFFFF),
                                       MmioWrite(0xFED00010, 2, 0x1234)}));
}

TEST_F(ProbeModule, UnboundMemoryAccessesAreTheLoadsAndStoresThemselves) {
  // Without a bound table the access routines execute the real instruction; memory accesses can
  // run on the host too, against ordinary memory, and reach no model.
  host::LoadedModule module = testing_support::load("PlatformProbe");
  alignas(4) uint8_t memory[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  const uint32_t at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(memory));
  // The table is removed through this handle while the accesses go through probe_, so both must
  // refer to the same loaded binary.
  module.bind(nullptr);
  // Results are only collected until the table is bound again, so no failing check can leave the
  // module unbound for later tests.
  const uint32_t read8 = probe_->MemRead(at + 1, 1), read16 = probe_->MemRead(at + 2, 2),
                 read32 = probe_->MemRead(at + 4, 4);
  probe_->MemWrite(at, 1, 0xA1);
  probe_->MemWrite(at + 2, 2, 0xB2C3);
  probe_->MemWrite(at + 4, 4, 0xD4E5F607);
  module.bind(platform().cpu());
  // The loads are little-endian: bytes 0x33 0x44 at offset 2 read as 0x4433. The stores mirror
  // this, so 0xB2C3 lands as C3 B2, and byte 1 keeps its 0x22.
  EXPECT_EQ(read8, 0x22u);
  EXPECT_EQ(read16, 0x4433u);
  EXPECT_EQ(read32, 0x88776655u);
  EXPECT_EQ(std::vector<uint8_t>(memory, memory + 8),
            (std::vector<uint8_t>{0xA1, 0x22, 0xC3, 0xB2, 0x07, 0xF6, 0xE5, 0xD4}));
  EXPECT_EQ(hardware().trace(), std::vector<host::Access>{});
}

TEST_F(ProbeModule, InterruptFlagAndTimeStampCounter) {
  EXPECT_EQ(probe_->Eflags() & EFLAGS_IF, EFLAGS_IF);
  probe_->Cli();
  EXPECT_EQ(probe_->Eflags() & EFLAGS_IF, 0u);
  EXPECT_FALSE(hardware().interruptsEnabled());
  probe_->Sti();
  EXPECT_TRUE(hardware().interruptsEnabled());

  // The second argument is the step: the first read returns the set value, and the next one is
  // 0x10 higher.
  hardware().setTsc(0x1122334455667788ull, 0x10);
  EXPECT_EQ(probe_->Tsc(), 0x1122334455667788ull);
  EXPECT_EQ(probe_->Tsc(), 0x1122334455667798ull);
}

TEST_F(ProbeModule, PeiServicesFromInsideTheModule) {
  void *buffer = nullptr;
  ASSERT_EQ(probe_->Allocate(20, &buffer), EFI_SUCCESS);
  EXPECT_TRUE(foundation().heap().contains(reinterpret_cast<uintptr_t>(buffer)));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 8, 0u);
  // Pool memory is described by a HOB with a 16-bit length, so 0x10000 bytes cannot be represented
  // and the request is refused.
  EXPECT_EQ(probe_->Allocate(0x10000, &buffer), EFI_OUT_OF_RESOURCES);

  void *hob = nullptr;
  ASSERT_EQ(probe_->MakeHob(30, &hob), EFI_SUCCESS);
  // The requested 30 bytes are rounded up to the next multiple of 8.
  EXPECT_EQ(static_cast<EFI_HOB_GENERIC_HEADER *>(hob)->HobLength, 32u);

  void *pcd = nullptr;
  EXPECT_EQ(probe_->Locate(&PcdPpiGuid, &pcd), EFI_SUCCESS);
  EXPECT_EQ(pcd, platform().pcd().ppi());
  EXPECT_EQ(probe_->Locate(&SkuSelectorPpiGuid, &pcd), EFI_NOT_FOUND);
}

}  // namespace
