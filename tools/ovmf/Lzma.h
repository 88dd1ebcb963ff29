// LZMA "alone" streams as the firmware's GUID-defined section holds them: 13-byte header
// (properties, dictionary size, 8-byte uncompressed size) and the compressed data.
#pragma once

#include <cstdint>

#include "tools/ovmf/FvLayout.h"

namespace ovmf {

struct LzmaStream {
  uint8_t Properties;       // lc + lp * 9 + pb * 45
  uint32_t DictionarySize;  // bytes
  Bytes Data;               // uncompressed
};

// Refuses (LayoutError) a stream whose header gives no size or whose data does not decode to it.
LzmaStream LzmaDecode(View Stream);
// The same properties and dictionary size, with the real uncompressed size in the header.
Bytes LzmaEncode(const LzmaStream &Stream);

}  // namespace ovmf
