// The PCD service as the hooks see it: datum types, the pointer-size rule, and the trace.
#include <gtest/gtest.h>

#include <cstring>

#include "host/PcdDatabase.h"

namespace {

using host::PcdType;

// Checks the PCD database both through the PPI that modules call and through direct lookups such
// as numeric, text and trace. A token has one fixed type, and a set must use the setter of that
// type. Sets are traced with their bytes and status, whether or not they are accepted.
TEST(PcdDatabase, TokensCarryTheTypesTheHooksSetThemWith) {
  host::PcdDatabase db;
  struct Expect {
    uint32_t first, last;
    PcdType type;
  };
  // Both ends of a range are included; tokens 3 to 5 and 49 to 72 are not checked here.
  for (Expect e : {Expect{1, 2, PcdType::Ptr}, Expect{6, 7, PcdType::U16}, Expect{8, 10, PcdType::U32},
                   Expect{11, 11, PcdType::Bool}, Expect{12, 45, PcdType::U16}, Expect{46, 46, PcdType::Ptr},
                   Expect{47, 47, PcdType::U16}, Expect{48, 48, PcdType::U8}, Expect{73, 73, PcdType::Ptr},
                   Expect{74, 75, PcdType::U64}, Expect{76, 76, PcdType::Bool}}) {
    for (uint32_t t = e.first; t <= e.last; ++t) {
      EXPECT_EQ(db.token(t).type, e.type) << "token " << t;
    }
  }
  EXPECT_TRUE(db.has(76));
  EXPECT_FALSE(db.has(77));
  EXPECT_FALSE(db.has(0));
}

TEST(PcdDatabase, SetsOfTheWrongTypeAreRefusedAndLeaveTheValue) {
  host::PcdDatabase db;
  PCD_PPI *pcd = db.ppi();
  EXPECT_EQ(pcd->Set16(6, 0x30), EFI_SUCCESS);
  // 7 would fit into 16 bits, but the setter's type decides, not the value.
  EXPECT_EQ(pcd->Set32(6, 7), EFI_INVALID_PARAMETER);
  EXPECT_EQ(pcd->Set8(6, 7), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db.numeric(6), 0x30u);
  EXPECT_EQ(pcd->Get16(6), 0x30u);
  EXPECT_EQ(pcd->Set64(74, 0x5252524F5641Bull), EFI_SUCCESS);
  EXPECT_EQ(pcd->Get64(74), 0x5252524F5641Bull);
  EXPECT_EQ(pcd->SetBool(11, 1), EFI_SUCCESS);
  // Bool and U8 are both one byte wide, yet they do not stand in for each other.
  EXPECT_EQ(pcd->Set8(11, 1), EFI_INVALID_PARAMETER);
  // An unknown token gives a different error from a wrong type.
  EXPECT_EQ(pcd->Set16(200, 1), EFI_NOT_FOUND);
}

TEST(PcdDatabase, SetPtrBeyondTheMaximumWritesTheMaximumBack) {
  host::PcdDatabase db;
  PCD_PPI *pcd = db.ppi();
  // Larger than the 33 bytes claimed below, so that size stays within the array.
  char text[40] = "Harrowfield";
  // Eleven letters and the terminating null.
  UINTN size = 12;
  ASSERT_EQ(pcd->SetPtr(1, &size, text), EFI_SUCCESS);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(db.text(1), "Harrowfield");
  EXPECT_EQ(pcd->GetSize(1), 12u);

  size = 33;
  EXPECT_EQ(pcd->SetPtr(1, &size, text), EFI_INVALID_PARAMETER);
  // The size is in and out: a refused call returns the token's maximum, 32, and keeps the old
  // text.
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(db.text(1), "Harrowfield");
  EXPECT_EQ(pcd->Set16(1, 3), EFI_INVALID_PARAMETER);
}

TEST(PcdDatabase, TraceHoldsEverySetInOrderWithItsBytes) {
  host::PcdDatabase db;
  PCD_PPI *pcd = db.ppi();
  pcd->Set16(7, 0x1234);
  // Refused for its type, but still expected in the trace with the four bytes it tried to set.
  pcd->Set32(7, 1);
  char text[] = "AB";
  UINTN size = 3;
  pcd->SetPtr(46, &size, text);
  pcd->SetBool(76, 0);
  std::vector<host::PcdSet> expected = {
      {PcdType::U16, 7, 2, {0x34, 0x12}, EFI_SUCCESS},
      {PcdType::U32, 7, 4, {1, 0, 0, 0}, EFI_INVALID_PARAMETER},
      {PcdType::Ptr, 46, 3, {'A', 'B', 0}, EFI_SUCCESS},
      {PcdType::Bool, 76, 1, {0}, EFI_SUCCESS},
  };
  EXPECT_EQ(db.trace(), expected);
}

TEST(PcdDatabase, OperationsNoModuleUsesAreHarmless) {
  host::PcdDatabase db;
  using Unused = EFI_STATUS(EFIAPI *)();
  for (void *slot : {db.ppi()->Get8Ex, db.ppi()->SetPtrEx, db.ppi()->CallbackOnSet, db.ppi()->GetNextTokenSpace}) {
    ASSERT_NE(slot, nullptr);
    // The slots are untyped pointers, so they are cast to a function type before the call.
    EXPECT_EQ(reinterpret_cast<Unused>(slot)(), EFI_UNSUPPORTED);
  }
  EXPECT_TRUE(db.trace().empty());
}

TEST(PcdDatabase, TheDatabaseGivesToken76ItsOwnValue) {
  host::PcdDatabase db;
  EXPECT_EQ(db.numeric(76), 1u);
  // Token 9, by contrast, starts at zero.
  EXPECT_EQ(db.numeric(9), 0u);
}

}  // namespace
