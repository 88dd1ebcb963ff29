// peisim's firmware-volume input: any text through the list reader and, when it reads as a list,
// a whole boot of it on the host platform with the built modules, and both reports. Names never
// lead outside the module directory, nothing throws, the JSON stays valid, and whatever the store
// published passes the validating reader.
#include <cstdio>
#include <cstdlib>

#include "tools/peisim/Report.h"

namespace {

// The full report, trace included.
peisim::ReportOptions tracedReport() {
  peisim::ReportOptions options;
  options.trace = true;
  return options;
}

[[noreturn]] void finding(const std::string &what) {
  fprintf(stderr, "firmware volume: %s\n", what.c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  std::string error;
  auto volume = host::parseFirmwareVolume(text, &error);
  if (!volume) {
    if (error.empty()) {
      finding("refused without saying why");
    }
    return 0;
  }
  for (const host::FvEntry &e : *volume) {
    if (e.name.find('/') != std::string::npos || e.name.find("..") != std::string::npos) {
      finding("accepted the name " + e.name);
    }
    // A module of the tests that never returns; the watchdog and libFuzzer's own timer share SIGALRM.
    if (e.name == "HangProbe") {
      return 0;
    }
  }
  if (volume->size() > 64) {
    return 0;
  }
  peisim::BootOptions options;
  options.board = peisim::knownBoards()[size == 0 ? 0 : data[0] % peisim::knownBoards().size()];
  options.platformInfo =
      size % 2 == 0 ? peisim::PlatformInfoPoint::BeforeSelector : peisim::PlatformInfoPoint::AfterSelector;
  options.moduleDir = host::defaultModuleDir();
  options.volume = *volume;
  const peisim::BootResult r = peisim::boot(options);
  if (!peisim::Json::accept(peisim::jsonText(peisim::bootJson(r, tracedReport())))) {
    finding("the printed JSON is not valid JSON");
  }
  (void)peisim::bootText(r, tracedReport());
  for (const peisim::HobFile &h : r.hobs) {
    if (!peisim::decodeHob(h.bytes).ok) {
      finding(h.label + " does not pass the reader");
    }
  }
  return 0;
}
