// Inputs that must be refused with a clear message and status, never hang, abort or pass: files
// that are not regular files, patterns that backtrack, HOB files that cannot be written or removed,
// QEMU binaries that fail in every way, options that do not reach the bare-metal image, module
// files cut short or brought in from outside the module directory.
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "tests/peisim/PeisimRun.h"
#include "tools/peisim/targets/MetalReport.h"

namespace {

using namespace peisim_run;

struct BadInput {
  const char *name;
  std::string args;  // {t} stands for the case's scratch directory
  int exit;
  std::string word;  // in the error output (or, for status 0, the report)
  std::function<void(const fs::path &)> setup = nullptr;
  std::vector<std::pair<const char *, std::string>> environment = {};  // {t} replaced too
};

std::string withDir(std::string text, const fs::path &dir) {
  for (size_t at; (at = text.find("{t}")) != std::string::npos;) {
    text.replace(at, 3, dir.string());
  }
  return text;
}

void writeFile(const fs::path &path, const std::string &text,
               fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  std::ofstream(path) << text;
  fs::permissions(path, perms);
}

void fifo(const fs::path &path) {
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
}

// A copy of the modules where SkuSelector.so is replaced by what make puts there.
std::function<void(const fs::path &)> selectorReplaced(std::function<void(const fs::path &)> make) {
  return [make](const fs::path &t) {
    fs::copy(PEI_MODULE_DIR, t / "modules");
    fs::remove(t / "modules" / "SkuSelector.so");
    make(t / "modules" / "SkuSelector.so");
  };
}

std::function<void(const fs::path &)> selectorCut(uint64_t (*keep)(uint64_t)) {
  return [keep](const fs::path &t) {
    fs::copy(PEI_MODULE_DIR, t / "modules");
    fs::path selector = t / "modules" / "SkuSelector.so";
    fs::resize_file(selector, keep(fs::file_size(selector)));
  };
}

// A stand-in for QEMU and an image file for it, so peisim's checks before the run pass.
std::vector<std::pair<const char *, std::string>> fakeQemu() {
  return {{"PEI_QEMU", "{t}/qemu"}, {"PEI_METAL_IMAGE", "{t}/image.elf"}};
}
std::function<void(const fs::path &)> qemuScript(const std::string &body) {
  return [body](const fs::path &t) {
    fs::copy_file(peisim::qemu::defaultMetalImage(), t / "image.elf");  // peisim checks the image before QEMU runs
    writeFile(t / "qemu", "#!/bin/sh\n" + body + "\n", fs::perms::owner_all);
  };
}

// gtest prints a parameter byte by byte otherwise, padding and unused string bytes included.
void PrintTo(const BadInput &c, std::ostream *out) {
  *out << c.name;
}

class BadInputs : public ::testing::TestWithParam<BadInput> {
 protected:
  void TearDown() override {
    for (const auto &[name, value] : GetParam().environment) {
      unsetenv(name);
    }
  }
};

TEST_P(BadInputs, AreRefusedWithTheirStatusAndAWordThatSaysWhy) {
  const BadInput &c = GetParam();
  TempDir dir;
  if (c.setup) {
    c.setup(dir.path());
  }
  for (const auto &[name, value] : c.environment) {
    setenv(name, withDir(value, dir.path()).c_str(), 1);
  }
  Outcome r = peisim_run::peisim(withDir(c.args, dir.path()));
  EXPECT_EQ(r.exit, c.exit) << r.err;
  const std::string &where = c.exit == 0 ? r.out : r.err;
  EXPECT_NE(where.find(withDir(c.word, dir.path())), std::string::npos) << where << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputs,
    ::testing::Values(
        // size reads only regular files, as the boot does.
        BadInput{"SizeBudgetDirectory", "size --budget {t}", 2, "cannot read flash budget {t}: is a directory"},
        BadInput{"SizeBudgetDevice", "size --budget /dev/zero", 2, "/dev/zero: not a regular file"},
        BadInput{"SizeModuleDirectory", "size --module-dir {t}/modules", 1, "SkuSelector.so: is a directory",
                 selectorReplaced([](const fs::path &p) { fs::create_directory(p); })},
        BadInput{"SizeModuleLinkToDevice", "size --module-dir {t}/modules", 1, "SkuSelector.so: not a regular file",
                 selectorReplaced([](const fs::path &p) { fs::create_symlink("/dev/zero", p); })},
        // A FIFO is refused before it is opened: the open would wait for a writer for ever.
        BadInput{"FifoVolume", "--fv {t}/fifo", 1, "cannot read firmware volume {t}/fifo: not a regular file",
                 [](const fs::path &t) { fifo(t / "fifo"); }},
        BadInput{"FifoDecode", "decode {t}/fifo", 1, "{t}/fifo: not a regular file",
                 [](const fs::path &t) { fifo(t / "fifo"); }},
        // A HOB file holds one HOB: bytes after its HobLength are refused, not dropped.
        BadInput{"DecodeBytesAfterTheHob", "decode {t}/CurrentSkuHob.bin", 1,
                 "CurrentSkuHob.bin: malformed SKU HOB: 8 bytes after the HOB's end",
                 [](const fs::path &t) {
                   ASSERT_EQ(peisim_run::peisim("--hob-dir " + t.string()).exit, 0);
                   std::ofstream(t / "CurrentSkuHob.bin", std::ios::binary | std::ios::app) << std::string(8, '\0');
                 }},
        BadInput{"FifoBudget", "size --budget {t}/fifo", 2, "{t}/fifo: not a regular file",
                 [](const fs::path &t) { fifo(t / "fifo"); }},
        BadInput{"SizeFifoModule", "size --module-dir {t}/modules", 1, "SkuSelector.so: not a regular file",
                 selectorReplaced(fifo)},
        // Row patterns match in linear time, in any case; one RE2 cannot read is an option error.
        BadInput{"RowsBacktracking", "--all --boards Harrowfield --rows '(.*)*x'", 0, "Harrowfield"},
        BadInput{"RowsNested", "--all --boards Harrowfield --rows '((.*)*)*#'", 0, "Harrowfield"},
        BadInput{"DiffRowsBacktracking", "diff Harrowfield Quillhaven --rows '(.?){40}.{40}#'", 0, "Harrowfield"},
        BadInput{"RowsUnreadable", "--all --rows '('", 2, "--rows needs a regular expression, not '('"},
        // Every HOB file written and every stale one removed, or the run fails naming the path.
        BadInput{"HobDirFull", "--hob-dir {t}/hobs", 1, "cannot write {t}/hobs/DefaultSkuHob.bin: No space left",
                 [](const fs::path &t) {
                   fs::create_directory(t / "hobs");
                   fs::create_symlink("/dev/full", t / "hobs" / "DefaultSkuHob.bin");
                 }},
        // A volume without the store publishes nothing.
        BadInput{"HobDirStaleFileStays", "--fv " PEI_TEST_VOLUME_DIR "/SelectorOnly.fv --hob-dir {t}/hobs", 1,
                 "cannot remove {t}/hobs/DefaultSkuHob.bin (DefaultSkuHob was not published)",
                 [](const fs::path &t) { fs::create_directories(t / "hobs" / "DefaultSkuHob.bin" / "inside"); }},
        // QEMU that cannot run, fails, dies or stops: what it said and how it ended.
        BadInput{"QemuMissing",
                 "--target qemu",
                 2,
                 "PEI_QEMU names {t}/none, which is not an executable file",
                 qemuScript(""),
                 {{"PEI_QEMU", "{t}/none"}, {"PEI_METAL_IMAGE", "{t}/image.elf"}}},
        BadInput{"QemuNotExecutable", "--target qemu", 2, "which is not an executable file",
                 [](const fs::path &t) {
                   qemuScript("")(t);
                   fs::permissions(t / "qemu", fs::perms::owner_read);
                 },
                 fakeQemu()},
        BadInput{"QemuFalse",
                 "--target qemu",
                 1,
                 "QEMU (/bin/false) exited with status 1",
                 nullptr,
                 {{"PEI_QEMU", "/bin/false"}}},
        BadInput{"QemuSaysWhy", "--target qemu", 1,
                 "QEMU ({t}/qemu) exited with status 1: qemu: cannot load the kernel",
                 qemuScript("echo 'qemu: cannot load the kernel' >&2; exit 1"), fakeQemu()},
        BadInput{"QemuKilled", "--target qemu", 1, "QEMU ({t}/qemu) was killed by signal 9", qemuScript("kill -9 $$"),
                 fakeQemu()},
        BadInput{"QemuStopped", "--target qemu --timeout 0.5", 1, "QEMU ({t}/qemu) did not finish within 0.5 s",
                 qemuScript("kill -STOP $$"), fakeQemu()},
        // A volume the image would refuse is refused before QEMU starts (this one would say so), as
        // on the host.
        BadInput{"QemuVolume", "--target qemu --fv {t}/one.fv", 1,
                 "one.fv refused at offset 0xf: shorter than a volume header",
                 [](const fs::path &t) {
                   qemuScript("echo 'QEMU was started' >&2; exit 1")(t);
                   writeFile(t / "one.fv", "SkuConfigStore\n");
                 },
                 fakeQemu()},
        // What the image cannot take is refused, not claimed.
        BadInput{"QemuModuleDir", "--target qemu --module-dir {t}", 2, "--module-dir does not apply to a boot"},
        // The old heap made inaccessible after the move: a pointer the rebase left behind would fault.
        BadInput{"SealedOldHeap", "--migrate 0x100000 --seal-old-heap", 0,
                 "SkuConfigStore                 0x50000000-"},
        BadInput{"SealWithoutMigration", "--seal-old-heap", 2, "--seal-old-heap places a memory migration"},
        // Module ELF files cut short, whose sections size reads.
        BadInput{"ModuleCutByOneByte", "size --module-dir {t}/modules", 1, "SkuSelector.so: section header ",
                 selectorCut([](uint64_t size) { return size - 1; })},
        BadInput{"ModuleCutInHalf", "size --module-dir {t}/modules", 1, "SkuSelector.so: section header ",
                 selectorCut([](uint64_t size) { return size / 2; })}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
