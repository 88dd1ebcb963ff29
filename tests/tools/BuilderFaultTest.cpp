// fvbuild and ovmf-image under hostile input, row by row: output that cannot be written, options
// whose volume their own reader would refuse, outputs that are inputs or no regular file, runs that
// fail half way, names that would leave their folder, FIFOs and devices, and messages that must
// name the file at fault.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "tests/tools/CommandTable.h"

namespace {

using command_table::Row;
namespace fs = std::filesystem;

// Runs the programs fvbuild and ovmf-image through the shell with bad options, files and paths,
// and checks that they end with the right status, say why and leave the files as they should be.
// Each table row goes to command_table::check(), which makes a scratch folder, runs the row's
// setup there, runs the command, compares status and printed words, and last calls the row's check
// of the files. The helpers ahead of the tables build command text or return closures over the
// scratch folder, because that folder's path is not known until the row runs. Text such as {t} and
// {modules} therefore stays unexpanded in the tables.
const std::string kProbe = "PlatformProbe=d48c1d09-a5d2-463f-8ae4-be17777fdef7";
// fvbuild volume with one extra file (a probe) and its DEPEX text.
std::string withExtra(const std::string &depex) {
  // The single quotes keep a DEPEX with spaces in it one shell word, so the text itself must hold
  // no single quote. For "TRUE TRUE" the option's value ends in ":TRUE TRUE"; for an empty text it
  // ends in the bare colon, which is how DepexEmpty passes a DEPEX that is there but blank.
  return "{fvbuild} volume --module-dir {modules} --extra-dir {test-modules} --out {t}/v.fv --extra '" + kProbe + ":" +
         depex + "'";
}
// Adds no separator, so callers put the space into the word: repeated("AND ", 2) gives "AND AND ".
// A count of zero or less gives an empty string.
std::string repeated(const std::string &word, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += word;
  }
  return out;
}

// Looks at the work folder alone. The script and the captured output lie in its parent and do not
// count. It fits only rows whose setup leaves nothing in the folder, since a file made by the
// setup would fail it too.
void nothingWritten(const fs::path &t) {
  EXPECT_TRUE(fs::is_empty(t)) << "the run left files behind in " << t;
}
// The check for rows whose own setup fills the folder, where nothingWritten() would fail. The name
// is captured by value because the closure is called long after the row was built.
std::function<void(const fs::path &)> noFile(const std::string &name) {
  return [name](const fs::path &t) { EXPECT_FALSE(fs::exists(t / name)) << name << " was written"; };
}
// With no writer at the other end, a plain open of this path for reading blocks. A failed
// assertion leaves only this helper, but check() asks for fatal failures after the setup and then
// does not run the command.
void fifo(const fs::path &path) {
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
}
// A copy of a file whose bytes must stay what they were.
std::function<void(const fs::path &)> copyOf(const std::string &from, const std::string &name) {
  // The source is expanded when the row runs, since it may name {t}. A failed copy throws, which
  // GoogleTest reports as a failure of that row.
  return [from, name](const fs::path &t) {
    fs::create_directories((t / name).parent_path());
    fs::copy_file(command_table::expand(from, t), t / name);
  };
}
// Compares with the file the copy was made from, so the pair of names must match the one the setup
// used. A copy that was deleted reads as empty text and fails against an original that holds
// anything.
std::function<void(const fs::path &)> unchanged(const std::string &from, const std::string &name) {
  return [from, name](const fs::path &t) {
    EXPECT_EQ(command_table::fileText(t / name), command_table::fileText(command_table::expand(from, t)))
        << name << " was changed";
  };
}
// Copies the files that lie directly in the module folder, without subfolders. Rows that aim an
// output at a module, or spoil one, work on this copy so that the build's own modules stay as they
// are for the other tests.
void moduleCopies(const fs::path &t) {
  fs::copy(PEI_MODULE_DIR, t / "D");
}
// The firmware cut at a byte offset.
std::function<void(const fs::path &)> firmwareCut(uintmax_t size) {
  // The sizes used below are measured against the end of the outer volume at 0x348000: a cut
  // exactly there leaves nothing after it, 0x348048 leaves 72 bytes of the next volume and
  // 0x348078 leaves 120. The first must be told as a missing volume, the other two as one cut
  // short.
  return [size](const fs::path &t) {
    fs::copy_file(OVMF_FIRMWARE_PATH, t / "cut.fd");
    fs::resize_file(t / "cut.fd", size);
  };
}
// Sets the flag on a finished row, because needsFirmware is the last member of Row and a braced
// row would otherwise have to spell out each default before it. check() skips a flagged row where
// the firmware or the built image is missing.
Row withFirmware(Row r) {
  r.needsFirmware = true;
  return r;
}
// Ends in a space so that a row can append its options directly. Rows that bring their own
// firmware file write the command out instead.
const std::string kOvmf = "{ovmf-image} --firmware {firmware} ";

// Holds no state of its own; what a row needs is in its Row and in the folder check() makes for
// it.
class BuilderFaults : public ::testing::TestWithParam<Row> {};

// Each row is a test of its own, so a skip or a fatal failure in one row leaves the others
// running.
TEST_P(BuilderFaults, EndWithTheirStatusAndAWordThatSaysWhy) {
  command_table::check(GetParam());
}

// GoogleTest takes only letters, digits and underscores in these names and wants them unique
// within one instantiation. A new row's name has to keep to that.
auto rowName = [](const auto &info) { return std::string(info.param.name); };

// Writes to /dev/full fail with "No space left on device", and ">&-" starts the program with
// standard output closed. Both redirections apply to the command alone, so the complaint on
// standard error is still captured. With standard error closed there is nothing to read: the empty
// word matches any output, and the status 2 is the whole test.
INSTANTIATE_TEST_SUITE_P(
    OutputErrors, BuilderFaults,
    ::testing::Values(Row{"FvbuildHelpToAFullDisk", "{fvbuild} --help >/dev/full", 1, "No space left on device"},
                      Row{"FvbuildHelpToAClosedOutput", "{fvbuild} --help >&-", 1, "Bad file descriptor"},
                      Row{"FvbuildOptionErrorWithStandardErrorClosed", "{fvbuild} --bogus 2>&-", 2, ""},
                      Row{"OvmfImageHelpToAFullDisk", "{ovmf-image} --help >/dev/full", 1, "No space left on device"},
                      withFirmware({"OvmfImageShowToAFullDisk", kOvmf + "--show >/dev/full", 1,
                                    "No space left on device"}),
                      withFirmware({"OvmfImageShowToAClosedOutput", kOvmf + "--show >&-", 1, "Bad file descriptor"})),
    rowName);

// Each row should have one fault only. Depex33Deep is otherwise well formed: 33 values less 32
// ANDs leave exactly one, so only the depth of 33 can be refused. The base 0xFFFFF000 is on a 4
// KiB boundary but leaves 0x1000 bytes below 4 GiB, so it fails with status 1 for the volume's
// size, while 0xFFFFFFFF and 0xFFFF0001 are unaligned and fail as options with status 2.
// BaseThatFits leaves 1 MiB and shows that a high base as such is accepted.
INSTANTIATE_TEST_SUITE_P(
    WhatTheReaderRefuses, BuilderFaults,
    ::testing::Values(
        Row{"DepexAnd", withExtra("AND"), 1, "DEPEX 'AND': DEPEX AND, OR or NOT lacks its operands", nullptr,
            nothingWritten},
        Row{"DepexNot", withExtra("NOT"), 1, "DEPEX 'NOT': DEPEX AND, OR or NOT lacks its operands", nullptr,
            nothingWritten},
        Row{"DepexEmpty", withExtra(""), 1, "DEPEX '': DEPEX END does not leave exactly one value", nullptr,
            nothingWritten},
        Row{"DepexTwoValues", withExtra("TRUE TRUE"), 1, "DEPEX END does not leave exactly one value", nullptr,
            nothingWritten},
        Row{"Depex33Deep", withExtra(repeated("TRUE ", 33) + repeated("AND ", 32)), 1,
            "DEPEX stacks more than 32 values", nullptr, nothingWritten},
        Row{"TwoExtraFilesOfOneGuid",
            "{fvbuild} volume --module-dir {modules} --extra-dir {test-modules} --out {t}/v.fv --extra 'A@" + kProbe +
                "' --extra 'B@" + kProbe + "'",
            1, "--extra B: its GUID is already in the volume (A's)", nullptr, nothingWritten},
        Row{"OneFileTwiceInTheOrder",
            "{fvbuild} volume --module-dir {modules} --out {t}/v.fv --order SkuConfigStore,SkuConfigStore", 1,
            "--order names SkuConfigStore twice", nullptr, nothingWritten},
        Row{"BaseRunningPast4GiB", "{fvbuild} volume --module-dir {modules} --out {t}/v.fv --base 0xFFFFF000", 1,
            "would run past 4 GiB", nullptr, nothingWritten},
        Row{"BaseAtTheTop", "{fvbuild} volume --module-dir {modules} --out {t}/v.fv --base 0xFFFFFFFF", 2,
            "--base needs an address below 4 GiB on a 4 KiB boundary", nullptr, nothingWritten},
        Row{"BaseUnaligned", "{fvbuild} volume --module-dir {modules} --out {t}/v.fv --base 0xFFFF0001", 2,
            "--base needs an address below 4 GiB on a 4 KiB boundary", nullptr, nothingWritten},
        Row{"BaseEmpty", "{fvbuild} volume --module-dir {modules} --out {t}/v.fv --base ''", 2,
            "--base needs an address below 4 GiB on a 4 KiB boundary, not ''", nullptr, nothingWritten},
        Row{"BaseThatFits", "{fvbuild} volume --module-dir {modules} --out {t}/v.fv --base 0xFFF00000", 0, "", nullptr,
            [](const fs::path &t) { EXPECT_TRUE(fs::is_regular_file(t / "v.fv")); }},
        withFirmware(
            {"FirmwareWithoutItsSecVolume", "{ovmf-image} --firmware {t}/cut.fd --volume {volume} --out {t}/x.fd", 1,
             "{t}/cut.fd: the firmware ends with its outer volume at 0x348000", firmwareCut(0x348000), noFile("x.fd")}),
        withFirmware({"FirmwareCutInTheSecVolumeHeader",
                      "{ovmf-image} --firmware {t}/cut.fd --volume {volume} --out {t}/x.fd", 1,
                      "{t}/cut.fd: the volume after the outer one at 0x348000: volume is cut short",
                      firmwareCut(0x348048), noFile("x.fd")}),
        withFirmware({"FirmwareCutInTheSecVolume",
                      "{ovmf-image} --firmware {t}/cut.fd --volume {volume} --out {t}/x.fd", 1,
                      "{t}/cut.fd: the volume after the outer one at 0x348000: volume is cut short",
                      firmwareCut(0x348078), noFile("x.fd")}),
        withFirmware({"ExtraGuidWithAHexPrefix",
                      kOvmf + "--extra {bridge} --extra-guid 0x345678-1234-1234-1234-123456789abc --out {t}/x.fd", 1,
                      "--extra-guid: not a GUID: '0x345678-1234-1234-1234-123456789abc'", nullptr, nothingWritten})),
    rowName);

// The inputs at risk are copies in the scratch folder, so a tool that does overwrite its input
// spoils no build file. Status and message alone would not show a file that was truncated before
// the refusal, hence the comparison of bytes afterwards.
INSTANTIATE_TEST_SUITE_P(
    OutputsThatAreInputs, BuilderFaults,
    ::testing::Values(
        Row{"ImageOverItsModule", "{fvbuild} image {t}/M.so {t}/M.so", 1, "is the input {t}/M.so",
            copyOf("{modules}/SkuConfigStore.so", "M.so"), unchanged("{modules}/SkuConfigStore.so", "M.so")},
        Row{"VolumeOverAModule", "{fvbuild} volume --module-dir {t}/D --out {t}/D/SkuConfigStore.so", 1,
            "is the input {t}/D/SkuConfigStore.so", moduleCopies,
            unchanged("{modules}/SkuConfigStore.so", "D/SkuConfigStore.so")},
        Row{"ImageOntoADevice", "{fvbuild} image {modules}/SkuConfigStore.so {t}/null", 1, "not a regular file",
            [](const fs::path &t) {
              // Makes a node with the numbers Linux gives /dev/null. That takes a privilege many
              // test environments lack, so the row is skipped there; the skip returns from this
              // closure only, and check() sees it before it would run the command. The check
              // afterwards shows that no regular file was put in the node's place.
              if (mknod((t / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                GTEST_SKIP() << "no device node can be made here";
              }
            },
            [](const fs::path &t) { EXPECT_TRUE(fs::is_character_file(t / "null")); }},
        withFirmware({"OvmfOverItsVolume", kOvmf + "--volume {t}/v.fv --out {t}/v.fv", 1, "is the input {t}/v.fv",
                      copyOf("{volume}", "v.fv"), unchanged("{volume}", "v.fv")}),
        withFirmware({"OvmfOverItsFirmware", "{ovmf-image} --firmware {t}/f.fd --volume {volume} --out {t}/f.fd", 1,
                      "is the input {t}/f.fd", copyOf("{firmware}", "f.fd"), unchanged("{firmware}", "f.fd")}),
        withFirmware({"OvmfOverItsBridge", kOvmf + "--bridge {t}/b.so --out {t}/b.so", 1, "is the input {t}/b.so",
                      copyOf("{bridge}", "b.so"), unchanged("{bridge}", "b.so")}),
        withFirmware({"OvmfOntoADevice", kOvmf + "--volume {volume} --out {t}/null", 1, "not a regular file",
                      [](const fs::path &t) {
                        // Needs the same privilege as ImageOntoADevice and skips the same way.
                        // Data written to the node would vanish without an error, so the refusal
                        // itself shows only in the status and the message.
                        if (mknod((t / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                          GTEST_SKIP() << "no device node can be made here";
                        }
                      },
                      [](const fs::path &t) { EXPECT_TRUE(fs::is_character_file(t / "null")); }}),
        withFirmware({"OvmfOntoAFolder", kOvmf + "--volume {volume} --out {t}/d", 1, "{t}/d: is a directory",
                      [](const fs::path &t) { fs::create_directory(t / "d"); },
                      [](const fs::path &t) {
                        // Throws if the folder is gone, so this also fails when the output
                        // replaced it.
                        EXPECT_TRUE(fs::is_empty(t / "d"));
                        // A partial file of this name would lie beside the folder, where the check
                        // of its contents cannot see it.
                        EXPECT_FALSE(fs::exists(t / "d.part"));
                      }})),
    rowName);

// In the first row f is a plain file, so no folder can be made beneath it, and as the setup leaves
// f behind the row checks for v.fv alone. A name of 5000 letters is far over the 255 bytes that
// common Linux file systems take. From {t}/D/a/b the name ../../escaped leads to {t}/D/escaped,
// still within the scratch folder, so nothingWritten() would notice it.
INSTANTIATE_TEST_SUITE_P(
    NothingHalfWritten, BuilderFaults,
    ::testing::Values(Row{"FfsFolderUnderAFile",
                          "{fvbuild} volume --module-dir {modules} --out {t}/v.fv --ffs-dir {t}/f/x", 1,
                          "cannot create the folder {t}/f/x", [](const fs::path &t) { std::ofstream(t / "f"); },
                          noFile("v.fv")},
                      Row{"ANameTooLongForAFile",
                          "{fvbuild} volume --module-dir {modules} --out {t}/v.fv --ffs-dir {t}/ffs --extra '" +
                              std::string(5000, 'a') + "@SkuSelector=d48c1d09-a5d2-463f-8ae4-be17777fdef7'",
                          1, "the name is longer than the file system takes", nullptr, nothingWritten},
                      Row{"ANameThatLeavesItsFolder",
                          "{fvbuild} volume --module-dir {modules} --out {t}/v.fv --ffs-dir {t}/D/a/b --extra "
                          "'../../escaped@SkuSelector=d48c1d09-a5d2-463f-8ae4-be17777fdef7'",
                          1, "the name '../../escaped' is not a file name", nullptr, nothingWritten}),
    rowName);

// These inputs have no end to read to: a FIFO without a writer blocks and /dev/zero goes on for
// ever. A tool that tried to read them would be killed after run()'s two minutes and fail the row
// by its status, so the suite does not hang.
INSTANTIATE_TEST_SUITE_P(
    FifosAndDevices, BuilderFaults,
    ::testing::Values(
        Row{"ImageFromAFifo", "{fvbuild} image {t}/fifo {t}/out", 1, "{t}/fifo: not a regular file",
            [](const fs::path &t) { fifo(t / "fifo"); }, noFile("out")},
        Row{"ImageFromZeros", "{fvbuild} image /dev/zero {t}/out", 1, "/dev/zero: not a regular file", nullptr,
            noFile("out")},
        withFirmware({"OvmfVolumeFromAFifo", kOvmf + "--volume {t}/fifo --out {t}/x.fd", 1,
                      "{t}/fifo: not a regular file", [](const fs::path &t) { fifo(t / "fifo"); }, noFile("x.fd")}),
        withFirmware({"OvmfBridgeFromAFifo", kOvmf + "--bridge {t}/fifo --out {t}/x.fd", 1,
                      "{t}/fifo: not a regular file", [](const fs::path &t) { fifo(t / "fifo"); }, noFile("x.fd")}),
        withFirmware({"OvmfVolumeFromZeros", kOvmf + "--volume /dev/zero --out {t}/x.fd", 1,
                      "/dev/zero: not a regular file", nullptr, nothingWritten})),
    rowName);

// The last string of the longer rows is the absent text, after an empty environment. A folder
// given as the volume must not be blamed on the firmware's path, and a firmware path that exists
// but is of the wrong kind must not bring the advice to install a package. Those firmware rows
// supply their own path, so they run without the firmware package.
INSTANTIATE_TEST_SUITE_P(Messages, BuilderFaults,
                         ::testing::Values(withFirmware({"OvmfVolumeAFolderNamesTheVolume",
                                                         kOvmf + "--volume {t} --out {t}/x.fd",
                                                         1,
                                                         "ovmf-image: {t}: is a directory, not a file",
                                                         nullptr,
                                                         nullptr,
                                                         {},
                                                         "{firmware}"}),
                                           Row{"OvmfFirmwareAFolder",
                                               "{ovmf-image} --firmware {t} --out {t}/x.fd",
                                               1,
                                               "{t}: is a directory, not a file",
                                               nullptr,
                                               nullptr,
                                               {},
                                               "install the package"},
                                           Row{"OvmfFirmwareAFifo",
                                               "{ovmf-image} --firmware {t}/fifo --out {t}/x.fd",
                                               1,
                                               "{t}/fifo: not a regular file",
                                               [](const fs::path &t) { fifo(t / "fifo"); },
                                               nullptr,
                                               {},
                                               "install the package"},
                                           Row{"OvmfFirmwareZeros",
                                               "{ovmf-image} --firmware /dev/zero --out {t}/x.fd",
                                               1,
                                               "/dev/zero: not a regular file",
                                               nullptr,
                                               nullptr,
                                               {},
                                               "install the package"},
                                           Row{"FvbuildImageNamesTheFileThatIsNoElf",
                                               "{fvbuild} image {t}/junk.so {t}/out", 1, "{t}/junk.so: not an ELF file",
                                               [](const fs::path &t) { std::ofstream(t / "junk.so") << "junk"; }},
                                           Row{"FvbuildVolumeNamesTheModuleThatIsNoElf",
                                               "{fvbuild} volume --module-dir {t}/D --out {t}/v.fv", 1,
                                               "{t}/D/SkuSelector.so: not an ELF file",
                                               [](const fs::path &t) {
                                                 // The other modules stay valid, so the message has
                                                 // one file to blame and must name that file, not
                                                 // just the folder.
                                                 moduleCopies(t);
                                                 fs::remove(t / "D" / "SkuSelector.so");
                                                 // The stream is a temporary that closes at the end
                                                 // of this statement, so the file is complete before
                                                 // the command starts.
                                                 std::ofstream(t / "D" / "SkuSelector.so") << "junk";
                                               },
                                               noFile("v.fv")}),
                         rowName);

}  // namespace
