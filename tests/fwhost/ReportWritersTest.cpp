// The report lines both firmware-side hosts write the same way, on the host: the store's SKUs and
// entries (a store module run on the host platform), the PCD service's tokens and sets, and the
// published SKU HOBs of a HOB list, each checked by the validating reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SkuHobReader.h"
#include "fwhost/PcdService.h"
#include "fwhost/ReportWriters.h"
#include "tests/fwhost/Console.h"
#include "tests/support/DamagedSkuHobs.h"
#include "tests/support/Store.h"

extern "C" char __executable_start, etext;  // the test program's code, where the PCD calls come from

namespace {

using testing_support::Bytes;

std::vector<std::string> linesOf(const std::string &text, const std::string &tag) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    if (line.starts_with("pm:" + tag + " ")) {
      out.push_back(line);
    }
    at = end + 1;
  }
  return out;
}

class ReportStore : public testing_support::StoreTest {
 protected:
  uint32_t report() {
    const host::Heap &heap = platform().foundation().heap();
    return fwhost::ReportStore(store_, StoreMemory::InPlace(heap.base(), heap.capacity()));
  }
};

TEST_F(ReportStore, GivesEverySkuInCreationOrderWithItsEntriesThenTheSelection) {
  ASSERT_EQ(store_->DefineSku(store_, 0x30, &testing_support::SkuG1, "Board"), EFI_SUCCESS);
  ASSERT_EQ(add(0x30, testing_support::DataA, {0x01, 0x02, 0x03}), EFI_SUCCESS);
  ASSERT_EQ(add(DefaultSkuId, testing_support::DataB, {0xAB, 0xCD}), EFI_SUCCESS);
  fwhost_test::takeConsole();
  EXPECT_EQ(report(), 2u);
  EXPECT_EQ(fwhost_test::takeConsole(),
            "pm:sku A55AA55A A55AA55A-A55A-A55A-A5A5-A5A5A5A5A5A5 44454641554C54 0\n"
            "pm:entry A55AA55A 2 0B0B0B0B-0000-4000-8000-00000000000B 2 ABCD\n"
            "pm:sku 30 00000001-1111-4111-8111-111111111111 426F617264 0\n"
            "pm:entry 30 1 0A0A0A0A-0000-4000-8000-00000000000A 3 010203\n"
            "pm:selected -\n");

  ASSERT_EQ(store_->SelectSku(store_, 0x30, &testing_support::SkuG1, "Board"), EFI_SUCCESS);
  report();
  const std::string selected = fwhost_test::takeConsole();
  EXPECT_EQ(linesOf(selected, "sku")[1], "pm:sku 30 00000001-1111-4111-8111-111111111111 426F617264 1");
  EXPECT_EQ(linesOf(selected, "selected"), std::vector<std::string>{"pm:selected 30"});
}

TEST(ReportPcd, GivesEveryTokenThenEverySetRefusedOnesToo) {
  fwhost::PcdInit();
  PCD_PPI *pcd = fwhost::PcdInterface();
  EXPECT_EQ(pcd->Set8(48, 0x5A), EFI_SUCCESS);
  EXPECT_EQ(pcd->Set16(48, 0x1234), EFI_INVALID_PARAMETER);  // token 48 is an 8-bit one
  std::vector<uint8_t> text(70, 'A');
  UINTN size = text.size();
  EXPECT_EQ(pcd->SetPtr(1, &size, text.data()), EFI_INVALID_PARAMETER);  // beyond the 32 bytes of token 1
  fwhost_test::takeConsole();
  fwhost::ReportPcd();
  const std::string report = fwhost_test::takeConsole();

  const std::vector<std::string> tokens = linesOf(report, "pcd");
  ASSERT_EQ(tokens.size(), 76u);
  EXPECT_EQ(tokens[0], "pm:pcd 1 string 1 00");  // an empty string: its terminating byte
  EXPECT_EQ(tokens[47], "pm:pcd 30 u8 1 5A");
  EXPECT_EQ(tokens[75], "pm:pcd 4C bool 1 01");

  // Each set: operation, token, bytes offered, the first 64 of them, status, and the caller.
  const std::vector<std::string> sets = linesOf(report, "pcdset");
  ASSERT_EQ(sets.size(), 3u);
  std::string sixtyFour;
  for (int i = 0; i < 64; ++i) {
    sixtyFour += "41";
  }
  const std::string want[] = {"pm:pcdset u8 30 1 5A 0 ", "pm:pcdset u16 30 2 3412 80000002 ",
                              "pm:pcdset string 1 46 " + sixtyFour + " 80000002 "};
  for (size_t i = 0; i < sets.size(); ++i) {
    ASSERT_TRUE(sets[i].starts_with(want[i])) << sets[i];
    const uintptr_t caller = std::stoul(sets[i].substr(want[i].size()), nullptr, 16);
    EXPECT_TRUE(caller >= reinterpret_cast<uintptr_t>(&__executable_start) &&
                caller < reinterpret_cast<uintptr_t>(&etext))
        << std::hex << caller;
  }
}

// A HOB list of our own: the hand-off HOB, a GUID HOB of another name, a good and a damaged
// CurrentSkuHob, a HOB of another type, the end.
class ReportHobs : public ::testing::Test {
 protected:
  void append(const Bytes &hob) { list.insert(list.end(), hob.begin(), hob.end()); }
  static Bytes header(uint16_t type, uint16_t length) {
    Bytes b(length, 0x77);
    std::memcpy(&b[0], &type, 2);
    std::memcpy(&b[2], &length, 2);
    std::memset(&b[4], 0, 4);
    return b;
  }
  void end() {
    append(header(EFI_HOB_TYPE_END_OF_HOB_LIST, 8));
    EFI_HOB_HANDOFF_INFO_TABLE handoff{};
    handoff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof handoff, 0};
    handoff.EfiEndOfHobList = reinterpret_cast<uintptr_t>(list.data()) + list.size() - 8;
    std::memcpy(list.data(), &handoff, sizeof handoff);
  }
  static std::string hex(const Bytes &b) {
    std::string out;
    for (uint8_t v : b) {
      out += "0123456789ABCDEF"[v >> 4];
      out += "0123456789ABCDEF"[v & 15];
    }
    return out;
  }

  Bytes list = Bytes(sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0);
  std::vector<std::pair<std::string, std::string>> errors;
};

std::vector<std::pair<std::string, std::string>> *reported = nullptr;

void recordError(const char *what, const char *name) {
  reported->push_back({what, name != nullptr ? name : ""});
}

TEST_F(ReportHobs, GivesEachSkuHobInListOrderAndTheReadersFault) {
  Bytes other = testing_support::wellFormedSkuHob();
  std::memcpy(&other[8], &PlatformInfoGuid, sizeof(EFI_GUID));
  const Bytes good = testing_support::wellFormedSkuHob();
  Bytes damaged = good;
  damaged[24] = 'X';  // the image's signature: the reader's fault at the image's first byte
  list.reserve(0x1000);
  append(other);
  append(good);
  append(header(0x0003, 48));  // a resource descriptor
  append(damaged);
  end();

  reported = &errors;
  uint32_t published = 0, valid = 0;
  fwhost_test::takeConsole();
  fwhost::ReportHobs(list.data(), static_cast<uint32_t>(list.size()), &recordError, &published, &valid);
  EXPECT_EQ(fwhost_test::takeConsole(), "pm:hob CurrentSkuHob 1 " + hex(good) + "\npm:hob CurrentSkuHob 0 " +
                                            hex(damaged) + "\npm:hobfault CurrentSkuHob 18 " +
                                            SkuHobFaultText(SkuHobFault::BadSignature) + "\n");
  EXPECT_EQ(published, 2u);
  EXPECT_EQ(valid, 1u);
  EXPECT_EQ(
      errors,
      (std::vector<std::pair<std::string, std::string>>{{"published HOB refused by the reader", "CurrentSkuHob"}}));
}

// The capacity bounds the list: one whose hand-off HOB states an end beyond it is not walked.
TEST_F(ReportHobs, AListThatEndsBeyondItsCapacityIsNotWalked) {
  append(testing_support::wellFormedSkuHob());
  end();
  reported = &errors;
  uint32_t published = 0, valid = 0;
  fwhost_test::takeConsole();
  fwhost::ReportHobs(list.data(), static_cast<uint32_t>(list.size()) - 8, &recordError, &published, &valid);
  EXPECT_EQ(published, 0u);
  EXPECT_EQ(fwhost_test::takeConsole(), "");
  fwhost::ReportHobs(list.data(), static_cast<uint32_t>(list.size()), &recordError, &published, &valid);
  EXPECT_EQ(published, 1u);
  EXPECT_EQ(valid, 1u);
  EXPECT_TRUE(errors.empty());
}

}  // namespace
