// The core's PCD service on its own: what the set hook hears, a lowered maximum, and which store
// the table acts on.
#include <gtest/gtest.h>

#include <vector>

#include "pei/PcdService.h"

namespace {

// Drives a PcdStore through its PCD_PPI table while a hook copies each reported set into a vector,
// to be compared after the calls. The fixture's store becomes active in SetUp and is deactivated
// in TearDown. Because the table serves whichever store is active, a test that starts a second one
// has to deactivate it before it ends.
struct Heard {
  PcdDatumType operation;
  uint32_t token, offered;
  std::vector<uint8_t> bytes;
  EFI_STATUS status;
  bool operator==(const Heard &) const = default;
};

class PcdServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { store.Init({&heard, &Hear}); }
  void TearDown() override { store.Deactivate(); }
  // Static so that it can serve as a plain function pointer; the context argument carries the
  // vector to fill. Null bytes are recorded as an empty vector.
  static void Hear(void *context, const pei::PcdSetMade &s) {
    const auto *b = static_cast<const uint8_t *>(s.Bytes);
    static_cast<std::vector<Heard> *>(context)->push_back(
        {s.Operation, s.Token, s.Offered,
         b != nullptr ? std::vector<uint8_t>(b, b + s.Offered) : std::vector<uint8_t>{}, s.Status});
  }
  // Call it only for tokens the store has, as the result is dereferenced at once.
  std::vector<uint8_t> value(uint32_t token) const {
    const pei::PcdValue *v = store.Token(token);
    return {v->Bytes, v->Bytes + v->Size};
  }

  // Declared before the store, and so destroyed after it, because the hook is given this vector's
  // address.
  std::vector<Heard> heard;
  pei::PcdStore store;
};

TEST_F(PcdServiceTest, TheHookHearsEverySetAsOfferedBeforeAnyMaximumIsWrittenBack) {
  PCD_PPI *pcd = store.Interface();
  char text[40] = "Harrowfield-with-a-longer-tail-of-text";
  UINTN size = 39;
  EXPECT_EQ(pcd->SetPtr(46, &size, text), EFI_INVALID_PARAMETER);
  // The refused call replaces the 39 offered (38 characters and the terminator) with the maximum,
  // 16, yet the hook must still have heard 39.
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(pcd->SetPtr(46, nullptr, text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(pcd->Set16(6, 0x4142), EFI_SUCCESS);
  EXPECT_EQ(pcd->Set8(77, 1), EFI_NOT_FOUND);
  const std::vector<Heard> want = {
      {PcdDatumType::Ptr, 46, 39, std::vector<uint8_t>(text, text + 39), EFI_INVALID_PARAMETER},
      {PcdDatumType::Ptr, 46, 0, {}, EFI_INVALID_PARAMETER},
      {PcdDatumType::U16, 6, 2, {0x42, 0x41}, EFI_SUCCESS},
      {PcdDatumType::U8, 77, 1, {1}, EFI_NOT_FOUND},
  };
  EXPECT_EQ(heard, want);
  EXPECT_EQ(value(46), std::vector<uint8_t>{0});
  EXPECT_EQ(value(6), (std::vector<uint8_t>{0x42, 0x41}));
}

TEST_F(PcdServiceTest, ALoweredMaximumRefusesWhatTheDeclaredOneTakes) {
  store.LimitSize(1, 8);
  char text[] = "Brackmoor";
  UINTN size = sizeof text;
  EXPECT_EQ(store.Interface()->SetPtr(1, &size, text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(size, 8u);
  // The refusal already left 8 here. Exactly the maximum is accepted, so the text is stored cut to
  // eight characters with no terminator.
  size = 8;
  EXPECT_EQ(store.Interface()->SetPtr(1, &size, text), EFI_SUCCESS);
  EXPECT_EQ(value(1), (std::vector<uint8_t>{'B', 'r', 'a', 'c', 'k', 'm', 'o', 'o'}));
  EXPECT_EQ(store.Token(1)->MaxSize, 8u);
}

TEST_F(PcdServiceTest, TheTableActsOnTheNewestActiveStore) {
  pei::PcdStore inner;
  std::vector<Heard> innerHeard;
  inner.Init({&innerHeard, &Hear});
  EXPECT_EQ(store.Interface()->Set16(7, 5), EFI_SUCCESS);  // any table: the active store answers
  EXPECT_EQ(inner.Token(7)->Bytes[0], 5u);
  EXPECT_EQ(store.Token(7)->Bytes[0], 0u);
  EXPECT_EQ(innerHeard.size(), 1u);
  EXPECT_TRUE(heard.empty());
  inner.Deactivate();
  EXPECT_EQ(store.Interface()->Get16(7), 0u);  // the one active before answers again
  EXPECT_EQ(inner.Interface()->Set16(7, 6), EFI_SUCCESS);
  EXPECT_EQ(store.Token(7)->Bytes[0], 6u);
  EXPECT_EQ(inner.Token(7)->Bytes[0], 5u);
  EXPECT_EQ(innerHeard.size(), 1u);
  EXPECT_EQ(heard.size(), 1u);
}

}  // namespace
