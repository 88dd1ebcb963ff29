// The PEI Foundation stand-in as the modules can observe it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Guids.h"
#include "host/Foundation.h"

namespace {

// Drives a Foundation directly through its PPI, notification, HOB, pool and migration calls and
// checks what a module would see. Notify callbacks get no test context, so they record their runs
// in the file-wide callLog, whose order the tests compare. Descriptors are kept by address, not
// copied, so they have to outlive their use by the Foundation. Two parameterized suites extend the
// fixture: one moves the heap up and down, the other damages a HOB length.
constexpr EFI_GUID GuidA = MakeGuid("11111111-2222-3333-4444-555555555555");
constexpr EFI_GUID GuidB = MakeGuid("66666666-7777-8888-9999-aaaaaaaaaaaa");
constexpr uint32_t kPpi = EFI_PEI_PPI_DESCRIPTOR_PPI;
constexpr uint32_t kLast = EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
constexpr uint32_t kCallback = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK;

std::vector<std::string> callLog;
host::Foundation *current = nullptr;

// Reads the interface as an int, so it may only be registered for PPIs that point to one; a GUID
// other than GuidA is logged as "B:".
EFI_STATUS EFIAPI LogCallback(EFI_PEI_SERVICES_REF, EFI_PEI_NOTIFY_DESCRIPTOR *d, void *ppi) {
  callLog.push_back((GuidEqual(*d->Guid, GuidA) ? "A:" : "B:") + std::to_string(*static_cast<int *>(ppi)));
  return EFI_SUCCESS;
}

int nestedValue = 99;
// Static, because the Foundation still holds this address after the callback that installs it has
// returned.
EFI_PEI_PPI_DESCRIPTOR nestedPpi = {kPpi | kLast, &GuidB, &nestedValue};
// On A, installs B: B's callbacks must complete before this one returns.
EFI_STATUS EFIAPI InstallingCallback(EFI_PEI_SERVICES_REF s, EFI_PEI_NOTIFY_DESCRIPTOR *, void *) {
  // The interface argument is not read, so this callback also suits the end-of-PEI PPI.
  callLog.push_back("A-begin");
  (*s)->InstallPpi(s, &nestedPpi);
  callLog.push_back("A-end");
  return EFI_SUCCESS;
}

class FoundationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test has a fresh Foundation, but the log is shared by all of them; without this,
    // entries of an earlier test would spoil the comparisons.
    callLog.clear();
    current = &f;
  }
  host::Foundation f;
  // Used as PPI interfaces: the address tells which instance was found, the value shows up in the
  // log, as in "A:1".
  int one = 1, two = 2;
};

TEST_F(FoundationTest, ServicesTableHasItsSignatureAndUnusedSlotsAreUnsupported) {
  const EFI_PEI_SERVICES &t = f.services();
  EXPECT_EQ(t.Hdr.Signature, PEI_SERVICES_SIGNATURE);
  std::string text(reinterpret_cast<const char *>(&t.Hdr.Signature), 8);
  EXPECT_EQ(text, "PEI SERV");
  for (auto slot : {t.GetBootMode, t.SetBootMode, t.FfsFindNextVolume, t.InstallPeiMemory, t.AllocatePages, t.CopyMem,
                    t.ResetSystem, t.RegisterForShadow, t.FreePages}) {
    EXPECT_EQ(slot(), EFI_UNSUPPORTED);
  }
  EXPECT_EQ(*f.servicesRef(), &t);
  uint32_t below = 0;
  std::memcpy(&below, reinterpret_cast<const void *>(f.idtBase() - 4), 4);
  EXPECT_EQ(below, reinterpret_cast<uintptr_t>(f.servicesRef()));
}

TEST_F(FoundationTest, LocateFindsInstancesInInstallOrder) {
  // Only the last entry carries kLast; without it the walk over the list would run past the array.
  EFI_PEI_PPI_DESCRIPTOR list[] = {{kPpi, &GuidA, &one}, {kPpi | kLast, &GuidA, &two}};
  ASSERT_EQ(f.installPpi(list), EFI_SUCCESS);
  void *ppi = nullptr;
  EFI_PEI_PPI_DESCRIPTOR *d = nullptr;
  ASSERT_EQ(f.locatePpi(&GuidA, 1, &d, &ppi), EFI_SUCCESS);
  EXPECT_EQ(ppi, &two);
  // The caller's own descriptor comes back, not a copy.
  EXPECT_EQ(d, &list[1]);
  // The descriptor output is optional and may be null.
  ASSERT_EQ(f.locatePpi(&GuidA, 0, nullptr, &ppi), EFI_SUCCESS);
  EXPECT_EQ(ppi, &one);
  EXPECT_EQ(f.locatePpi(&GuidA, 2, nullptr, &ppi), EFI_NOT_FOUND);
  EXPECT_EQ(f.locatePpi(&GuidB, 0, nullptr, &ppi), EFI_NOT_FOUND);
}

TEST_F(FoundationTest, ListsWithAWrongFlagAreRefusedWhole) {
  // The first entry is valid and only the second is wrong, so GuidA staying absent shows that the
  // whole list is checked before anything is installed.
  EFI_PEI_PPI_DESCRIPTOR ppis[] = {{kPpi, &GuidA, &one}, {kCallback | kLast, &GuidB, &two}};
  EXPECT_EQ(f.installPpi(ppis), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(f.isInstalled(GuidA));

  EFI_PEI_NOTIFY_DESCRIPTOR notifies[] = {{kCallback, &GuidA, &LogCallback}, {kPpi | kLast, &GuidB, &LogCallback}};
  EXPECT_EQ(f.notifyPpi(notifies), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(f.notifications().empty());
}

TEST_F(FoundationTest, CallbacksRunAtRegistrationForInstalledPpisAndAtInstallForLaterOnes) {
  EFI_PEI_PPI_DESCRIPTOR a1 = {kPpi | kLast, &GuidA, &one};
  ASSERT_EQ(f.installPpi(&a1), EFI_SUCCESS);
  EFI_PEI_NOTIFY_DESCRIPTOR notifies[] = {{kCallback, &GuidA, &LogCallback}, {kCallback | kLast, &GuidB, &LogCallback}};
  ASSERT_EQ(f.notifyPpi(notifies), EFI_SUCCESS);
  // A was installed before the registration, so its callback ran at once; B has no instance yet
  // and stays silent.
  EXPECT_EQ(callLog, std::vector<std::string>{"A:1"});

  EFI_PEI_PPI_DESCRIPTOR more[] = {{kPpi, &GuidB, &two}, {kPpi | kLast, &GuidA, &two}};
  ASSERT_EQ(f.installPpi(more), EFI_SUCCESS);
  // The new entries follow the install list, B before A, not the order of registration, and the
  // first A is not announced again.
  EXPECT_EQ(callLog, (std::vector<std::string>{"A:1", "B:2", "A:2"}));
}

TEST_F(FoundationTest, NestedInstallsFinishTheirNotificationsFirst) {
  EFI_PEI_NOTIFY_DESCRIPTOR notifies[] = {{kCallback, &GuidA, &InstallingCallback},
                                          {kCallback | kLast, &GuidB, &LogCallback}};
  ASSERT_EQ(f.notifyPpi(notifies), EFI_SUCCESS);
  EFI_PEI_PPI_DESCRIPTOR a = {kPpi | kLast, &GuidA, &one};
  ASSERT_EQ(f.installPpi(&a), EFI_SUCCESS);
  // Were notifications queued until the outer install ended, B:99 would come after A-end.
  EXPECT_EQ(callLog, (std::vector<std::string>{"A-begin", "B:99", "A-end"}));
}

TEST_F(FoundationTest, ReInstallReplacesTheDescriptorInPlaceAndNotifies) {
  EFI_PEI_PPI_DESCRIPTOR first[] = {{kPpi, &GuidA, &one}, {kPpi | kLast, &GuidB, &one}};
  ASSERT_EQ(f.installPpi(first), EFI_SUCCESS);
  EFI_PEI_NOTIFY_DESCRIPTOR notify = {kCallback | kLast, &GuidA, &LogCallback};
  ASSERT_EQ(f.notifyPpi(&notify), EFI_SUCCESS);
  callLog.clear();

  EFI_PEI_SERVICES_REF s = f.servicesRef();
  EFI_PEI_PPI_DESCRIPTOR replacement = {kPpi | kLast, &GuidA, &two};
  ASSERT_EQ((*s)->ReInstallPpi(s, &first[0], &replacement), EFI_SUCCESS);
  EXPECT_EQ(callLog, std::vector<std::string>{"A:2"});
  EFI_PEI_PPI_DESCRIPTOR *d = nullptr;
  void *ppi = nullptr;
  ASSERT_EQ(f.locatePpi(&GuidA, 0, &d, &ppi), EFI_SUCCESS);
  EXPECT_EQ(d, &replacement);
  EXPECT_EQ(ppi, &two);
  EXPECT_EQ(f.locatePpi(&GuidA, 1, nullptr, &ppi), EFI_NOT_FOUND);
  ASSERT_EQ(f.locatePpi(&GuidB, 0, &d, nullptr), EFI_SUCCESS);
  EXPECT_EQ(d, &first[1]);  // the rest of the old list stays where it was

  // The old descriptor is gone; an incomplete or missing one is refused and changes nothing.
  EXPECT_EQ((*s)->ReInstallPpi(s, &first[0], &replacement), EFI_NOT_FOUND);
  EFI_PEI_PPI_DESCRIPTOR noFlag = {kLast, &GuidA, &one};
  EXPECT_EQ((*s)->ReInstallPpi(s, &replacement, &noFlag), EFI_INVALID_PARAMETER);
  EXPECT_EQ((*s)->ReInstallPpi(s, nullptr, &replacement), EFI_INVALID_PARAMETER);
  EXPECT_EQ((*s)->ReInstallPpi(s, &replacement, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(f.locatePpi(&GuidA, 0, &d, nullptr), EFI_SUCCESS);
  EXPECT_EQ(d, &replacement);
  EXPECT_EQ(callLog, std::vector<std::string>{"A:2"});
}

TEST_F(FoundationTest, CreateHobRoundsUpWritesOnlyTheHeaderAndMovesTheEnd) {
  void *hob = nullptr;
  ASSERT_EQ(f.createHob(EFI_HOB_TYPE_GUID_EXTENSION, 27, &hob), EFI_SUCCESS);
  auto *h = static_cast<EFI_HOB_GENERIC_HEADER *>(hob);
  EXPECT_EQ(h->HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  // 27 is rounded up to the next multiple of 8, which is 32.
  EXPECT_EQ(h->HobLength, 32u);
  EXPECT_EQ(static_cast<uint8_t *>(hob)[8], 0xCC);  // the data is the caller's to write
  auto *end = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(static_cast<uint8_t *>(hob) + 32);
  EXPECT_EQ(end->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);

  void *list = nullptr;
  ASSERT_EQ(f.getHobList(&list), EFI_SUCCESS);
  EXPECT_EQ(static_cast<EFI_HOB_GENERIC_HEADER *>(list)->HobType, EFI_HOB_TYPE_HANDOFF);
  // The first HOB created sits directly behind the hand-off HOB that opens the list.
  EXPECT_EQ(static_cast<uint8_t *>(list) + sizeof(EFI_HOB_HANDOFF_INFO_TABLE), hob);

  // HobLength has 16 bits: 0xFFF9 would round up to 0x10000 and not fit, while 0xFFF8 is already a
  // multiple of 8 and the largest that does.
  EXPECT_EQ(f.createHob(4, 0xFFF9, &hob), EFI_INVALID_PARAMETER);
  EXPECT_EQ(f.createHob(4, 0xFFF8, &hob), EFI_SUCCESS);
  // Results are ignored here, since only the exhausted space afterwards matters.
  for (int i = 0; i < 8; ++i) {
    f.createHob(4, 0xFFF8, &hob);
  }
  EXPECT_EQ(f.createHob(4, 0xFFF8, &hob), EFI_OUT_OF_RESOURCES);
}

TEST_F(FoundationTest, AllocatePoolLimitsAndFaultInjection) {
  host::Foundation small(0x10000);
  void *a = nullptr;
  ASSERT_EQ(small.allocatePool(3, &a), EFI_SUCCESS);
  void *b = nullptr;
  ASSERT_EQ(small.allocatePool(5, &b), EFI_SUCCESS);
  // The 3 bytes take up 8, and no block header lies between the two allocations.
  EXPECT_EQ(static_cast<uint8_t *>(b) - static_cast<uint8_t *>(a), 8);
  // Two blocks of 8 leave 0x10000 - 0x10 = 0xFFF0 bytes, so this request is one byte too large. A
  // refused request uses up nothing, as the next line shows.
  EXPECT_EQ(small.allocatePool(0xFFF1, &a), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(small.allocatePool(0xFFF0, &a), EFI_SUCCESS);  // exactly the room left
  EXPECT_EQ(small.allocatePool(1, &a), EFI_OUT_OF_RESOURCES);

  // Counts from this call on: the first allocation succeeds, the second fails, and the fault is
  // then spent, so the third succeeds.
  f.heap().failAllocation(2);
  EXPECT_EQ(f.allocatePool(8, &a), EFI_SUCCESS);
  EXPECT_EQ(f.allocatePool(8, &a), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(f.allocatePool(8, &a), EFI_SUCCESS);
}

// Two linked records and a PPI descriptor, all in the heap.
struct Node {
  // A plain address inside the module's own data, which the Foundation has no way to recognize as
  // a pointer.
  Node *next;
  uint32_t value;
};

// The parameter is the signed distance in bytes by which the heap moves.
class Migration : public FoundationTest, public ::testing::WithParamInterface<int64_t> {};

TEST_P(Migration, DescriptorsInTheHeapAreConvertedAndTheOldCopyStaysReadable) {
  const int64_t distance = GetParam();
  void *p = nullptr;
  ASSERT_EQ(f.allocatePool(sizeof(Node), &p), EFI_SUCCESS);
  auto *first = static_cast<Node *>(p);
  ASSERT_EQ(f.allocatePool(sizeof(Node), &p), EFI_SUCCESS);
  auto *second = static_cast<Node *>(p);
  *first = {second, 1};
  *second = {nullptr, 2};
  // GUID and descriptor share one block, so the descriptor itself and both pointers in it lie in
  // the heap and all three need converting.
  ASSERT_EQ(f.allocatePool(sizeof(EFI_GUID) + sizeof(EFI_PEI_PPI_DESCRIPTOR), &p), EFI_SUCCESS);
  auto *guid = static_cast<EFI_GUID *>(p);
  *guid = GuidB;
  auto *descriptor = reinterpret_cast<EFI_PEI_PPI_DESCRIPTOR *>(guid + 1);
  *descriptor = {kPpi | kLast, guid, first};
  ASSERT_EQ(f.installPpi(descriptor), EFI_SUCCESS);
  // The opposite case: descriptor, GUID and interface all lie outside the heap.
  EFI_PEI_PPI_DESCRIPTOR outside = {kPpi | kLast, &GuidA, &one};
  ASSERT_EQ(f.installPpi(&outside), EFI_SUCCESS);
  EFI_PEI_NOTIFY_DESCRIPTOR *notify = nullptr;
  // A mixed case: the notify descriptor is in the heap, but the GUID and the function it points to
  // are not.
  ASSERT_EQ(f.allocatePool(sizeof *notify, reinterpret_cast<void **>(&notify)), EFI_SUCCESS);
  *notify = {kCallback | kLast, &GuidA, &LogCallback};
  ASSERT_EQ(f.notifyPpi(notify), EFI_SUCCESS);

  uintptr_t oldBase = f.heap().base();
  // An empty result means the move succeeded.
  ASSERT_EQ(f.migrate(distance), std::nullopt);
  EXPECT_EQ(f.heap().base(), oldBase + distance);

  void *found = nullptr;
  EFI_PEI_PPI_DESCRIPTOR *foundDescriptor = nullptr;
  ASSERT_EQ(f.locatePpi(&GuidB, 0, &foundDescriptor, &found), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(found), reinterpret_cast<uintptr_t>(first) + distance);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(foundDescriptor), reinterpret_cast<uintptr_t>(descriptor) + distance);
  // Checks the pointer inside the moved descriptor; moving the bytes alone would have left it at
  // the old GUID.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(foundDescriptor->Guid), reinterpret_cast<uintptr_t>(guid) + distance);
  // The copy holds the records byte for byte; their own links still lead to the old copy.
  auto *moved = static_cast<Node *>(found);
  EXPECT_EQ(moved->value, 1u);
  EXPECT_EQ(moved->next, second);
  // Links such as moved->next can only be followed because the old heap keeps its contents.
  EXPECT_EQ(first->value, 1u);
  EXPECT_EQ(second->value, 2u);
  // What lies outside the heap is left alone; the notify descriptor moved with the heap.
  ASSERT_EQ(f.locatePpi(&GuidA, 0, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &one);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(f.notifications()[0]), reinterpret_cast<uintptr_t>(notify) + distance);
  EXPECT_EQ(f.notifications()[0]->Notify, &LogCallback);
}

// Far enough to clear the default heap in either direction, unlike the 0x1000 of the next test.
INSTANTIATE_TEST_SUITE_P(UpAndDown, Migration, ::testing::Values(int64_t{0x100000}, int64_t{-0x100000}));

TEST_F(FoundationTest, MigrationRefusesAnOverlappingMove) {
  EXPECT_NE(f.migrate(0x1000), std::nullopt);
}

// A GUID HOB laid down by hand at an offset of the list, as a damaged length would lead the walk to it.
void plantGuidHob(uint8_t *list, size_t at, const EFI_GUID &name) {
  // A GUID HOB without data: 8 bytes of header and 16 of GUID, so 24 in all.
  EFI_HOB_GUID_TYPE hob = {{EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE), 0}, name};
  // Copied bytewise because the offset may be odd, as with a length of 9.
  std::memcpy(list + at, &hob, sizeof hob);
  // The end marker makes the planted HOB part of a well-formed list, so a walk that wrongly got
  // here would report it. The buffer must have 32 bytes of room from the given offset.
  EFI_HOB_GENERIC_HEADER end = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  std::memcpy(list + at + sizeof hob, &end, sizeof end);
}

TEST_F(FoundationTest, TheHandOffHobStatesWhereTheListEnds) {
  // This pointer stays good for the whole test, as the hand-off HOB is updated in place.
  auto *handoff = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(f.hobList());
  EXPECT_EQ(handoff->EfiEndOfHobList, reinterpret_cast<uintptr_t>(f.hobList()) + sizeof *handoff);
  EFI_HOB_GUID_TYPE *hob = f.addGuidHob(GuidA, "abc", 3);
  ASSERT_NE(hob, nullptr);
  // 24 bytes of header and GUID plus 3 of data make 27, rounded up to 32.
  EXPECT_EQ(handoff->EfiEndOfHobList, reinterpret_cast<uintptr_t>(hob) + 32);
}

// The parameter is the damaged HobLength.
class GuidHobWalk : public FoundationTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(GuidHobWalk, ALengthNotAMultipleOf8OrPastTheEndEndsTheWalk) {
  const uint16_t length = GetParam();
  EFI_HOB_GUID_TYPE *first = f.addGuidHob(GuidA, "abcdefgh", 8);  // 32 bytes, right after the hand-off HOB
  ASSERT_NE(first, nullptr);
  // Shows that the HOB is found while its length is intact, so the empty results below come from
  // the damage.
  ASSERT_EQ(f.guidHobs(GuidA).size(), 1u);
  void *list = nullptr;
  ASSERT_EQ(f.getHobList(&list), EFI_SUCCESS);
  size_t at = reinterpret_cast<uint8_t *>(first) - static_cast<uint8_t *>(list);
  // Where the damaged length leads, beyond the end of the list, a HOB the walk must never reach.
  plantGuidHob(static_cast<uint8_t *>(list), at + length, GuidB);
  // Planting starts at least 9 bytes in, so the 8-byte header is still whole and only its length
  // changes here.
  first->Header.HobLength = length;
  EXPECT_TRUE(f.guidHobs(GuidB).empty());
  EXPECT_TRUE(f.guidHobs(GuidA).empty());  // the damaged HOB itself is not handed out either
}

// 9 and 33 are no multiple of 8; 40 runs past the end-of-list HOB; 0xFFF8 far past the whole list.
INSTANTIATE_TEST_SUITE_P(Lengths, GuidHobWalk,
                         ::testing::Values(uint16_t{9}, uint16_t{33}, uint16_t{40}, uint16_t{0xFFF8}));

TEST_F(FoundationTest, EndOfPeiRunsItsNotifications) {
  EFI_PEI_NOTIFY_DESCRIPTOR notify = {kCallback | kLast, &EndOfPeiPhasePpiGuid, &InstallingCallback};
  ASSERT_EQ(f.notifyPpi(&notify), EFI_SUCCESS);
  // Registering alone runs nothing, because the PPI is not installed yet.
  EXPECT_TRUE(callLog.empty());
  EXPECT_EQ(f.signalEndOfPei(), EFI_SUCCESS);
  EXPECT_TRUE(f.isInstalled(EndOfPeiPhasePpiGuid));
  // Only the first entry is checked: it is enough to show that the callback ran.
  EXPECT_EQ(callLog.front(), "A-begin");
}

}  // namespace
