#include "tools/peisim/targets/OvmfBoot.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "tools/ovmf/ImageBuilder.h"
#include "tools/peisim/volume/Inputs.h"

#include "tools/peisim/targets/Home.h"
#include "tools/peisim/targets/QemuTrace.h"
#include "tools/peisim/targets/ShellTool.h"

namespace peisim {
namespace {

// Where the package puts the firmware's files ($PEI_OVMF_FIRMWARE_DIR names another folder).
std::string firmwareFile(const char *name) {
  const char *dir = std::getenv("PEI_OVMF_FIRMWARE_DIR");
  return std::string(dir != nullptr ? dir : "/usr/share/OVMF") + "/" + name;
}
std::string firmwareCode() {
  return firmwareFile("OVMF32_CODE_4M.secboot.fd");
}
std::string firmwareVars() {
  return firmwareFile("OVMF32_VARS_4M.fd");
}

// A writable copy of the firmware's variable store for one run, removed with it: a file of its
// own in the temporary folder ($TMPDIR, else /tmp).
class VarsCopy {
 public:
  VarsCopy() {
    std::error_code e;
    std::string name = (std::filesystem::temp_directory_path(e) / "peisim-ovmf-vars-XXXXXX").string();
    int fd = e ? -1 : mkstemp(name.data());
    if (fd < 0) {
      return;
    }
    close(fd);
    std::filesystem::copy_file(firmwareVars(), name, std::filesystem::copy_options::overwrite_existing, e);
    path_ = e ? "" : name;
    if (e) {
      std::filesystem::remove(name, e);
    }
  }
  ~VarsCopy() {
    std::error_code e;
    if (!path_.empty()) {
      std::filesystem::remove(path_, e);
    }
  }
  VarsCopy(const VarsCopy &) = delete;
  VarsCopy &operator=(const VarsCopy &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

int64_t alterHobForTests() {
  const char *offset = std::getenv("PEI_OVMF_ALTER_HOB");
  char *end = nullptr;
  const long long value = offset != nullptr ? std::strtoll(offset, &end, 0) : -1;
  return offset != nullptr && *offset != '\0' && *end == '\0' && value >= 0 ? value : -1;
}

std::string defaultOvmfImage(bool afterMemory) {
  if (const char *explicitPath = std::getenv("PEI_OVMF_IMAGE")) {
    return explicitPath;
  }
  // Beside the volume, in the build tree and in an installed tree alike.
  return (std::filesystem::path(peisimHome()) / "ovmf" /
          fmt::format("BoardConfig-ovmf{}.fd", afterMemory ? "-after-memory" : ""))
      .string();
}

std::string ovmfFirmwareCode() {
  return firmwareCode();
}

std::optional<std::string> ovmfFirmwareProblem() {
  for (const std::string &file : {firmwareCode(), firmwareVars()}) {
    if (!std::filesystem::is_regular_file(file)) {
      return fmt::format("{} not found; install the package {} (apt-get install {})", file, kOvmfPackage, kOvmfPackage);
    }
  }
  return std::nullopt;
}

std::optional<std::string> ovmfProblem(bool afterMemory, bool shell) {
  if (auto problem = ovmfFirmwareProblem()) {
    return problem;
  }
  const std::string image = defaultOvmfImage(afterMemory);
  if (!std::filesystem::is_regular_file(image)) {
    return fmt::format("firmware image {} not found; {}", image, missingImageHint("ovmf-firmware"));
  }
  if (shell && !std::filesystem::is_regular_file(shellToolPath())) {
    return fmt::format("shell tool {} not found; {}", shellToolPath(), missingImageHint("skuinfo"));
  }
  return qemu::qemuProblem();
}

std::optional<std::string> ovmfImageProblem(const std::string &image) {
  static std::map<std::string, std::optional<std::string>> checked;  // an image is read once a run
  if (auto known = checked.find(image); known != checked.end()) {
    return known->second;
  }
  std::optional<std::string> &problem = checked[image];
  InputFile in = readInputFile(image, kLargestFirmwareImage, "firmware image");
  try {
    if (!in.bytes) {
      throw ovmf::LayoutError(in.error);
    }
    const ovmf::PeiVolumeFacts facts = ovmf::ReadPeiVolume(*in.bytes);
    if (std::none_of(facts.Files.begin(), facts.Files.end(),
                     [](const FvFileView &f) { return GuidEqual(f.Name, ovmf::BridgeFileGuid); })) {
      throw ovmf::LayoutError(fmt::format("its PEI volume holds no bridge (file {}): not an image ovmf-image made",
                                          GuidToText(ovmf::BridgeFileGuid).Text));
    }
  } catch (const std::exception &e) {
    problem = fmt::format("firmware image {} cannot be booted: {}", image, e.what());
  }
  return problem;
}

std::string ovmfScenario(const BootOptions &o, const OvmfBootOptions &v) {
  std::string s = boardWord(o) + consumerWords(o);
  if (!v.extra.empty()) {
    s += scenarioWord(metal_command::Key::ExtraModule, v.extra);
  }
  if (v.shell) {
    s += scenarioWord(metal_command::Key::GoOn, "1");
  }
  if (v.alterHob >= 0) {
    s += scenarioWord(metal_command::Key::AlterHob, std::to_string(v.alterHob));
  }
  return s;
}

std::vector<std::string> ovmfCommand(const std::string &qemu, const std::string &image, const std::string &vars,
                                     const std::string &scenario, const std::string &shellFolder) {
  // The firmware needs SMM (so TCG: KVM refuses it) and its secure-boot flash.
  std::vector<std::string> command = {qemu,
                                      "-M",
                                      "q35,smm=on",
                                      "-global",
                                      "driver=cfi.pflash01,property=secure,value=on",
                                      "-drive",
                                      "if=pflash,format=raw,unit=0,readonly=on,file=" + image,
                                      "-drive",
                                      "if=pflash,format=raw,unit=1,file=" + vars,
                                      "-m",
                                      "512",
                                      "-display",
                                      "none",
                                      "-serial",
                                      "stdio",
                                      "-monitor",
                                      "none",
                                      "-no-reboot",
                                      "-device",
                                      "isa-debug-exit,iobase=0xf4,iosize=0x04",
                                      "-fw_cfg",
                                      "name=opt/pei/scenario,string=" + scenario};
  if (!shellFolder.empty()) {
    command.insert(command.end(), {"-drive", "format=raw,file=fat:rw:" + shellFolder});
  }
  return command;
}

MetalBoot bootOnOvmf(const BootOptions &o, const OvmfBootOptions &v) {
  MetalBoot boot;
  const std::string image = v.image.empty() ? defaultOvmfImage(v.afterMemory) : v.image;
  if (auto problem = ovmfImageProblem(image)) {
    boot.error = *problem;  // QEMU would wait out its whole time limit on it
    return boot;
  }
  VarsCopy vars;
  if (vars.path().empty()) {
    boot.error = fmt::format("cannot copy {} for the run", firmwareVars());
    return boot;
  }
  // The shell's run: the tool and startup.nsh in a folder of their own, the countdown ended by a key.
  std::optional<ShellFolder> folder;
  if (v.shell && folder.emplace(shellToolPath()).path().empty()) {
    boot.error = folder->error();
    return boot;
  }
  const std::vector<qemu::ConsoleReply> replies =
      v.shell ? std::vector{skipShellCountdown()} : std::vector<qemu::ConsoleReply>{};
  std::vector<std::string> command =
      ovmfCommand(qemu::findQemu(), image, vars.path(), ovmfScenario(o, v), folder ? folder->path() : "");
  // A shell run goes on through the firmware's DXE phase: recording that would log millions of
  // its own accesses, so it is not recorded.
  QemuRecording recording;
  if (v.recordAccesses && !v.shell) {
    recording = recordQemuRun(withMemoryLog(std::move(command)), v.timeoutSeconds);
    boot.run = recording.run;
  } else {
    boot.run = qemu::runQemu(std::move(command), v.timeoutSeconds, {}, replies);
  }
  readBootReport(o, "the bridge's report", boot);
  if (!boot.result) {
    return boot;
  }
  BootResult &r = *boot.result;
  r.target = "ovmf";
  r.run = newRun(r.target);
  r.moduleStatusesKnown = false;
  r.registrationsKnown = false;  // the bridge runs at its entry and at End-of-PEI only
  // The bridge marks only the consumer's calls: the firmware's own accesses, before and after, and
  // the board layer's entry points are in no step.
  if (v.recordAccesses && !v.shell && recording.error.empty()) {
    withRecordedHooks(r, recording.steps);
  }
  // The firmware's core does not tell an entry point's status; a module whose image the core
  // runs counts as dispatched with success, and the report's errors name any that never ran.
  for (host::DispatchRecord &d : r.modules) {
    if (d.dispatched) {
      d.status = EFI_SUCCESS;
    }
  }
  if (v.shell) {
    BootOptions onHost = o;
    onHost.hardware = HardwareProfile::Default;
    r.shell = readShell(boot.run.output, r, peisim::boot(onHost));
  }
  return boot;
}

}  // namespace peisim
