// peisim: boots a board's firmware volume on the host platform and reports what the firmware did.
#include <fmt/format.h>
#include <sys/personality.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "host/Text.h"
#include "tools/peisim/Report.h"

namespace {

using peisim::Json;

int fail(const std::string &message, int code = 1) {
  fmt::print(stderr, "peisim: {}\n", message);
  return code;
}

std::optional<uint64_t> parseNumber(const std::string &text, uint64_t max) {
  if (text.empty() || text[0] == '-' || text[0] == '+') {
    return std::nullopt;
  }
  try {
    size_t used = 0;
    uint64_t v = std::stoull(text, &used, 0);
    if (used != text.size() || v > max) {
      return std::nullopt;
    }
    return v;
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

// Reports identical addresses run after run: the hook and table addresses inside the blocks and
// HOBs then compare byte for byte between runs.
void withoutAddressRandomisation(char **argv) {
  int persona = personality(0xFFFFFFFF);
  if (persona == -1 || (persona & ADDR_NO_RANDOMIZE) != 0 || getenv("PEISIM_KEEP_ASLR") != nullptr) {
    return;
  }
  if (personality(static_cast<unsigned long>(persona | ADDR_NO_RANDOMIZE)) != -1) {
    execv("/proc/self/exe", argv);
  }
}

std::string boardList() {
  std::string list;
  for (const peisim::BoardInfo &b : peisim::knownBoards()) {
    list += fmt::format("{}{} ({:#04x})", list.empty() ? "" : ", ", b.name, b.id);
  }
  return list;
}

int writeHobs(const peisim::BootResult &r, const std::string &dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return fail(fmt::format("cannot create HOB directory {}: {}", dir, ec.message()));
  }
  for (const char *label : {"DefaultSkuHob", "CurrentSkuHob"}) {
    auto path = std::filesystem::path(dir) / (std::string(label) + ".bin");
    auto hob = std::find_if(r.hobs.begin(), r.hobs.end(), [&](const peisim::HobFile &h) { return h.label == label; });
    if (hob == r.hobs.end()) {
      std::filesystem::remove(path, ec);  // no stale file from an earlier run stands in for a missing HOB
      continue;
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(hob->bytes.data()), static_cast<std::streamsize>(hob->bytes.size()));
    if (!file) {
      return fail(fmt::format("cannot write {}", path.string()));
    }
  }
  return 0;
}

int decodeFiles(const std::vector<std::string> &files, bool json) {
  int status = 0;
  Json all = Json::array();
  for (const std::string &name : files) {
    std::ifstream file(name, std::ios::binary);
    if (!file) {
      status = fail(fmt::format("{}: cannot open file", name));
      all.push_back({{"file", name}, {"valid", false}, {"error", "cannot open file"}});
      continue;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    peisim::DecodedHob d = peisim::decodeHob(bytes);
    if (!d.ok) {
      status = fail(fmt::format("{}: malformed SKU HOB: {}", name, d.error));
    }
    if (json) {
      Json j = peisim::hobJson(d);
      j["file"] = name;
      all.push_back(j);
    } else if (d.ok) {
      fmt::print("{}:\n{}", name, peisim::hobText(d, "  "));
    }
  }
  if (json) {
    fmt::print("{}\n", Json{{"schema", peisim::kSchema}, {"files", all}}.dump(2));
  }
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  withoutAddressRandomisation(argv);

  CLI::App app{"Boots a board's PEI firmware volume on the host platform and reports what the firmware did."};
  app.fallthrough();
  std::string boardText = "Harrowfield", platformInfo = "before", migrateText, direction = "up",
              migrateAfter = "SkuSelector", hobDir, moduleDir, fvFile;
  std::string earlyByte = "0", sataByte = "1", sata2Byte = "1", selectA = "0", selectB = "0";
  bool trace = false, json = false, all = false, listBoards = false;
  app.add_option("--board", boardText, "Board to boot, by name or board type (default Harrowfield, 0x30)");
  app.add_option("--platform-info", platformInfo,
                 "When the platform information appears: before or after the "
                 "selector is dispatched")
      ->check(CLI::IsMember({"before", "after"}));
  app.add_option("--migrate", migrateText, "Move the PEI heap by this many bytes (e.g. 0x100000)");
  app.add_option("--migrate-direction", direction, "Direction of the move: up or down")
      ->check(CLI::IsMember({"up", "down"}));
  app.add_option("--migrate-after", migrateAfter, "Module after which the heap moves (default SkuSelector)");
  app.add_option("--early-byte", earlyByte, "Consumer settings byte 0x175 read by EarlyHook (default 0)");
  app.add_option("--sata-byte", sataByte, "Consumer settings byte 0x9B1 read by LateHook (default 1)");
  app.add_option("--sata2-byte", sata2Byte, "Consumer settings byte 0x9B2 read by LateHook (default 1)");
  app.add_option("--select-a", selectA, "SelectA passed to GetLinkTables (default 0)");
  app.add_option("--select-b", selectB, "SelectB passed to GetLinkTables (default 0)");
  app.add_flag("--trace", trace, "List every hardware access in order");
  app.add_option("--hob-dir", hobDir, "Write the published HOBs to DIR/DefaultSkuHob.bin and DIR/CurrentSkuHob.bin");
  app.add_flag("--json", json, "Print JSON instead of text");
  app.add_flag("--all", all, "Boot every board and print one matrix, boards as columns");
  app.add_flag("--list-boards", listBoards, "List the boards: name, board type, model, module families");
  app.add_option("--module-dir", moduleDir, "Directory holding the module binaries (default: modules/ beside peisim)");
  app.add_option("--fv", fvFile, "Firmware-volume list to dispatch instead of the built-in one");

  CLI::App *diff = app.add_subcommand("diff", "Boot two boards and show only what differs");
  std::vector<std::string> diffBoards;
  diff->add_option("boards", diffBoards, "Two boards, by name or board type")->required()->expected(2);
  CLI::App *decode = app.add_subcommand("decode", "Decode HOB files written by --hob-dir (or by other tools)");
  std::vector<std::string> files;
  decode->add_option("files", files, "HOB files")->required();

  CLI11_PARSE(app, argc, argv);

  if (decode->parsed()) {
    return decodeFiles(files, json);
  }
  if (listBoards) {
    fmt::print("{}", json ? peisim::boardListJson().dump(2) + "\n" : peisim::boardListText());
    return 0;
  }

  peisim::BootOptions options;
  options.moduleDir = moduleDir.empty() ? peisim::modulesBesideExecutable() : moduleDir;
  options.platformInfo =
      platformInfo == "after" ? peisim::PlatformInfoPoint::AfterSelector : peisim::PlatformInfoPoint::BeforeSelector;
  struct ByteOption {
    const char *name;
    const std::string &text;
    uint8_t &target;
  };
  for (ByteOption b : {ByteOption{"--early-byte", earlyByte, options.consumer.earlyHookByte},
                       ByteOption{"--sata-byte", sataByte, options.consumer.sataByte},
                       ByteOption{"--sata2-byte", sata2Byte, options.consumer.secondSataByte},
                       ByteOption{"--select-a", selectA, options.consumer.selectA},
                       ByteOption{"--select-b", selectB, options.consumer.selectB}}) {
    auto v = parseNumber(b.text, 0xFF);
    if (!v) {
      return fail(fmt::format("{} needs a byte value (0 to 255, decimal or 0x-hex), not '{}'", b.name, b.text), 2);
    }
    b.target = static_cast<uint8_t>(*v);
  }
  if (!migrateText.empty()) {
    auto v = parseNumber(migrateText, 0x7FFFFFFF);
    if (!v || *v == 0) {
      return fail(fmt::format("--migrate needs a positive byte distance, not '{}'", migrateText), 2);
    }
    options.migration =
        peisim::Migration{direction == "down" ? -static_cast<int64_t>(*v) : static_cast<int64_t>(*v), migrateAfter};
  }
  if (!fvFile.empty()) {
    std::ifstream file(fvFile);
    if (!file) {
      return fail(fmt::format("cannot read firmware-volume list {}", fvFile), 2);
    }
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()), error;
    auto volume = host::parseFirmwareVolume(text, &error);
    if (!volume) {
      return fail(fmt::format("{}: {}", fvFile, error), 2);
    }
    options.volume = *volume;
  }
  if (options.migration) {
    bool listed = std::any_of(options.volume.begin(), options.volume.end(),
                              [&](const host::FvEntry &e) { return e.name == options.migration->afterModule; });
    if (!listed) {
      return fail(fmt::format("--migrate-after names {}, which is not in the firmware volume", migrateAfter), 2);
    }
  }

  auto bootBoard = [&](const peisim::BoardInfo &board, int &status) {
    peisim::BootOptions o = options;
    o.board = board;
    peisim::BootResult r = peisim::boot(o);
    for (const std::string &e : r.errors) {
      status = fail(fmt::format("{}: {}", board.name, e));
    }
    return r;
  };

  std::vector<peisim::BoardInfo> boards;
  if (diff->parsed()) {
    for (const std::string &b : diffBoards) {
      auto found = peisim::findBoard(b);
      if (!found) {
        return fail(fmt::format("unknown board '{}' (known: {})", b, boardList()), 2);
      }
      boards.push_back(*found);
    }
  } else if (all) {
    boards = peisim::knownBoards();
  } else {
    auto found = peisim::findBoard(boardText);
    if (!found) {
      return fail(fmt::format("unknown board '{}' (known: {})", boardText, boardList()), 2);
    }
    boards.push_back(*found);
  }

  int status = 0;
  std::vector<peisim::BootResult> results;
  for (const peisim::BoardInfo &b : boards) {
    results.push_back(bootBoard(b, status));
  }
  if (diff->parsed() || all) {
    peisim::Matrix m = peisim::matrixOf(results);
    bool onlyDiffering = diff->parsed();
    fmt::print("{}", json ? peisim::matrixJson(m, onlyDiffering).dump(2) + "\n" : peisim::matrixText(m, onlyDiffering));
    return status;
  }
  const peisim::BootResult &r = results.front();
  if (!hobDir.empty()) {
    if (int s = writeHobs(r, hobDir); s != 0) {
      status = s;
    }
  }
  fmt::print("{}", json ? peisim::bootJson(r, trace).dump(2) + "\n" : peisim::bootText(r, trace));
  return status;
}
