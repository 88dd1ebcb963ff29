#include "tools/fv/DepexText.h"

#include <sstream>
#include <stdexcept>

#include "FirmwareVolumeReader.h"
#include "GuidText.h"
#include "PiFirmwareVolume.h"
#include "tools/fv/DepexWords.h"

namespace fv {
namespace {

void push(std::vector<uint8_t> &out, const EFI_GUID &guid) {
  out.push_back(EFI_DEP_PUSH);
  const auto *bytes = reinterpret_cast<const uint8_t *>(&guid);
  out.insert(out.end(), bytes, bytes + sizeof guid);
}

}  // namespace

EFI_GUID parseGuidText(const std::string &text) {
  EFI_GUID guid{};
  if (text.size() != GuidTextLength || !ParseGuidText(text.c_str(), &guid)) {
    throw std::runtime_error("not a GUID: '" + text + "' (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, hex digits)");
  }
  return guid;
}

std::vector<uint8_t> compileDepex(const std::string &text) {
  std::vector<uint8_t> out;
  std::istringstream tokens(text);
  for (std::string token; tokens >> token;) {
    bool done = false;
    for (const DepexOpcodeWord &o : kDepexOpcodeWords) {
      if (!done && token == o.word) {
        out.push_back(o.opcode);
        done = true;
      }
    }
    for (const PpiWord &p : kPpiWords) {
      if (!done && token == p.word) {
        push(out, *p.guid);
        done = true;
      }
    }
    if (!done) {
      try {
        push(out, parseGuidText(token));
      } catch (const std::runtime_error &) {
        throw std::runtime_error("DEPEX '" + text + "': '" + token + "' is no opcode, PPI name or GUID");
      }
    }
  }
  out.push_back(EFI_DEP_END);
  // The reader's own check: what it would refuse in the volume is refused here, by the text.
  if (const DepexCheck check = CheckDepex(out.data(), static_cast<uint32_t>(out.size()));
      check.Fault != FvFault::None) {
    throw std::runtime_error("DEPEX '" + text + "': " + FvFaultText(check.Fault));
  }
  return out;
}

}  // namespace fv
