// The bare-metal image dispatching a volume QEMU's loader placed in RAM: the shipped volume boots
// as the embedded copy does, a damaged one is refused by peisim before QEMU starts and by the image
// itself, and a module whose DEPEX never holds is reported with its expression.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "FirmwareVolumeReader.h"
#include "fwhost/CommandWords.h"
#include "fwhost/ReportFormat.h"
#include "tools/peisim/targets/MetalBoot.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string writeBytes(const std::string &name, const Bytes &bytes) {
  const std::string path = (std::filesystem::path(testing::TempDir()) / name).string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

peisim::BootOptions board(const char *name, uint8_t id) {
  peisim::BootOptions o;
  o.board = {name, id, "", {}};
  return o;
}

const peisim::BootResult &resultOf(const peisim::MetalBoot &b) {
  if (!b.result) {
    throw std::runtime_error("no bare-metal result: " + b.error + "\n" + b.run.output.substr(0, 3000));
  }
  return *b.result;
}

TEST(MetalVolume, TheShippedVolumeLoadedByQemuBootsAsTheEmbeddedCopy) {
  const peisim::MetalBoot embedded = peisim::bootOnMetal(board("Harrowfield", 0x30));
  peisim::MetalBootOptions m;
  m.volume = PEI_VOLUME_PATH;
  const peisim::MetalBoot loaded = peisim::bootOnMetal(board("Harrowfield", 0x30), m);
  const peisim::BootResult &e = resultOf(embedded), &l = resultOf(loaded);
  ASSERT_TRUE(loaded.report->succeeded()) << loaded.run.output.substr(0, 3000);
  const peisim::qemu::MetalLine &where = *loaded.report->first("volume");
  EXPECT_EQ(where["source"], "loaded");
  EXPECT_EQ(where.number("address"), metal_command::VolumeLoadAddress);
  EXPECT_EQ(where.number("size"), readBytes(PEI_VOLUME_PATH).size());
  EXPECT_EQ((*embedded.report->first("volume"))["source"], "embedded");
  ASSERT_EQ(l.modules.size(), e.modules.size());
  for (size_t i = 0; i < e.modules.size(); ++i) {
    EXPECT_EQ(std::tuple(l.modules[i].name, l.modules[i].dispatched, l.modules[i].status),
              std::tuple(e.modules[i].name, e.modules[i].dispatched, e.modules[i].status));
  }
  // The same images at the same pages: every block, its code addresses included, alike (the SKU
  // GUIDs hold the time-stamp counter, so the HOBs differ there).
  ASSERT_EQ(l.skus.size(), e.skus.size());
  for (size_t i = 0; i < e.skus.size(); ++i) {
    ASSERT_EQ(l.skus[i].entries.size(), e.skus[i].entries.size()) << e.skus[i].id;
    for (size_t j = 0; j < e.skus[i].entries.size(); ++j) {
      EXPECT_EQ(l.skus[i].entries[j].data, e.skus[i].entries[j].data) << e.skus[i].entries[j].id;
    }
  }
  ASSERT_EQ(l.hobs.size(), e.hobs.size());
  ASSERT_TRUE(l.selected);
  EXPECT_EQ(l.selected->id, 0x30u);
}

// Every PEIM of the volume has its line, in file order, with its DEPEX bytes as the volume holds
// them and its image on pages of its own, one after another from the image area's start.
TEST(MetalVolume, EachModuleLineGivesItsDepexAndItsImage) {
  const Bytes shipped = readBytes(PEI_VOLUME_PATH);
  FirmwareVolumeReader reader;
  ASSERT_EQ(reader.Open(shipped.data(), static_cast<uint32_t>(shipped.size())), EFI_SUCCESS);
  std::vector<std::pair<std::string, Bytes>> files;
  FvFileView f{};
  for (bool more = reader.FirstFile(&f); more; more = reader.NextFile(&f)) {
    char name[64];
    reader.UiName(f, name, sizeof name);
    const uint8_t *depex = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(reader.Depex(f, &depex, &size)) << name;
    files.push_back({name, Bytes(depex, depex + size)});
  }
  const peisim::MetalBoot boot = peisim::bootOnMetal(board("Harrowfield", 0x30));
  const peisim::BootResult &r = resultOf(boot);
  ASSERT_EQ(r.modules.size(), files.size());
  uintptr_t next = 0x01000000;  // the image area
  for (size_t i = 0; i < files.size(); ++i) {
    const host::DispatchRecord &m = r.modules[i];
    EXPECT_EQ(std::pair(m.name, m.depex), files[i]) << i;
    EXPECT_EQ(m.imageBase, next) << m.name;
    EXPECT_GT(m.imageEnd, m.imageBase) << m.name;
    next = (m.imageEnd + 0xFFF) & ~uintptr_t{0xFFF};
  }
}

// Each damage is refused with the offset and the reason the validating reader gives: by peisim,
// without starting QEMU, and by the image, which then dispatches nothing.
TEST(MetalVolume, ADamagedVolumeIsRefusedWithItsOffsetByPeisimAndByTheImage) {
  const Bytes shipped = readBytes(PEI_VOLUME_PATH);
  FirmwareVolumeReader good;
  ASSERT_EQ(good.Open(shipped.data(), static_cast<uint32_t>(shipped.size())), EFI_SUCCESS);
  const struct {
    const char *name;
    uint32_t offset;
    FvFault fault;
  } damages[] = {
      {"signature", offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature), FvFault::BadSignature},
      {"header checksum", offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum), FvFault::BadHeaderChecksum},
      {"first file's header checksum", good.FirstFileOffset() + 16, FvFault::FileHeaderChecksum},
  };
  for (const auto &d : damages) {
    Bytes bytes = shipped;
    bytes[d.offset] ^= 0xFF;
    FirmwareVolumeReader reader;
    ASSERT_NE(reader.Open(bytes.data(), static_cast<uint32_t>(bytes.size())), EFI_SUCCESS) << d.name;
    ASSERT_EQ(reader.Fault(), d.fault) << d.name;
    const std::string path = writeBytes("damaged.fv", bytes);
    peisim::MetalBootOptions m;
    m.volume = path;

    const peisim::MetalBoot refused = peisim::bootOnMetal(board("Harrowfield", 0x30), m);
    EXPECT_FALSE(refused.run.started) << d.name;
    EXPECT_EQ(refused.error, fmt::format("firmware volume {} refused at offset {:#x}: {}; nothing was dispatched", path,
                                         reader.FaultOffset(), FvFaultText(reader.Fault())));

    const peisim::qemu::MetalRun run = peisim::qemu::runMetal(
        m.image, peisim::metalCommandLine(board("Harrowfield", 0x30), m), peisim::kMetalTimeoutSeconds, path);
    std::string why;
    auto report = peisim::qemu::parseMetalReport(run.output, &why);
    ASSERT_TRUE(report) << d.name << ": " << why << "\n" << run.output.substr(0, 2000);
    EXPECT_EQ(run.exitStatus, static_cast<int>(metal_report::ExitStatusFailure)) << d.name;
    ASSERT_EQ(report->all("error").size(), 1u) << d.name << "\n" << run.output.substr(0, 2000);
    EXPECT_EQ((*report->first("error"))["text"], fmt::format("the firmware volume was refused: {} at offset 0x{:X}",
                                                             FvFaultText(reader.Fault()), reader.FaultOffset()));
    EXPECT_EQ((*report->first("summary"))["result"], "fail") << d.name;
    EXPECT_EQ((*report->first("summary"))["modules"], "0") << d.name;
    EXPECT_TRUE(report->all("module").empty() && report->all("registered").empty()) << d.name;
  }
}

// A provider placed before the store still runs after it; a PPI nobody installs and two modules
// each waiting for the other's PPI leave three modules undispatched, each reported with its DEPEX.
TEST(MetalVolume, ModulesWhoseDepexNeverHoldsAreReportedWithIt) {
  peisim::MetalBootOptions m;
  m.volume = PEI_TEST_VOLUME_DIR "/DepexCases.fv";
  const peisim::MetalBoot b = peisim::bootOnMetal(board("Brackmoor", 0x00), m);
  const peisim::BootResult &r = resultOf(b);
  EXPECT_EQ((*b.report->first("summary"))["result"], "fail");
  std::vector<std::string> ran;
  for (const peisim::Registration &g : r.registrations) {
    ran.push_back(g.module);
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"SkuConfigStore", "BrackmoorBoardSettings"}));
  const std::vector<std::string> notDispatched = {
      "module UnmetProbe not dispatched: DEPEX a14fa99d-0aeb-4af8-a1a5-4ffb6e6167a4",
      "module CycleFirstProbe not dispatched: DEPEX e2acf9e6-d0e1-4003-af3c-8c106f348f0e",
      "module CycleSecondProbe not dispatched: DEPEX 5f2a5740-7e32-4e23-841b-e1ab4b491ddf",
  };
  const std::vector<std::string> errors = peisim::errorTexts(r);
  for (const std::string &e : notDispatched) {
    EXPECT_NE(std::find(errors.begin(), errors.end(), e), errors.end()) << e;
  }
  for (const host::DispatchRecord &d : r.modules) {
    EXPECT_EQ(d.dispatched, d.name == "SkuConfigStore" || d.name == "BrackmoorBoardSettings") << d.name;
  }
}

}  // namespace
