// Each of the store's eleven operations, called by a probe module on a SKU of its own, answers the
// same on the host platform and on the emulated q35 machine, and as written here: the statuses,
// the blocks read back after each replacement, the cursors, and the store's entries afterwards.
#include <gtest/gtest.h>

#include <cstring>

#include "Guids.h"
#include "tests/probe/StoreProbe.h"
#include "tools/peisim/targets/MetalBoot.h"

namespace {

using namespace store_probe;
using Bytes = std::vector<uint8_t>;

// Runs one set of boot options twice, through the host platform and through the emulated machine,
// and puts each result through the same checker. The evidence is the probe SKU's last store entry,
// whose bytes are copied into an Answers record once the entry count and size have been checked. A
// closing loop then compares the ids and data of the two runs directly.
constexpr const char *kProbe = "StoreProbe";

peisim::BootOptions withProbe() {
  peisim::BootOptions o;
  o.board = {"Harrowfield", BoardSku, "", {}};
  o.moduleDir = PEI_MODULE_DIR;
  o.hardware = peisim::HardwareProfile::Q35;
  o.volume = PEI_TEST_VOLUME_DIR "/WithStoreProbe.fv";  // the shipped modules, then the probe
  return o;
}

// The pointer reaches into r.skus, so the boot result must outlive it; null means that no SKU has
// the probe's id.
const peisim::SkuView *probeSku(const peisim::BootResult &r) {
  for (const peisim::SkuView &s : r.skus) {
    if (s.id == ProbeSku) {
      return &s;
    }
  }
  return nullptr;
}

Bytes bytes(const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  return Bytes(b, b + n);
}

void expectAnswers(const peisim::BootResult &r) {
  SCOPED_TRACE(r.target);
  const peisim::SkuView *sku = probeSku(r);
  ASSERT_NE(sku, nullptr);
  EXPECT_EQ(std::memcmp(&sku->guid, &ProbeSkuGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(sku->name, "PROBE");
  ASSERT_EQ(sku->entries.size(), 2u) << "the second block, replaced, and the answers (the first was removed)";
  const auto &kept = sku->entries[0], &answers = sku->entries[1];
  EXPECT_EQ(kept.data, (Bytes{'S', 'E', 'T', 4}));
  ASSERT_EQ(answers.data.size(), sizeof(Answers));
  Answers a;
  std::memcpy(&a, answers.data.data(), sizeof a);
  EXPECT_EQ(a.Signature, AnswersSignature);
  // All calls are expected to succeed except two: asking for data past the last block, and
  // removing a block that is already gone.
  std::vector<EFI_STATUS> statuses(a.Status, a.Status + CallCount);
  std::vector<EFI_STATUS> expected(CallCount, EFI_SUCCESS);
  expected[GetNextDataPastLast] = EFI_NOT_FOUND;
  expected[RemoveDataByIdAgain] = EFI_NOT_FOUND;
  EXPECT_EQ(statuses, expected);
  EXPECT_EQ(std::memcmp(&a.InfoGuid, &ProbeSkuGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(std::string(a.InfoName, strnlen(a.InfoName, sizeof a.InfoName)), "PROBE");
  // Ids run on without reuse: if the first block got 5, the second keeps 6 through its replacement
  // and the answers get 7, although 5 has been removed by then.
  EXPECT_EQ(a.SecondEntryId, a.FirstEntryId + 1);
  EXPECT_EQ(kept.id, a.SecondEntryId);
  EXPECT_EQ(answers.id, a.SecondEntryId + 1);
  EXPECT_EQ(a.SkuDataSize, 12u);
  EXPECT_EQ(bytes(a.SkuData, 12), (Bytes{'S', 'E', 'C', 'O', 'N', 'D', 0, 0, 0, 0, 0, 2}));
  EXPECT_EQ(a.DataSize, 8u);
  // Twelve bytes are compared although the size is 8, so the four after the block must be zero as
  // well.
  EXPECT_EQ(bytes(a.Data, 12), (Bytes{'U', 'P', 'D', 'A', 'T', 'E', 'D', 3, 0, 0, 0, 0}));
  EXPECT_EQ(a.NextCursor, a.SecondEntryId);
  EXPECT_EQ(a.NextSize, 4u);
  EXPECT_EQ(bytes(a.NextData, 12), (Bytes{'S', 'E', 'T', 4, 0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(r.selected);
  EXPECT_EQ(r.selected->id, BoardSku) << "the probe leaves the board's SKU current";
}

TEST(StoreOperations, EveryOperationAnswersTheSameOnBothTargets) {
  const peisim::BootResult host = peisim::boot(withProbe());
  ASSERT_TRUE(host.errors.empty()) << host.errors.front().text;
  expectAnswers(host);
  const peisim::MetalBoot metal = peisim::bootOnMetal(withProbe());  // the same volume, loaded by QEMU
  ASSERT_TRUE(metal.result) << metal.error;
  ASSERT_TRUE(metal.report->succeeded()) << metal.run.output.substr(0, 3000);
  expectAnswers(*metal.result);
  const peisim::SkuView *h = probeSku(host), *q = probeSku(*metal.result);
  ASSERT_TRUE(h && q);
  ASSERT_EQ(h->entries.size(), q->entries.size());
  for (size_t i = 0; i < h->entries.size(); ++i) {
    EXPECT_EQ(h->entries[i].id, q->entries[i].id) << i;
    EXPECT_EQ(h->entries[i].data, q->entries[i].data) << i;
  }
}

}  // namespace
