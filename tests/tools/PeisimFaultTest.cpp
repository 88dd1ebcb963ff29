// peisim under hostile conditions, row by row: output that cannot be written, volumes without a
// PEIM, images the loader refuses, names that carry control bytes, images QEMU cannot boot, and
// messages that must name the right thing.
#include <fmt/format.h>

#include <cstring>

#include "FirmwareVolumeReader.h"
#include "tests/fv/VolumeBytes.h"
#include "tests/tools/CommandTable.h"

namespace {

using command_table::Row;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes readBytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// The temporary stream closes at the end of the statement, so the whole file is on disk before the
// row's command reads it. Empty bytes give an empty file.
void writeBytes(const fs::path &path, const Bytes &bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// Runs in the test program's own working folder, not in the scratch folder, so commands must name
// their files through {t}. A status other than 0 is a fatal failure, after which check() does not
// go on to the row's command.
void shell(const fs::path &t, const std::string &command) {
  ASSERT_EQ(std::system(command_table::expand(command, t).c_str()), 0) << command_table::expand(command, t);
}
// Calls make when the row runs, not when the table is built, so listing the tests reads no volume
// and a failure inside make counts against its own row. The file is named v.fv, which the rows'
// commands rely on.
std::function<void(const fs::path &)> volumeFile(std::function<Bytes()> make) {
  return [make](const fs::path &t) { writeBytes(t / "v.fv", make()); };
}
// Copies the bytes because the offset need not be aligned for a uint32_t. The value is in the
// host's byte order, which matches the little-endian image on x86. The caller must keep all four
// bytes inside the buffer.
uint32_t read32(const Bytes &b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
// Overwrites in place, so the buffer keeps its size and later offsets stay valid; both bytes must
// lie inside it.
void write16(Bytes &b, size_t at, uint16_t v) {
  std::memcpy(b.data() + at, &v, 2);
}
void write32(Bytes &b, size_t at, uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}

// Where the shipped volume's store keeps its TE image.
size_t storeImageOffset(const Bytes &volume) {
  // Takes the first file of the volume to be the store. The rows rely on that, as the messages
  // they expect name SkuConfigStore; another file order in the volume would make them fail.
  auto reader = std::make_unique<FirmwareVolumeReader>();
  EXPECT_EQ(reader->Open(volume.data(), static_cast<uint32_t>(volume.size())), EFI_SUCCESS);
  FvFileView file{};
  FvSectionView image{};
  EXPECT_TRUE(reader->FirstFile(&file) && reader->ImageSection(file, &image));
  // Steps over the section's header, so the result is the index of the first byte of the TE header
  // within the volume.
  return image.Offset + image.HeaderSize;
}

// The relocation directory of a TE image whose sections lie at their RVAs (as the builder puts them).
size_t relocationsOffset(const Bytes &volume, size_t te) {
  // A TE image drops the start of the PE file and puts a 40-byte header in its place, so the byte
  // at te stands for RVA stripped size - 40. With a stripped size of 512 that is 472, and a
  // directory at RVA 4096 lies 3624 bytes after te. Both fields are read from the image, so call
  // this before damaging either of them.
  const uint32_t firstRva = (volume[te + 6] | volume[te + 7] << 8) - 40u;
  return te + read32(volume, te + 24) - firstRva;
}

// The shipped volume with one fault in its store's TE image (a file without a checksum, so only
// the image is wrong).
struct ImageDamage {
  // Used twice, behind "Decode" and behind "Boot", to name the two rows of one damage, so it must
  // be unique in the table.
  const char *name;
  // Gets the whole volume and the offset of the TE header in it, and must not change the volume's
  // size.
  std::function<void(Bytes &, size_t te)> apply;
  const char *reason;  // the loader's
};
// Offsets count from the TE header: machine at 2, section count at 4, stripped size at 6, upper
// half of the 64-bit image base at 20, relocation directory's RVA at 24. In the first relocation
// block the page's RVA is at 0, the block's size at 4 and the first 16-bit entry at 8, so 0xA0 in
// byte 9 sets the entry's top four bits to type 10, where HIGHLOW is 3. The counts 0 and 17 lie
// just outside the accepted 1 to 16, and a stripped size of 8 is below the header's 40 bytes.
const ImageDamage kImageDamages[] = {
    {"Machine", [](Bytes &v, size_t te) { write16(v, te + 2, 0x8664); }, "machine is not IA-32 (0x014C)"},
    {"NoSection", [](Bytes &v, size_t te) { v[te + 4] = 0; }, "no sections, or more than 16"},
    {"SeventeenSections", [](Bytes &v, size_t te) { v[te + 4] = 17; }, "no sections, or more than 16"},
    {"StrippedSize", [](Bytes &v, size_t te) { write16(v, te + 6, 8); }, "stripped size smaller than the TE header"},
    {"ImageBaseHighHalf", [](Bytes &v, size_t te) { write32(v, te + 20, 1); }, "image base above 4 GiB"},
    {"RelocationDirectory", [](Bytes &v, size_t te) { write32(v, te + 24, 0xFFFF0000); },
     "relocation directory outside every section's data"},
    {"BlockSize", [](Bytes &v, size_t te) { write32(v, relocationsOffset(v, te) + 4, 10); },
     "relocation block size not a multiple of 4"},
    {"RelocationType", [](Bytes &v, size_t te) { v[relocationsOffset(v, te) + 9] = 0xA0; },
     "relocation of a type other than HIGHLOW"},
    {"TargetOutside", [](Bytes &v, size_t te) { write32(v, relocationsOffset(v, te), 0x7FFF0000); },
     "relocation target outside the image"},
};

// decode and a boot refuse each damaged image alike.
std::vector<Row> imageRows() {
  // Static because the rows outlive this call and point into these strings.
  static std::vector<std::string> names;
  // Keeps push_back from moving the strings, which would leave earlier rows with dangling names: a
  // short string may hold its characters inside the object itself. Nine damages with two names
  // each need 18 places; a further row per damage needs a larger reserve.
  names.reserve(2 * std::size(kImageDamages));
  std::vector<Row> rows;
  for (const ImageDamage &d : kImageDamages) {
    // Holding the damage by reference is sound because it is an element of a namespace-scope
    // array, not a copy local to the loop.
    auto make = volumeFile([&d] {
      Bytes v = readBytes(PEI_VOLUME_PATH);
      d.apply(v, storeImageOffset(v));
      return v;
    });
    names.push_back(std::string("Decode") + d.name);
    // The expected text stops after "0x" so that the row does not depend on where the build places
    // the image.
    rows.push_back({names.back().c_str(), "{peisim} decode {t}/v.fv", 1,
                    "{t}/v.fv: a boot refuses this firmware volume: module SkuConfigStore: image at offset 0x", make});
    // The first word pins the module and this one the reason, so an image refused for some other
    // fault does not pass.
    rows.back().also = d.reason;
    names.push_back(std::string("Boot") + d.name);
    rows.push_back(
        {names.back().c_str(), "{peisim} --fv {t}/v.fv", 1, "module SkuConfigStore: image refused at offset 0x", make});
    rows.back().also = d.reason;
  }
  return rows;
}

// 65 PEIMs of the loader's liking: one more than the dispatcher takes.
Bytes sixtyFivePeims() {
  // Each file gets its own GUID by counting up Data1, from 3c000000 to 3c000040, and a DEPEX that
  // is true at once. The number of files is then the only thing left to refuse.
  std::vector<fv_test::FileSpec> files;
  for (uint32_t i = 0; i < 65; ++i) {
    EFI_GUID name = MakeGuid("3c000000-0000-4000-8000-000000000000");
    name.Data1 += i;
    files.push_back(fv_test::peim(name, "P" + std::to_string(i), {EFI_DEP_TRUE, EFI_DEP_END}));
  }
  return fv_test::volume(files);
}

// Volumes that dispatch nothing, or the store alone: End-of-PEI never runs, or publishes nothing.
Bytes noFile() {
  // A well-formed volume with an empty file list, so it gets past the reader and the boot simply
  // finds nothing to run.
  return fv_test::volume({});
}
// The file has contents, but its type is pad, so it is no PEIM to dispatch.
Bytes padOnly() {
  fv_test::FileSpec pad{MakeGuid("ffffffff-ffff-ffff-ffff-ffffffffffff"), EFI_FV_FILETYPE_FFS_PAD, {Bytes(64, 0xFF)}};
  return fv_test::volume({pad});
}
// The second file differs in its GUID, so the volume is not refused for a duplicate before the
// boot gets to dispatch.
Bytes rawOnly() {
  fv_test::FileSpec raw{MakeGuid("41000000-0000-4000-8000-000000000001"), EFI_FV_FILETYPE_RAW, {Bytes(40, 0x5A)}};
  fv_test::FileSpec second = raw;
  second.name.Data1 += 1;
  return fv_test::volume({raw, second});
}
// The shipped volume with its extended header stretched over every file: the files are its data.
Bytes extendedHeaderOverAll() {
  Bytes v = readBytes(PEI_VOLUME_PATH);
  auto reader = std::make_unique<FirmwareVolumeReader>();
  reader->Open(v.data(), static_cast<uint32_t>(v.size()));
  // The extended header starts at 0x48 in this volume, and its 32-bit size follows a 16-byte GUID.
  // The new size makes it end where the free space begins: with free space at 0x9000 it is 0x8FB8.
  // The argument is worked out before the write, while the reader still sees the volume as it was
  // built.
  write32(v, 0x48 + 16, reader->FreeSpaceOffset() - 0x48);
  return v;
}

// Runs each volume on both targets with the same expected words, so the host and QEMU have to
// report an empty boot alike.
std::vector<Row> noPeimRows() {
  struct Volume {
    const char *name;
    Bytes (*make)();
  };
  static const Volume volumes[] = {{"NoFile", noFile},
                                   {"PadFileOnly", padOnly},
                                   {"RawFilesOnly", rawOnly},
                                   {"ExtendedHeaderOverEveryFile", extendedHeaderOverAll}};
  static std::vector<std::string> names;
  // Room for the names of four volumes on two targets and for the two StoreOnly rows, ten in all.
  // As in imageRows(), growing past it would leave earlier rows with dangling names.
  names.reserve(2 * std::size(volumes) + 2);
  std::vector<Row> rows;
  for (const Volume &v : volumes) {
    for (const char *target : {"host", "qemu"}) {
      names.push_back(fmt::format("{}On{}", v.name, target));
      // Doubled braces come out of fmt as single ones, so {t} and {peisim} survive for expand() to
      // fill in, while the lone {} takes the target.
      rows.push_back({names.back().c_str(), fmt::format("{{peisim}} --fv {{t}}/v.fv --target {}", target), 1,
                      "End-of-PEI never ran: no callback was registered for it", volumeFile(v.make)});
    }
  }
  for (const char *target : {"host", "qemu"}) {
    names.push_back(fmt::format("StoreOnlyOn{}", target));
    // This volume comes ready from the build, so the row has no setup. The words differ from those
    // above because here End-of-PEI is reached and only its result is absent.
    rows.push_back({names.back().c_str(), fmt::format("{{peisim}} --fv {{volumes}}/StoreOnly.fv --target {}", target),
                    1, "End-of-PEI published no DefaultSkuHob"});
  }
  return rows;
}

// Shared by all tables of this file. The instantiation's prefix is part of the test's full name,
// so row names need to be unique only within one table.
class PeisimFaults : public ::testing::TestWithParam<Row> {};

TEST_P(PeisimFaults, EndWithTheirStatusAndAWordThatSaysWhy) {
  command_table::check(GetParam());
}

// Item by item; every row ends as it says, none by a signal.
const std::string kFull = "cannot write the report to standard output: No space left on device";
// Differs from kFull only in the system's reason, so a row tells a full device from a closed
// descriptor and not merely that a write failed.
const std::string kClosed = "cannot write the report to standard output: Bad file descriptor";

// Pairs each way of printing with both broken outputs: 14 commands give 28 rows, and the option
// error makes 29.
std::vector<Row> outputRows() {
  struct Command {
    const char *name;
    const char *words;
    int exit;
    // Copied to the row's needsFirmware, so a machine without the firmware skips the two Ovmf rows
    // and still runs the others.
    bool firmware = false;
  };
  static const Command commands[] = {
      {"Boot", "", 1},
      {"Json", "--json", 1},
      {"All", "--all", 1},
      {"Decode", "decode {volume}", 1},
      {"Qemu", "--target qemu", 1},
      {"Ovmf", "--target ovmf", 1, true},
      {"MetalReport", "--target qemu --metal-report", 1},
      {"ListBoards", "--list-boards", 1},
      {"Size", "size", 1},
      {"Check", "check Harrowfield", 1},
      {"Block", "--block GpioInitBlock", 1},
      {"Help", "--help", 1},
      {"Version", "--version", 1},
      {"Diff", "diff Harrowfield Quillhaven", 2},  // diff's 1 says the boards differ
  };
  static std::vector<std::string> names;
  names.reserve(2 * std::size(commands));
  std::vector<Row> rows;
  for (const Command &c : commands) {
    for (bool full : {true, false}) {
      names.push_back(fmt::format("{}{}", c.name, full ? "ToAFullDisk" : "ToAClosedOutput"));
      // The redirection covers standard output alone; the complaint goes to standard error, which
      // run() still captures.
      rows.push_back({names.back().c_str(), fmt::format("{{peisim}} {} {}", c.words, full ? ">/dev/full" : ">&-"),
                      c.exit, full ? kFull : kClosed});
      rows.back().needsFirmware = c.firmware;
    }
  }
  // A literal name needs no place in the static vector. With standard error closed nothing can be
  // read back, so the empty word matches and the status decides.
  rows.push_back({"OptionErrorWithStandardErrorClosed", "{peisim} --bogus 2>&-", 2, ""});
  return rows;
}

// ValuesIn copies the rows, but the copies still point at the names in the static vector of
// outputRows().
INSTANTIATE_TEST_SUITE_P(OutputErrors, PeisimFaults, ::testing::ValuesIn(outputRows()),
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(NoPeim, PeisimFaults, ::testing::ValuesIn(noPeimRows()),
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(ImagesTheLoaderRefuses, PeisimFaults, ::testing::ValuesIn(imageRows()),
                         [](const auto &info) { return std::string(info.param.name); });

// One file over the limit is enough to be refused, and decode must reach the same verdict as a
// boot.
INSTANTIATE_TEST_SUITE_P(Limits, PeisimFaults,
                         ::testing::Values(Row{"DecodeSixtyFivePeims", "{peisim} decode {t}/v.fv", 1,
                                               "{t}/v.fv: a boot refuses this firmware volume: more than 64 PEIM files",
                                               volumeFile(sixtyFivePeims)},
                                           Row{"BootSixtyFivePeims", "{peisim} --fv {t}/v.fv", 1,
                                               "more than 64 PEIM files", volumeFile(sixtyFivePeims)}),
                         [](const auto &info) { return std::string(info.param.name); });

// A selector whose name forges the bare-metal report's last line, and a settings module whose name
// clears the terminal.
const std::string kForged = "SkuSelector\npm:summary ok 25 0 0 0 0 0 0 0";
// Leaves the real selector out and adds the same module back under the forged name, so the boot
// still works and only the name is unusual. Inside the single quotes the shell keeps the line
// break as part of the word.
void forgedSelector(const fs::path &t) {
  shell(t, "{fvbuild} volume --module-dir {modules} --omit SkuSelector --out {t}/v.fv --extra '" + kForged +
               "@SkuSelector=590c2c7a-dec1-49c2-bbde-ca286f378bf0:SkuConfigStorePpi'");
}
// The shell's printf turns \033 into real escape bytes, and the double quotes keep its output part
// of one argument. The module itself is the usual one, so the rows can expect status 0.
void escapeInName(const fs::path &t) {
  shell(t,
        "{fvbuild} volume --module-dir {modules} --omit StonegardenChipsetHooks --out {t}/v.fv --extra "
        "\"$(printf 'Stonegarden\\033[2J\\033[31mChipsetHooks')@StonegardenChipsetHooks="
        "590c2c7a-dec1-49c2-bbde-ca286f378bf0:SkuConfigStorePpi\"");
}

// An odd name is no error, so the rows expect status 0 and look at how the name is shown. The text
// reports write the line break as \x0a, the serial record as \x0A with its spaces as \x20 too, and
// JSON as \n. The absent text begins with a real line break, so finding it would mean the name had
// started a line of its own. The serial row's absent text includes the forged numbers, which tell
// that line from a summary the report may print itself.
INSTANTIATE_TEST_SUITE_P(Names, PeisimFaults,
                         ::testing::Values(Row{"DecodeShowsAnEscapeSequenceEscaped",
                                               "{peisim} decode {t}/v.fv",
                                               0,
                                               "Stonegarden\\x1b[2J\\x1b[31mChipsetHooks at 0x",
                                               escapeInName,
                                               nullptr,
                                               {},
                                               "\033"},
                                           Row{"BootShowsAnEscapeSequenceEscaped",
                                               "{peisim} --fv {t}/v.fv",
                                               0,
                                               "Stonegarden\\x1b[2J\\x1b[31mChipsetHooks 0x5",
                                               escapeInName,
                                               nullptr,
                                               {},
                                               "\033"},
                                           Row{"ANameCannotForgeALineOfTheHostReport",
                                               "{peisim} --fv {t}/v.fv",
                                               0,
                                               "SkuSelector\\x0apm:summary ok 25",
                                               forgedSelector,
                                               nullptr,
                                               {},
                                               "\npm:summary"},
                                           Row{"JsonKeepsTheNameAndEscapesIt", "{peisim} --fv {t}/v.fv --json", 0,
                                               "\"SkuSelector\\npm:summary ok 25 0 0 0 0 0 0 0\"", forgedSelector},
                                           Row{"ANameCannotForgeARecordOfTheSerialReport",
                                               "{peisim} --fv {t}/v.fv --target qemu --metal-report",
                                               0,
                                               "pm:module SkuSelector\\x0Apm:summary\\x20ok\\x2025",
                                               forgedSelector,
                                               nullptr,
                                               {},
                                               "\npm:summary ok 25 0 0 0"},
                                           Row{"ANameCannotForgeALineOfTheQemuReport",
                                               "{peisim} --fv {t}/v.fv --target qemu",
                                               0,
                                               "SkuSelector\\x0apm:summary ok 25",
                                               forgedSelector,
                                               nullptr,
                                               {},
                                               "\npm:summary"},
                                           Row{"QemuJsonHasTheNameAsItWas",
                                               "{peisim} --fv {t}/v.fv --target qemu --json", 0,
                                               "\"SkuSelector\\npm:summary ok 25 0 0 0 0 0 0 0\"", forgedSelector}),
                         [](const auto &info) { return std::string(info.param.name); });

// The firmware image with one byte changed, or cut, or something else in its place.
std::function<void(const fs::path &)> ovmfImage(std::function<void(Bytes &)> change) {
  // The built image is only read; the change is made in memory and may also replace the bytes
  // altogether, as TheStockFirmware does.
  return [change](const fs::path &t) {
    Bytes image = readBytes(OVMF_IMAGE_PATH);
    change(image);
    writeBytes(t / "x.fd", image);
  };
}
// The LZMA stream's properties byte (lc, lp, pb) set to a value no stream has.
void flipLzmaProperties(Bytes &image) {
  constexpr EFI_GUID lzma = MakeGuid("ee4e5898-3914-4259-9d6e-dc7bd79403cf");
  const auto *g = reinterpret_cast<const uint8_t *>(&lzma);
  const auto at = std::search(image.begin(), image.end(), g, g + 16);
  ASSERT_NE(at, image.end());
  // The GUID follows the section's 4-byte common header, so the section starts four bytes before
  // the match. The 16-bit offset of its data comes right after the GUID, at 20; with a value of
  // 24, the stream would start at byte 24 of the section.
  const size_t section = static_cast<size_t>(at - image.begin()) - 4;
  // The stream's first byte packs three settings as (pb * 5 + lp) * 9 + lc, which is at most 224,
  // so 255 cannot be valid.
  image[section + (image[section + 20] | image[section + 21] << 8)] = 0xFF;
}
// The {t} stays in the text until check() expands the expected word for the row's own folder.
const std::string kUnbootable = "firmware image {t}/x.fd cannot be booted: ";
std::vector<std::pair<std::string, std::string>> ovmfImageAt() {
  return {{"PEI_OVMF_IMAGE", "{t}/x.fd"}};
}
// The setups read the built image or the stock firmware, so the row has to be skipped before its
// setup where either is missing.
Row withFirmware(Row r) {
  r.needsFirmware = true;
  return r;
}
// Ties the three parts of such a row together: the changed image in x.fd, the environment variable
// that points peisim at it, and the message that names it.
Row ovmfRow(const char *name, std::function<void(Bytes &)> change, const std::string &why) {
  return withFirmware(
      {name, "{peisim} --target ovmf", 1, kUnbootable + why, ovmfImage(change), nullptr, ovmfImageAt()});
}

// A QEMU that writes down its words and fails.
void recordingQemu(const fs::path &t) {
  // The path of the words file is absolute, so the script writes to the scratch folder whatever
  // folder it is started in.
  std::ofstream(t / "qemu") << "#!/bin/sh\necho \"$@\" > " << (t / "words").string() << "\nexit 1\n";
  // A file made by a stream is not executable, so without this the script could not be started.
  // The stream above has closed by now, which matters because Linux refuses to run a file still
  // open for writing.
  fs::permissions(t / "qemu", fs::perms::owner_all);
  // The row's TMPDIR points here; a folder of its own lets the check afterwards ask whether it is
  // empty.
  fs::create_directory(t / "tmp");
}

// The images fail at different depths. The shortened ones keep a valid header that promises more
// bytes than there are, and the board volume is sound in itself but has nothing after it. Flipping
// byte 40 changes the first letter of "_FVH", and the stock firmware is whole but lacks the
// bridge.
INSTANTIATE_TEST_SUITE_P(
    UnbootableImages, PeisimFaults,
    ::testing::Values(
        ovmfRow(
            "HalfAnImage", [](Bytes &b) { b.resize(b.size() / 2); }, "the outer volume at 0x0: volume is cut short"),
        ovmfRow(
            "FourKiB", [](Bytes &b) { b.resize(4096); }, "the outer volume at 0x0: volume is cut short"),
        ovmfRow(
            "TheStockFirmware", [](Bytes &b) { b = readBytes(OVMF_FIRMWARE_PATH); }, "its PEI volume holds no bridge"),
        ovmfRow(
            "TheBoardVolume", [](Bytes &b) { b = readBytes(PEI_VOLUME_PATH); },
            "the firmware ends with its outer volume at 0xa000"),
        ovmfRow(
            "RandomBytes",
            [](Bytes &b) {
              // A fixed seed gives the same bytes on each run, so a failure can be repeated. The
              // buffer keeps its size, which rules out a complaint about length.
              uint32_t x = 0x12345678;
              for (uint8_t &byte : b) {
                x = x * 1103515245 + 12345;
                // Takes the top byte because the low bits of a generator of this kind repeat after
                // short periods.
                byte = static_cast<uint8_t>(x >> 24);
              }
            },
            "the outer volume at 0x0: volume signature is not \"_FVH\""),
        ovmfRow(
            "FlippedVolumeSignature", [](Bytes &b) { b[40] ^= 1; },
            "the outer volume at 0x0: volume signature is not \"_FVH\""),
        ovmfRow("FlippedLzmaProperties", flipLzmaProperties, "LZMA"),
        Row{"MetalImageNoise",
            "{peisim} --target qemu",
            1,
            "bare-metal image {t}/noise cannot be booted: not an ELF file",
            [](const fs::path &t) { std::ofstream(t / "noise") << "noise, not an image"; },
            nullptr,
            {{"PEI_METAL_IMAGE", "{t}/noise"}}},
        Row{"MetalImageOfAnotherMachine",
            "{peisim} --target qemu",
            1,
            "bare-metal image /bin/true cannot be booted: not a 32-bit IA-32 ELF file",
            nullptr,
            nullptr,
            {{"PEI_METAL_IMAGE", "/bin/true"}}},
        withFirmware(Row{
            "TheVariableStoreCopyGoesUnderTmpdir",
            "{peisim} --target ovmf",
            1,
            "exited with status 1",
            recordingQemu,
            [](const fs::path &t) {
              // The script does nothing but note its arguments, so they show where peisim put the
              // copy. Only the start of the file's name is compared; the rest is left open.
              EXPECT_NE(
                  command_table::fileText(t / "words").find("file=" + (t / "tmp").string() + "/peisim-ovmf-vars-"),
                  std::string::npos)
                  << command_table::fileText(t / "words");
              // The script exits with status 1, so this holds the clean-up to a run that failed.
              EXPECT_TRUE(fs::is_empty(t / "tmp"));  // and is removed after the run
            },
            {{"TMPDIR", "{t}/tmp"}, {"PEI_QEMU", "{t}/qemu"}}})),
    [](const auto &info) { return std::string(info.param.name); });

// The QEMU rows put /bin/false and /bin/true in the emulator's place: a status of 0 without a
// report must still end peisim with 1. The hanging modules get limits of 2 s and 0.5 s, far below
// the two minutes of run(), so it is peisim that has to end them and name the module. In the
// longer rows the text after the empty environment must be absent, and the one after that must be
// present as well.
INSTANTIATE_TEST_SUITE_P(
    Messages, PeisimFaults,
    ::testing::Values(Row{"AnEmptyVolumeFile",
                          "{peisim} --fv {t}/v.fv",
                          1,
                          "refused at offset 0x0: an empty file, not a volume",
                          [](const fs::path &t) { std::ofstream(t / "v.fv"); },
                          nullptr,
                          {},
                          "no buffer"},
                      Row{"QemuThatFails",
                          "{peisim} --target qemu",
                          1,
                          "QEMU (/bin/false) exited with status 1",
                          nullptr,
                          nullptr,
                          {{"PEI_QEMU", "/bin/false"}}},
                      Row{"QemuThatSucceedsWithoutAReport",
                          "{peisim} --target qemu",
                          1,
                          "QEMU (/bin/true) exited with status 0",
                          nullptr,
                          nullptr,
                          {{"PEI_QEMU", "/bin/true"}}},
                      Row{"AModuleThatHangsOnQemu", "{peisim} --target qemu --fv {volumes}/Hang.fv --timeout 2", 1,
                          "did not finish within 2 s; module HangProbe: entry point never returned"},
                      Row{"AModuleThatHangsOnTheHost", "{peisim} --fv {volumes}/Hang.fv --timeout 0.5", 1,
                          "module HangProbe: entry point did not return within 0.5 s"},
                      // A hook that writes its own image: in the sanitized build the abandoned
                      // consumer leaves no leak behind.
                      Row{"AHookThatFaultsEndsTheBootNamingItsModule",
                          "{peisim} --fv {volumes}/WithHookFaultProbe.fv --board Brackmoor",
                          1,
                          "the consumer's calls into the firmware faulted on 0x",
                          nullptr,
                          nullptr,
                          {},
                          "LeakSanitizer",
                          "in the image area (images are read-only while they run) (in "
                          "HookFaultProbe); the boot was ended"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
