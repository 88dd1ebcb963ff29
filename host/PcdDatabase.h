// The host's PCD database: the core's PCD service over its token store, with a trace of every set
// and a view of the tokens as the reports want them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "PcdPpi.h"
#include "PcdTokens.h"
#include "pei/PcdService.h"

namespace host {

using PcdType = PcdDatumType;
const char *pcdTypeName(PcdType type);
uint32_t pcdTypeSize(PcdType type);

struct PcdToken {
  PcdType type;
  uint32_t maxSize;            // bytes; the datum size for all but Ptr
  std::vector<uint8_t> value;  // current bytes; for Ptr the current size is value.size()
};

struct PcdSet {
  PcdType op;  // which set operation was called
  uint32_t token;
  uint32_t size;               // bytes offered (for SetPtr the count passed in)
  std::vector<uint8_t> bytes;  // the value as passed, little-endian
  EFI_STATUS status;
  uintptr_t caller = 0;  // code address the set was called from (which module's hook)

  bool operator==(const PcdSet &o) const {
    return op == o.op && token == o.token && size == o.size && bytes == o.bytes && status == o.status;
  }
};

class PcdDatabase {
 public:
  static constexpr uint32_t kFirstToken = PcdFirstToken;
  static constexpr uint32_t kLastToken = PcdLastToken;

  PcdDatabase();
  ~PcdDatabase();
  PcdDatabase(const PcdDatabase &) = delete;
  PcdDatabase &operator=(const PcdDatabase &) = delete;

  // The PPI interface; its operations act on the most recently constructed live database.
  PCD_PPI *ppi() { return store_.Interface(); }

  EFI_STATUS set(PcdType op, uint32_t token, uint32_t *size, const void *bytes, uintptr_t caller = 0);
  bool has(uint32_t token) const { return store_.Token(token) != nullptr; }
  PcdToken token(uint32_t token) const;  // throws std::out_of_range outside the database
  uint64_t numeric(uint32_t token) const;
  std::string text(uint32_t token) const;  // Ptr token bytes up to the first NUL
  std::map<uint32_t, PcdToken> tokens() const;
  // A string token that holds fewer bytes than declared, as another platform's database may have.
  void limitSize(uint32_t token, uint32_t maxSize);

  const std::vector<PcdSet> &trace() const { return trace_; }
  void clearTrace() { trace_.clear(); }

 private:
  static void record(void *context, const pei::PcdSetMade &set);

  pei::PcdStore store_;
  std::vector<PcdSet> trace_;
};

}  // namespace host
