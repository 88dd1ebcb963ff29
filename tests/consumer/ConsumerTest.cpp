// The kit's C consumer (four builds: C11 and C++20, each alone and after a firmware tree's base
// types) on the HOB files of every board: its reading must be, line for line, what this tree's own
// layouts (include/SkuHob.h and the block headers, read by overlay) say the files hold, and the
// current SKU must be the board's. A damaged or missing HOB is named with the reader's offset and
// reason.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BoardSettingsBlocks.h"
#include "ChipsetHookBlock.h"
#include "Guids.h"
#include "LinkConfigBlock.h"
#include "PiPei.h"
#include "SkuHob.h"
#include "host/Text.h"
#include "tests/support/BoardList.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// exit is the process's exit code, or -1 when it did not end by exiting, for instance when a
// signal killed it. No real exit code is negative, so the two can't be confused.
struct Outcome {
  int exit;
  std::string out;
};

// Runs the command through the shell with stderr joined to stdout, so an unexpected diagnostic
// shows up in the compared text. The output is read to its end before pclose waits; otherwise a
// child with more output than the pipe holds could not finish normally.
Outcome run(const std::string &command) {
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    out.append(buffer, n);
  }
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Owns a temporary directory holding the HOB files of one simulated boot. The constructor boots
// the board into it and the destructor deletes it, so paths taken from file or path are good only
// while the object lives.
class HobDir {
 public:
  // The board's name and the process id in the path keep test processes that run at the same time
  // out of each other's files.
  explicit HobDir(const std::string &board)
      : path_(fs::temp_directory_path() / ("consumer-" + board + "-" + std::to_string(getpid()))) {
    fs::create_directories(path_);
    const Outcome boot = run(fmt::format("{} --board {} --hob-dir {}", PEISIM_PATH, board, path_.string()));
    // GoogleTest's ASSERT macros can't be used in a constructor, so a failed boot is recorded here
    // and the test goes on; a test must check what it reads before using it.
    EXPECT_EQ(boot.exit, 0) << boot.out;
  }
  ~HobDir() { fs::remove_all(path_); }
  fs::path file(const char *label) const { return path_ / (std::string(label) + ".bin"); }
  // A file that can't be opened reads as an empty vector, not as an error.
  Bytes read(const char *label) const {
    std::ifstream in(file(label), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the bytes
  // are on file before a consumer is started.
  void write(const char *label, const Bytes &bytes) const {
    std::ofstream(file(label), std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

// Copies the bytes out instead of casting the pointer, since a structure inside a HOB file need
// not be aligned for its type. The caller must make sure that sizeof(Layout) bytes are there.
template <typename Layout>
Layout overlay(const uint8_t *at) {
  Layout l;
  std::memcpy(&l, at, sizeof l);
  return l;
}

// The layouts hold pointers where the consumer prints 32-bit numbers; this brings data and
// function pointers alike to that form. A wider pointer would lose its upper half.
template <typename Pointer>
uint32_t address(Pointer pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Builds the text that PrintBlock in ReadsHobs.c prints for the same block, so the wording and
// number formats of the two must change together. An unknown GUID or a wrong size gives one line
// and the data is not read.
std::string blockLines(const EFI_GUID &guid, const uint8_t *data, uint32_t size) {
  struct Kind {
    const EFI_GUID *guid;
    uint32_t size;
  };
  const Kind kinds[] = {
      {&GpioInitBlockGuid, sizeof(GpioInitBlock)},       {&ClockGenBlockGuid, sizeof(ClockGenBlock)},
      {&PcdHookBlockGuid, sizeof(PcdHookBlock)},         {&StrapTableBlockGuid, sizeof(StrapTableBlock)},
      {&ChipsetHookBlockGuid, sizeof(ChipsetHookBlock)}, {&LinkConfigBlockGuid, sizeof(LinkConfigBlock)}};
  const Kind *kind = nullptr;
  for (const Kind &k : kinds) {
    // Has no early exit: kind keeps its value on a mismatch and stays null when no GUID matches.
    kind = GuidEqual(*k.guid, guid) ? &k : kind;
  }
  if (kind == nullptr) {
    return "block unnamed\n";
  }
  if (size != kind->size) {
    return fmt::format("block {} bytes, the layout has {}\n", size, kind->size);
  }
  // Comparing addresses is enough from here on, because kind->guid points to one of the globals
  // named in the table; the comparison by value was done in the loop.
  if (kind->guid == &GpioInitBlockGuid) {
    const auto b = overlay<GpioInitBlock>(data);
    uint32_t count = 0;
    // The bound is tested first, so a list without an end mark stops at GpioEntryCount and never
    // reads past the array. A count below that limit therefore means that the mark was found,
    // which is what terminated reports.
    while (count < GpioEntryCount && b.Entries[count].Port != GpioListEnd) {
      ++count;
    }
    // The width of 10 in #010x includes the 0x, so this equals the consumer's 0x%08x: 0x4d gives
    // 0x0000004d.
    std::string out = fmt::format("gpio signature {:#010x} version {} registers {} terminated {}\n", b.Signature,
                                  b.Version, count, count < GpioEntryCount ? 1 : 0);
    for (uint32_t i = 0; i < count; ++i) {
      out += fmt::format("register {} port {:#x} value {:#x}\n", i, b.Entries[i].Port, b.Entries[i].Value);
    }
    return out;
  }
  if (kind->guid == &ClockGenBlockGuid) {
    const auto b = overlay<ClockGenBlock>(data);
    // The 02x format applies to each joined byte, so 0x0a and 0xff give 0aff.
    return fmt::format("clock signature {:#010x} version {} params {:#x} {:#x} {:#x} {:#x} bytes {:02x}\n", b.Signature,
                       b.Version, b.Param0, b.Param1, b.Param2, b.Param3, fmt::join(b.ClockBytes, ""));
  }
  if (kind->guid == &PcdHookBlockGuid) {
    const auto b = overlay<PcdHookBlock>(data);
    return fmt::format("pcdhook signature {:#010x} version {} hook {:#x}\n", b.Signature, b.Version, address(b.Hook));
  }
  if (kind->guid == &StrapTableBlockGuid) {
    const auto b = overlay<StrapTableBlock>(data);
    return fmt::format("straps signature {:#010x} version {} table {:#x}\n", b.Signature, b.Version, address(b.Table));
  }
  if (kind->guid == &ChipsetHookBlockGuid) {
    const auto b = overlay<ChipsetHookBlock>(data);
    return fmt::format("chipset signature {:#010x} version {} early {:#x} late {:#x}\n", b.Signature, b.Version,
                       address(b.EarlyHook), address(b.LateHook));
  }
  // Only the link block is left here. A kind added to the table needs its own branch above, or its
  // data would be read with this layout.
  const auto b = overlay<LinkConfigBlock>(data);
  return fmt::format("link signature {:#010x} version {} override {:#x} optional {:#x} tables {:#x} short {:#x}\n",
                     b.Signature, b.Version, address(b.OverrideLinkSettings), address(b.OptionalHook),
                     address(b.GetLinkTables), address(b.GetShortLinkTable));
}

// The question mark for an unknown GUID is also what the consumer prints when the kit has no name
// for a block.
const char *blockName(const EFI_GUID &guid) {
  const std::pair<const EFI_GUID *, const char *> names[] = {
      {&GpioInitBlockGuid, "GpioInitBlock"},       {&ClockGenBlockGuid, "ClockGenBlock"},
      {&PcdHookBlockGuid, "PcdHookBlock"},         {&StrapTableBlockGuid, "StrapTableBlock"},
      {&ChipsetHookBlockGuid, "ChipsetHookBlock"}, {&LinkConfigBlockGuid, "LinkConfigBlock"}};
  for (const auto &[g, name] : names) {
    if (GuidEqual(*g, guid)) {
      return name;
    }
  }
  return "?";
}

// What the consumer must print for a well-formed HOB file laid at `at` in its list.
std::string expectedLines(const char *label, const Bytes &hob, uint32_t at) {
  // The file starts with the GUID HOB header, followed by the image and then by the entry
  // descriptors, packed one after another.
  const auto header = overlay<EFI_HOB_GUID_TYPE>(hob.data());
  const auto image = overlay<SkuHobImage>(hob.data() + sizeof header);
  std::string out = fmt::format("hob {} at {} length {} total {} sku {:#x} guid {} name {} entries {}\n", label, at,
                                header.Header.HobLength, image.TotalSize, image.SkuId, host::formatGuid(image.SkuGuid),
                                image.Name, image.EntryCount);
  for (uint32_t i = 0; i < image.EntryCount; ++i) {
    const auto e = overlay<SkuHobEntry>(hob.data() + sizeof header + sizeof image + sizeof(SkuHobEntry) * i);
    out += fmt::format("entry {} {} guid {} offset {} size {}\n", i, blockName(e.DataGuid),
                       host::formatGuid(e.DataGuid), e.DataOffset, e.Size);
    // DataOffset counts from the start of the image, not of the file, so the header's size is
    // added.
    out += blockLines(e.DataGuid, hob.data() + sizeof header + e.DataOffset, e.Size);
  }
  return out;
}

// Mirrors the padding between HOBs in the consumer's AppendFile: 13 becomes 16, and 16 stays 16.
uint32_t roundedTo8(size_t size) {
  return static_cast<uint32_t>((size + 7) & ~size_t{7});
}

const char *const kConsumers[] = {CONSUMER_C, CONSUMER_C_FIRMWARE, CONSUMER_CXX, CONSUMER_CXX_FIRMWARE};

class EveryBoard : public ::testing::TestWithParam<BoardListEntry> {};

TEST_P(EveryBoard, EachConsumerBuildReadsEveryFieldOfBothHobs) {
  const HobDir dir(GetParam().Name);
  const Bytes defaultHob = dir.read("DefaultSkuHob"), currentHob = dir.read("CurrentSkuHob");
  // 24 is the size of the GUID HOB header. With fewer bytes than header and image, the overlays in
  // expectedLines would read past the vector, so the test has to stop here.
  ASSERT_GE(defaultHob.size(), 24 + sizeof(SkuHobImage));
  ASSERT_GE(currentHob.size(), 24 + sizeof(SkuHobImage));
  // The list starts with the 56-byte hand-off HOB, and the current HOB follows the padded default
  // one. A default HOB of 300 bytes would put it at 56 + 304 = 360.
  const uint32_t currentAt = 56 + roundedTo8(defaultHob.size());
  const std::string expected =
      expectedLines("DefaultSkuHob", defaultHob, 56) + expectedLines("CurrentSkuHob", currentHob, currentAt);
  // The SKUs are the default one and the board's, by the board list.
  EXPECT_NE(expected.find(fmt::format("sku {:#x} guid {} name DEFAULT entries ", BoardListDefaultSkuId,
                                      host::formatGuid(DefaultSkuGuid))),
            std::string::npos)
      << expected;
  // The expected text takes its length from the HOB's header, so this search also proves that
  // HobLength equals the size of the file.
  EXPECT_NE(expected.find(fmt::format("hob CurrentSkuHob at {} length {} ", currentAt, currentHob.size())),
            std::string::npos)
      << expected;
  EXPECT_NE(expected.find(fmt::format("sku {:#x} guid", GetParam().SkuId)), std::string::npos) << expected;
  for (const char *consumer : kConsumers) {
    const Outcome read = run(fmt::format("{} {}", consumer, dir.path()));
    // EXPECT lets the loop go on, so one run shows which of the four builds disagree.
    EXPECT_EQ(read.exit, 0) << consumer;
    EXPECT_EQ(read.out, expected) << consumer;
  }
}

INSTANTIATE_TEST_SUITE_P(CConsumer, EveryBoard, ::testing::ValuesIn(testing_support::bootableBoards()),
                         testing_support::boardName);

// A refused or missing HOB: the other is still read, the refused one named with the reader's
// offset, reason and entry, and the consumer exits 1.
TEST(CConsumer, NamesTheOffsetAndReasonOfADamagedHob) {
  const HobDir dir("Quillhaven");
  const Bytes defaultHob = dir.read("DefaultSkuHob"), currentHob = dir.read("CurrentSkuHob");
  // Only the current HOB is damaged below, so these lines must come out unchanged in front of each
  // refusal.
  const std::string defaultLines = expectedLines("DefaultSkuHob", defaultHob, 56);
  // The offsets count from the start of the HOB. The image begins at 24, after the header; its
  // 0x44 bytes and two 36-byte descriptors put entry 2 at 24 + 68 + 72 = 164, the offset the
  // second message names.
  const struct {
    uint32_t at;
    std::string line;
  } cases[] = {{24, "CurrentSkuHob refused at 24: image signature is not \"MSKH\"\n"},
               {24 + 0x44 + 2 * 36,
                "CurrentSkuHob refused at 164: entry descriptor signature is not \"SKUD\" version 1 "
                "(entry 2)\n"}};
  for (const auto &c : cases) {
    // Starts from the intact bytes each time, so the damage of one case does not carry over into
    // the next.
    Bytes damaged = currentHob;
    // Flipping a bit changes the byte whatever it held, which writing a fixed value would not
    // ensure.
    damaged[c.at] ^= 0x20;
    dir.write("CurrentSkuHob", damaged);
    for (const char *consumer : kConsumers) {
      const Outcome read = run(fmt::format("{} {}", consumer, dir.path()));
      EXPECT_EQ(read.exit, 1) << consumer;
      EXPECT_EQ(read.out, defaultLines + c.line) << consumer;
    }
  }
  fs::remove(dir.file("CurrentSkuHob"));
  for (const char *consumer : kConsumers) {
    const Outcome read = run(fmt::format("{} {}", consumer, dir.path()));
    EXPECT_EQ(read.exit, 1) << consumer;
    // AppendFile adds nothing for a missing file, so the end HOB lies where the current HOB would
    // have started, and the search reports that offset.
    EXPECT_EQ(read.out, defaultLines + fmt::format("CurrentSkuHob missing at {}\n", 56 + roundedTo8(defaultHob.size())))
        << consumer;
  }
}

}  // namespace
