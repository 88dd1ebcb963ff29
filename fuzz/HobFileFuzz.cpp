// peisim's HOB-file input: a file's bytes through decode, both reports and the printed JSON, which
// must stay valid JSON whatever the bytes are (names included).
#include <cstdio>
#include <cstdlib>

#include "tools/peisim/reports/Blocks.h"
#include "tools/peisim/reports/Report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const peisim::DecodedHob decoded = peisim::decodeHob(bytes);
  SkuHobReader reader;
  // A file is one HOB: what the reader accepts, with nothing after the HOB's length.
  const bool valid = reader.Open(size == 0 ? nullptr : data, static_cast<uint32_t>(size)) == EFI_SUCCESS &&
                     size == static_cast<size_t>(data[2] | data[3] << 8);
  if (decoded.ok != valid || decoded.ok == !decoded.error.empty()) {
    fprintf(stderr, "decode disagrees with the reader\n");
    abort();
  }
  peisim::Json files = peisim::Json::array();
  const peisim::CodeMap noModules;  // no boot behind the file: code addresses stay plain
  peisim::Json j = peisim::hobJson(decoded, noModules);
  j["file"] = std::string(reinterpret_cast<const char *>(data), std::min<size_t>(size, 40));  // a name of any bytes
  files.push_back(j);
  const std::string text = peisim::jsonText(peisim::Json{{"schema", peisim::kSchema}, {"files", files}});
  if (!peisim::Json::accept(text)) {
    fprintf(stderr, "the printed JSON is not valid JSON\n");
    abort();
  }
  (void)peisim::hobText(decoded, "  ", noModules);
  return 0;
}
