// peisim decode FILE.fv on the build's volume and on damaged copies of it, and the volume's lines
// of peisim size.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "boards/ModuleFiles.h"
#include "host/Text.h"
#include "tests/fv/VolumeBytes.h"
#include "tests/peisim/PeisimRun.h"
#include "tools/elf/ElfFile.h"

namespace {

using peisim_run::Json;
using peisim_run::jsonOf;
using peisim_run::Outcome;
using peisim_run::peisim;
using peisim_run::TempDir;
namespace fs = std::filesystem;

// A file that cannot be opened yields an empty vector and no error, so a wrong path shows up in
// the comparison made with the result.
std::vector<uint8_t> readBytes(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}
// The stream is a temporary, closed at the end of the statement, so the file is complete before a
// later peisim run opens it.
void writeBytes(const fs::path &path, const std::vector<uint8_t> &bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// Copies the bytes out, so the offset need not be aligned for T. The offset is not checked: the
// caller makes sure that at + sizeof(T) lies within the bytes.
template <typename T>
T readAt(const std::vector<uint8_t> &bytes, size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// The R_386_RELATIVE entries of a module's ELF file: each becomes one HIGHLOW relocation.
uint32_t relativeRelocations(const std::vector<uint8_t> &bytes) {
  std::string error;
  const std::optional<elf::ElfFile> elf = elf::ElfFile::read(bytes, &error);
  EXPECT_TRUE(elf) << error;
  uint32_t count = 0;
  // If the ELF file could not be read, the loop runs over an empty list, and the count is 0 after
  // the failure reported above.
  for (const elf::Section &s : elf ? elf->sections() : std::vector<elf::Section>{}) {
    // The section type is part of the loop condition, so sections other than SHT_REL end at once.
    // Entries are 8 bytes, so a section of 24 bytes is read at 0, 8 and 16.
    for (uint32_t at = 0; s.header.sh_type == SHT_REL && at < s.header.sh_size; at += sizeof(Elf32_Rel)) {
      // An entry outside the file becomes a zeroed one, whose type 0 is not R_386_RELATIVE and so
      // is not counted.
      count += ELF32_R_TYPE(elf->at<Elf32_Rel>(s.header.sh_offset + at).value_or(Elf32_Rel{}).r_info) == R_386_RELATIVE;
    }
  }
  return count;
}

// The line after the one that starts with prefix.
std::string lineAfter(const std::string &text, const std::string &prefix) {
  // The newline in front ties the prefix to the start of a line; the first line of the text is
  // therefore not found.
  size_t at = text.find("\n" + prefix);
  if (at == std::string::npos) {
    // The placeholder differs from the expected line, so the comparison fails and shows which
    // prefix was sought.
    return "(no line " + prefix + ")";
  }
  size_t next = text.find('\n', at + 1) + 1;
  return text.substr(next, text.find('\n', next) - next);
}

// Checks the JSON against sources independent of the decoder: raw bytes of the volume, the board
// list, the FFS and TE files the build left beside the volume, and the modules' ELF files. The
// text output is then checked against the JSON values proven that way.
TEST(PeisimDecodeVolume, TheBuiltVolumeIsShownFileByFileWithItsDepexAndImageHeaders) {
  const std::vector<uint8_t> bytes = readBytes(PEI_VOLUME_PATH);
  Json j = jsonOf(std::string("decode ") + PEI_VOLUME_PATH);
  ASSERT_EQ(j["files"].size(), 1u);
  const Json &v = j["files"][0];
  EXPECT_EQ(v["file"], PEI_VOLUME_PATH);
  EXPECT_EQ(v["valid"], true);
  EXPECT_EQ(v["kind"], "volume");
  EXPECT_EQ(v["name"], host::formatGuid(BoardConfigVolumeGuid));
  EXPECT_EQ(v["fileSystem"], "FFS2");
  EXPECT_EQ(v["length"], bytes.size());
  // In the volume header the attributes follow 16 zero bytes, a 16-byte GUID, an 8-byte length and
  // a 4-byte signature, which puts them at 44, or 0x2C.
  EXPECT_EQ(v["attributes"], readAt<uint32_t>(bytes, 0x2C));
  // One run of equal blocks must cover the whole file: a volume of 65536 bytes has a count of 16.
  EXPECT_EQ(v["blockMap"],
            Json::parse(R"([{"count": )" + std::to_string(bytes.size() / 4096) + R"(, "length": 4096}])"));
  ASSERT_EQ(v["files"].size(), ModuleFileCount);
  for (uint32_t i = 0; i < ModuleFileCount; ++i) {
    const ModuleFileEntry &m = ModuleFileAt(i);
    const Json &f = v["files"][i];
    SCOPED_TRACE(m.Module);
    EXPECT_EQ(f["name"], host::formatGuid(m.FileGuid));
    EXPECT_EQ(f["uiName"], m.Module);
    EXPECT_EQ(f["type"], "PEIM");
    EXPECT_EQ(f["size"],
              readBytes(fs::path(PEI_VOLUME_PATH).parent_path() / "ffs" / (std::string(m.Module) + ".ffs")).size());
    // Modules have one of two dependencies: none, written as TRUE, or the store's PPI.
    EXPECT_EQ(f["depex"], m.Depex == ModuleDepex::DepexTrue ? "TRUE" : "SkuConfigStorePpi");
    std::vector<std::string> types;
    for (const Json &s : f["sections"]) {
      types.push_back(s["type"]);
    }
    // The order matters to other tests here too: they take section 0 as the DEPEX and section 1 as
    // the image.
    EXPECT_EQ(types, (std::vector<std::string>{"PEI_DEPEX", "TE", "USER_INTERFACE", "VERSION"}));
    // The header fields as the TE file the builder wrote has them; the relocations as the ELF has them.
    const std::vector<uint8_t> te =
        readBytes(fs::path(PEI_VOLUME_PATH).parent_path() / (std::string(m.Module) + ".te"));
    const auto h = readAt<EFI_TE_IMAGE_HEADER>(te, 0);
    const Json &image = f["image"];
    EXPECT_EQ(image["format"], "TE");
    EXPECT_EQ(image["machine"], 0x14C);
    EXPECT_EQ(image["sections"], h.NumberOfSections);
    EXPECT_EQ(image["strippedSize"], h.StrippedSize);
    EXPECT_EQ(image["entryPoint"], h.AddressOfEntryPoint);
    EXPECT_EQ(image["baseOfCode"], h.BaseOfCode);
    EXPECT_EQ(image["imageBase"], h.ImageBase);
    // Counted from the ELF file and not from the TE file, so a relocation lost in the conversion
    // shows up here.
    EXPECT_EQ(image["relocations"],
              relativeRelocations(readBytes(fs::path(PEI_MODULE_DIR) / (std::string(m.Module) + ".so"))));
    EXPECT_TRUE(image["error"].is_null());
  }
  // Makes sure that the equal counts above were not all zero, at least for the first file.
  EXPECT_GT(v["files"][0]["image"]["relocations"].get<uint32_t>(), 0u);

  Outcome text = peisim(std::string("decode ") + PEI_VOLUME_PATH);
  ASSERT_EQ(text.exit, 0) << text.err;
  const Json &store = v["files"][0];
  uint32_t harrowfield = 0;  // its position in the volume, from the board list
  // The list answers nullptr past its last module, which ends the search if the name is absent.
  while (FirmwareVolumeModule(harrowfield) != nullptr &&
         std::string(FirmwareVolumeModule(harrowfield)) != "HarrowfieldBoardSettings") {
    ++harrowfield;
  }
  const Json &provider = v["files"][harrowfield];
  ASSERT_EQ(provider["uiName"], "HarrowfieldBoardSettings");
  // The pair covers both dependency texts: the store is expected to show TRUE, the board's
  // provider the store's PPI.
  for (const Json *f : {&store, &provider}) {
    const std::string header =
        fmt::format("  file {} {} at {:#x}: PEIM, {} bytes", (*f)["name"].get<std::string>(),
                    (*f)["uiName"].get<std::string>(), (*f)["offset"].get<uint32_t>(), (*f)["size"].get<uint32_t>());
    EXPECT_NE(text.out.find("\n" + header + "\n"), std::string::npos) << text.out;
    // The DEPEX line must follow its file's header line directly; a DEPEX printed under another
    // file would not be accepted.
    EXPECT_EQ(lineAfter(text.out, header), f == &store ? "    DEPEX: TRUE" : "    DEPEX: SkuConfigStorePpi");
  }
  const Json &image = store["image"];
  EXPECT_NE(text.out.find(fmt::format("    TE image: machine 0x014c, {} sections, StrippedSize {:#x}, entry point "
                                      "{:#x}, base of code {:#x}, image base {:#x}, {} relocations\n",
                                      image["sections"].get<uint32_t>(), image["strippedSize"].get<uint32_t>(),
                                      image["entryPoint"].get<uint32_t>(), image["baseOfCode"].get<uint32_t>(),
                                      image["imageBase"].get<uint32_t>(), image["relocations"].get<uint32_t>())),
            std::string::npos)
      << text.out;
  const Json &depex = store["sections"][0];
  // A 4-byte section header and the two opcodes TRUE and END make 6 bytes.
  EXPECT_NE(text.out.find(fmt::format("    section PEI_DEPEX at {:#x}: 6 bytes\n", depex["offset"].get<uint32_t>())),
            std::string::npos);
}

// Builds a second volume from the same modules with PE32 images and compares the two file by file.
// Only the wrapping may differ: fields that describe the module itself must be the same, while a
// stripped size belongs to TE headers and is null here.
TEST(PeisimDecodeVolume, APe32VolumeShowsTheSameImagesWithoutAStrippedSize) {
  TempDir dir;
  const fs::path pe32 = dir.path() / "pe32.fv";
  // The builder's normal output is discarded, its errors stay visible, and a status other than 0
  // stops the test before a missing volume is decoded.
  ASSERT_EQ(std::system((std::string(FVBUILD_PATH) + " volume --format pe32 --module-dir " + PEI_MODULE_DIR +
                         " --out " + pe32.string() + " >/dev/null")
                            .c_str()),
            0);
  const Json te = jsonOf(std::string("decode ") + PEI_VOLUME_PATH)["files"][0]["files"];
  const Json files = jsonOf("decode " + pe32.string())["files"][0]["files"];
  // The loop below indexes both lists by the same position, so their lengths must agree first.
  ASSERT_EQ(files.size(), te.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const Json &image = files[i]["image"];
    SCOPED_TRACE(files[i]["uiName"].get<std::string>());
    EXPECT_EQ(image["format"], "PE32");
    EXPECT_TRUE(image["strippedSize"].is_null());
    for (const char *key : {"machine", "sections", "entryPoint", "baseOfCode", "imageBase", "relocations"}) {
      EXPECT_EQ(image[key], te[i]["image"][key]) << key;
    }
    EXPECT_EQ(files[i]["sections"][1]["type"], "PE32");
  }
  Outcome text = peisim("decode " + pe32.string());
  EXPECT_NE(text.out.find("    PE32 image: machine 0x014c, " +
                          std::to_string(files[0]["image"]["sections"].get<int>()) + " sections, entry point "),
            std::string::npos)
      << text.out;
}

// A copy of the build's volume with one fault, and the refusal decode prints for it.
struct Damage {
  const char *name;
  // The file list comes from the undamaged volume, so a fault can be placed by a file's or
  // section's offset without fixed numbers.
  std::function<void(std::vector<uint8_t> &, const Json &files)> apply;
  // Receives the bytes after the damage, which CutShort needs: its message states the shortened
  // size.
  std::function<std::string(const std::vector<uint8_t> &, const Json &files)> message;
};

// The FFS directory holds exactly the volume's files: one left from a board no longer in the list
// goes, what is no FFS file stays. The build's own directory is the board list's.
TEST(FvBuildFfsDirectory, HoldsExactlyTheVolumesFiles) {
  auto ffsFiles = [](const fs::path &dir) {
    // Directory iteration has no fixed order, so the names are compared as a set.
    std::set<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(dir)) {
      names.insert(e.path().filename().string());
    }
    return names;
  };
  std::set<std::string> listed;
  for (const ModuleFileEntry &m : ModuleFiles) {
    listed.insert(std::string(m.Module) + ".ffs");
  }
  EXPECT_EQ(ffsFiles(fs::path(PEI_VOLUME_PATH).parent_path() / "ffs"), listed);

  TempDir dir;
  const fs::path ffs = dir.path() / "ffs";
  fs::create_directories(ffs);
  // The content is not a real FFS file, and the file is still expected to go; notes.txt shows that
  // files with other extensions are kept.
  std::ofstream(ffs / "FernhollowBoardSettings.ffs") << "a file of a board no longer in the list";
  std::ofstream(ffs / "notes.txt") << "not an FFS file";
  // The order option limits this volume to two modules, so the directory must end up with exactly
  // their two FFS files besides the note.
  ASSERT_EQ(std::system((std::string(FVBUILD_PATH) + " volume --module-dir " + PEI_MODULE_DIR + " --out " +
                         (dir.path() / "v.fv").string() + " --ffs-dir " + ffs.string() +
                         " --order SkuConfigStore,SkuSelector")
                            .c_str()),
            0);
  EXPECT_EQ(ffsFiles(ffs), (std::set<std::string>{"SkuConfigStore.ffs", "SkuSelector.ffs", "notes.txt"}));
}

// For every case the fault is planted in a copy, and the text and the JSON output must both report
// it with exit status 1.
TEST(PeisimDecodeVolume, ADamagedVolumeExitsOneWithTheOffsetAndTheFault) {
  const std::vector<uint8_t> good = readBytes(PEI_VOLUME_PATH);
  const Json files = jsonOf(std::string("decode ") + PEI_VOLUME_PATH)["files"][0]["files"];
  auto offset = [](const Json &f) { return f["offset"].get<uint32_t>(); };
  const Damage cases[] = {
      {"HeaderChecksum", [](std::vector<uint8_t> &v, const Json &) { v[0x32] ^= 1; },
       [](const std::vector<uint8_t> &, const Json &) {
         // 0x32 is where the header's checksum field lies, so flipping one bit there breaks the
         // sum without changing another field.
         return std::string("at offset 0x32: volume header checksum does not sum to 0");
       }},
      {"CutShort", [](std::vector<uint8_t> &v, const Json &) { v.resize(v.size() / 2); },
       [](const std::vector<uint8_t> &v, const Json &) {
         return fmt::format("at offset {:#x}: volume is cut short: FvLength runs past the end of the bytes", v.size());
       }},
      {"FileHeaderChecksum",
       [&](std::vector<uint8_t> &v, const Json &f) { v[offset(f[3]) + 18] = EFI_FV_FILETYPE_FREEFORM; },
       [&](const std::vector<uint8_t> &, const Json &f) {  // named at the checksum byte
         // The file's type at offset 18 is changed without adjusting the checksum, which covers
         // it. The fault is still reported at offset 16, where the checksum byte follows the
         // 16-byte name.
         return fmt::format("at offset {:#x}: file header checksum does not sum to 0", offset(f[3]) + 16);
       }},
      {"DepexWithoutEnd",
       [&](std::vector<uint8_t> &v, const Json &f) {
         // The 4 added skip the section header. The sixth file must be a module that depends on
         // one PPI: its DEPEX is a PUSH opcode, a 16-byte GUID and END, so END is byte 17.
         const uint32_t depex = f[5]["sections"][0]["offset"].get<uint32_t>() + 4;
         v[depex + 17] = EFI_DEP_TRUE;  // END gone: the file's header checksum still holds
       },
       [&](const std::vector<uint8_t> &, const Json &f) {
         // With END replaced, reading goes on to the end of the 18 bytes, and that end is the
         // offset reported.
         return fmt::format("at offset {:#x}: DEPEX ends without END",
                            f[5]["sections"][0]["offset"].get<uint32_t>() + 4 + 18);
       }},
  };
  TempDir dir;
  for (const Damage &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    c.apply(bytes, files);
    const fs::path path = dir.path() / (std::string(c.name) + ".fv");
    writeBytes(path, bytes);
    // Built after the damage has been applied, so that the message sees the changed bytes.
    const std::string expected = path.string() + ": damaged firmware volume: " + c.message(bytes, files);
    Outcome text = peisim("decode " + path.string());
    EXPECT_EQ(text.exit, 1);
    EXPECT_EQ(text.err, "peisim: " + expected + "\n");
    Outcome json = peisim("decode --json " + path.string());
    EXPECT_EQ(json.exit, 1);
    // Even with exit status 1 the JSON run must print a complete report that can be parsed.
    const Json report = Json::parse(json.out);
    const Json &f = report["files"][0];
    EXPECT_EQ(f["valid"], false);
    EXPECT_EQ(f["file"], path.string());
    // The part cut off is the path and the colon and space after it. The JSON error holds the
    // offset and the fault without the words "damaged firmware volume", which are added here for
    // the comparison.
    EXPECT_EQ("damaged firmware volume: " + f["error"].get<std::string>(), expected.substr(path.string().size() + 2));
  }
}

TEST(PeisimDecodeVolume, AVolumeLargerThanAHobIsReadAndWhatIsNoRegularFileIsRefused) {
  TempDir dir;
  fv_test::FileSpec big =
      fv_test::peim(MakeGuid("5b6d0f43-2a1e-4c59-8d7b-93e0a4c1f268"), "Big", {EFI_DEP_TRUE, EFI_DEP_END});
  // 70000 bytes of content exceed what a 16-bit length can state, and so does the volume. The
  // section is printed as 70004 bytes, since its 4-byte header counts.
  big.sections.push_back(fv_test::section(EFI_SECTION_RAW, fv_test::Bytes(70000, 0x5A)));
  const fv_test::Bytes volume = fv_test::volume({big});
  ASSERT_GT(volume.size(), 0xFFFFu);
  writeBytes(dir.path() / "big.fv", volume);
  Outcome r = peisim("decode " + (dir.path() / "big.fv").string());
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("  file 5b6d0f43-2a1e-4c59-8d7b-93e0a4c1f268 Big at 0x60: PEIM, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    section RAW at "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": 70004 bytes\n"), std::string::npos) << r.out;

  // Opening a FIFO for reading normally waits for a writer, and none comes here, so decode has to
  // notice the file's type before it tries to read.
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  Outcome fifo = peisim("decode " + (dir.path() / "fifo").string());
  EXPECT_EQ(fifo.exit, 1);
  EXPECT_EQ(fifo.err, "peisim: " + (dir.path() / "fifo").string() + ": not a regular file\n");
}

// Puts one file per expression into a single volume and decodes it once; the position in the
// volume ties each printed text to its case.
TEST(PeisimDepexText, EveryOpcodeIsWrittenAsAnExpressionWithKnownPpisByName) {
  struct Case {
    fv_test::Bytes depex;
    const char *text;
  };
  auto push = fv_test::depexPush;
  auto join = [](std::initializer_list<fv_test::Bytes> parts) {
    fv_test::Bytes b;
    for (const auto &p : parts) {
      b.insert(b.end(), p.begin(), p.end());
    }
    return b;
  };
  // A GUID with no known name, which must be printed as its digits.
  const EFI_GUID unknown = MakeGuid("0badc0de-1111-2222-3333-444455556666");
  // The opcodes are in postfix order, so operands come before their operator. In the fifth case
  // NOT applies to the first PUSH, OR joins that with the second, and AND takes the third; the OR
  // needs parentheses because AND binds tighter. In the last case NOT comes after AND and so
  // negates the whole pair.
  const Case cases[] = {
      {{EFI_DEP_TRUE, EFI_DEP_END}, "TRUE"},
      {{EFI_DEP_FALSE, EFI_DEP_END}, "FALSE"},
      {join({push(SkuConfigStorePpiGuid), {EFI_DEP_END}}), "SkuConfigStorePpi"},
      {join({push(SkuConfigStorePpiGuid), push(PcdPpiGuid), {EFI_DEP_AND, EFI_DEP_END}}),
       "SkuConfigStorePpi AND PcdPpi"},
      {join({push(SkuSelectorPpiGuid),
             {EFI_DEP_NOT},
             push(unknown),
             {EFI_DEP_OR},
             push(EndOfPeiPhasePpiGuid),
             {EFI_DEP_AND, EFI_DEP_END}}),
       "(NOT SkuSelectorPpi OR 0badc0de-1111-2222-3333-444455556666) AND EndOfPeiPhasePpi"},
      {join({push(PlatformInfoGuid), push(PcdPpiGuid), {EFI_DEP_AND, EFI_DEP_NOT, EFI_DEP_END}}),
       "NOT (PlatformInfoPpi AND PcdPpi)"},
  };
  TempDir dir;
  std::vector<fv_test::FileSpec> files;
  for (size_t i = 0; i < std::size(cases); ++i) {
    EFI_GUID name = MakeGuid("7e000000-0000-4000-8000-000000000000");
    // Gives each file a name of its own, 7e000000, 7e000001 and so on, by counting up the first
    // field of the GUID.
    name.Data1 += static_cast<uint32_t>(i);
    files.push_back(fv_test::peim(name, "M" + std::to_string(i), cases[i].depex));
  }
  writeBytes(dir.path() / "depex.fv", fv_test::volume(files));
  Json j = jsonOf("decode " + (dir.path() / "depex.fv").string());
  // A wrong count stops the test before the loop indexes the files, and the whole report is
  // printed to show what was decoded.
  ASSERT_EQ(j["files"][0]["files"].size(), std::size(cases)) << j.dump();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(j["files"][0]["files"][i]["depex"], cases[i].text) << i;
  }
}

}  // namespace
