// The one HOB-list walk (include/HobWalk.h) on lists built byte by byte: which HOBs it visits,
// where a broken list ends it, and what the find of a GUID HOB gives.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Guids.h"
#include "HobWalk.h"

namespace {

constexpr EFI_GUID Wanted = MakeGuid("6b1e8a2c-3d4f-4a5b-9c6d-7e8f9a0b1c2d");
constexpr EFI_GUID Other = MakeGuid("0f0e0d0c-0b0a-4908-8706-050403020100");

// A HOB list in an 8-aligned buffer: the hand-off HOB first, HOBs appended, EfiEndOfHobList set to
// where the end-of-list HOB is added.
class List {
 public:
  List() { add(EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE)); }
  // Appends a HOB of this type and length (its bytes beyond the header zero); returns its offset.
  uint32_t add(uint16_t type, uint16_t length) {
    const uint32_t at = used_;
    EFI_HOB_GENERIC_HEADER h{type, length, 0};
    std::memcpy(bytes() + at, &h, sizeof h);
    used_ += std::max<uint32_t>(length, 8);
    return at;
  }
  uint32_t addGuid(const EFI_GUID &name, uint16_t length = 32) {
    const uint32_t at = add(EFI_HOB_TYPE_GUID_EXTENSION, length);
    std::memcpy(bytes() + at + 8, &name, sizeof name);
    return at;
  }
  // The end-of-list HOB at the end, and the hand-off HOB pointing at it.
  void end() {
    setEnd(used_);
    add(EFI_HOB_TYPE_END_OF_HOB_LIST, 8);
  }
  void setEnd(int64_t offset) {
    const uint64_t address = reinterpret_cast<uintptr_t>(bytes()) + offset;
    std::memcpy(bytes() + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), &address, 8);
  }
  void setLength(uint32_t at, uint16_t length) { std::memcpy(bytes() + at + 2, &length, 2); }
  void setType(uint32_t at, uint16_t type) { std::memcpy(bytes() + at, &type, 2); }
  uint8_t *bytes() { return reinterpret_cast<uint8_t *>(storage_.data()); }
  uint32_t offsetOf(const void *hob) { return static_cast<uint32_t>(static_cast<const uint8_t *>(hob) - bytes()); }
  uint32_t used() const { return used_; }

 private:
  std::vector<uint64_t> storage_ = std::vector<uint64_t>(64);  // 512 bytes, 8-aligned
  uint32_t used_ = 0;
};

// Offsets 0 (hand-off), 56 (Other), 88 (Wanted), 120 (a resource HOB of type 3), 152 (Wanted), end 184.
List sample() {
  List l;
  l.addGuid(Other);
  l.addGuid(Wanted);
  l.add(3, 32);
  l.addGuid(Wanted);
  l.end();
  return l;
}

std::vector<uint32_t> visited(List &l, uint32_t capacity) {
  std::vector<uint32_t> at;
  ForEachHobIn(l.bytes(), capacity, [&](const EFI_HOB_GENERIC_HEADER *h) { at.push_back(l.offsetOf(h)); });
  return at;
}

struct Case {
  std::string name;
  std::function<void(List &)> damage;
  uint32_t capacity;
  std::vector<uint32_t> visits;  // every HOB visited, by offset
  std::vector<uint32_t> named;   // the GUID HOBs named Wanted visited
};

// gtest prints a parameter byte by byte otherwise.
void PrintTo(const Case &c, std::ostream *out) {
  *out << c.name;
}

std::vector<Case> cases() {
  const auto none = [](List &) {};
  const std::vector<uint32_t> all{0, 56, 88, 120, 152}, nothing{};
  return {
      {"WholeList", none, 512, all, {88, 152}},
      {"WholeListWithoutACapacity", none, HobListUnbounded, all, {88, 152}},
      {"EndHobJustInsideTheCapacity", none, 192, all, {88, 152}},
      {"EndHobBeyondTheCapacity", none, 191, nothing, {}},
      {"FirstHobNoHandoff", [](List &l) { l.setType(0, 3); }, 512, nothing, {}},
      {"HandoffShorterThanItsLayout", [](List &l) { l.setLength(0, 48); }, 512, nothing, {}},
      {"EndBeforeTheList", [](List &l) { l.setEnd(-8); }, HobListUnbounded, nothing, {}},
      {"EndAtTheFirstByte", [](List &l) { l.setEnd(0); }, 512, nothing, {}},
      {"EndHobEarly", [](List &l) { l.setType(120, EFI_HOB_TYPE_END_OF_HOB_LIST); }, 512, {0, 56, 88}, {88}},
      {"LengthBelowTheHeader", [](List &l) { l.setLength(88, 0); }, 512, {0, 56}, {}},
      {"LengthNotAMultipleOf8", [](List &l) { l.setLength(120, 36); }, 512, {0, 56, 88}, {88}},
      {"LengthRunsPastTheEnd", [](List &l) { l.setLength(152, 40); }, 512, {0, 56, 88, 120}, {88}},
      // Its last 16 bytes are then read as two HOBs of 8 bytes.
      {"AGuidHobTooShortForItsNameIsPassedOver",
       [](List &l) {
         l.setLength(88, 16);
         l.setLength(104, 8);
         l.setLength(112, 8);
       },
       512,
       {0, 56, 88, 104, 112, 120, 152},
       {152}},
  };
}

class HobWalk : public testing::TestWithParam<Case> {};

TEST_P(HobWalk, VisitsEachHobUpToWhereTheListBreaks) {
  List l = sample();
  GetParam().damage(l);
  EXPECT_EQ(visited(l, GetParam().capacity), GetParam().visits);
  std::vector<uint32_t> named;
  ForEachGuidHobIn(l.bytes(), GetParam().capacity, Wanted,
                   [&](const EFI_HOB_GUID_TYPE *h) { named.push_back(l.offsetOf(h)); });
  EXPECT_EQ(named, GetParam().named);
  const EFI_HOB_GUID_TYPE *first = FindGuidHobIn(l.bytes(), GetParam().capacity, Wanted);
  if (GetParam().named.empty()) {
    EXPECT_EQ(first, nullptr);
  } else {
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(l.offsetOf(first), GetParam().named.front());
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, HobWalk, testing::ValuesIn(cases()), [](const auto &info) { return info.param.name; });

// The find gives the first HOB of the name, and none when that one is too short for its reader,
// even with a longer one after it.
TEST(HobWalkFind, TheFirstOfTheNameOrNoneWhenItIsTooShort) {
  List l = sample();
  EXPECT_EQ(l.offsetOf(FindGuidHobIn(l.bytes(), 512, Wanted, 32)), 88u);
  EXPECT_EQ(FindGuidHobIn(l.bytes(), 512, Wanted, 33), nullptr);
  EXPECT_EQ(l.offsetOf(FindGuidHobIn(l.bytes(), 512, Other)), 56u);
  EXPECT_EQ(FindGuidHobIn(l.bytes(), 512, PlatformInfoGuid), nullptr);
}

}  // namespace
