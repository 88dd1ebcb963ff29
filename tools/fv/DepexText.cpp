#include "tools/fv/DepexText.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "FirmwareVolumeReader.h"
#include "Guids.h"
#include "PiFirmwareVolume.h"

namespace fv {
namespace {

struct NamedPpi {
  const char *name;
  const EFI_GUID *guid;
};
constexpr NamedPpi KnownPpis[] = {{"SkuConfigStorePpi", &SkuConfigStorePpiGuid},
                                  {"SkuSelectorPpi", &SkuSelectorPpiGuid},
                                  {"PlatformInfoPpi", &PlatformInfoGuid},
                                  {"EndOfPeiPhasePpi", &EndOfPeiPhasePpiGuid},
                                  {"PcdPpi", &PcdPpiGuid}};

void push(std::vector<uint8_t> &out, const EFI_GUID &guid) {
  out.push_back(EFI_DEP_PUSH);
  const auto *bytes = reinterpret_cast<const uint8_t *>(&guid);
  out.insert(out.end(), bytes, bytes + sizeof guid);
}

}  // namespace

EFI_GUID parseGuidText(const std::string &text) {
  // Each digit where the registry form has one (sscanf alone would take "0x" or a sign for them).
  bool wellFormed = text.size() == 36;
  for (size_t i = 0; wellFormed && i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    wellFormed = dash ? text[i] == '-' : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
  }
  unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
  if (!wellFormed || std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1],
                                 &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]) != 11) {
    throw std::runtime_error("not a GUID: '" + text + "' (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, hex digits)");
  }
  EFI_GUID guid{d1, static_cast<uint16_t>(d2), static_cast<uint16_t>(d3), {}};
  for (int i = 0; i < 8; ++i) {
    guid.Data4[i] = static_cast<uint8_t>(b[i]);
  }
  return guid;
}

std::vector<uint8_t> compileDepex(const std::string &text) {
  struct Opcode {
    const char *name;
    uint8_t op;
  };
  constexpr Opcode Opcodes[] = {
      {"TRUE", EFI_DEP_TRUE}, {"FALSE", EFI_DEP_FALSE}, {"AND", EFI_DEP_AND}, {"OR", EFI_DEP_OR}, {"NOT", EFI_DEP_NOT}};
  std::vector<uint8_t> out;
  std::istringstream tokens(text);
  for (std::string token; tokens >> token;) {
    bool done = false;
    for (const Opcode &o : Opcodes) {
      if (!done && token == o.name) {
        out.push_back(o.op);
        done = true;
      }
    }
    for (const NamedPpi &p : KnownPpis) {
      if (!done && token == p.name) {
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
