#include "tools/ovmf/Lzma.h"

#include <fmt/format.h>
#include <lzma.h>

namespace ovmf {
namespace {

constexpr size_t HeaderSize = 13;
constexpr uint64_t UnknownSize = ~uint64_t{0};
// Bounds for streams of any origin: the firmware's volume image decodes to 13 MiB with a 16 MiB
// dictionary, and a header may ask for up to 4 GiB of either.
constexpr uint64_t LargestData = 64u << 20;
constexpr uint64_t DecoderMemory = 128u << 20;

// Takes an initialised coder and ends it before reporting a failure. Expected is only a first
// guess at the output size; the extra 64 bytes keep the buffer from being empty, so doubling
// always makes room.
Bytes Run(lzma_stream &S, View Input, size_t Expected) {
  Bytes Out(Expected + 64);
  S.next_in = Input.data();
  S.avail_in = Input.size();
  S.next_out = Out.data();
  S.avail_out = Out.size();
  lzma_ret Result = LZMA_OK;
  while (Result == LZMA_OK) {
    if (S.avail_out == 0) {
      const size_t Used = Out.size();
      Out.resize(Used * 2);
      // Resizing may move the buffer, so the output pointer is set again behind the bytes already
      // written.
      S.next_out = Out.data() + Used;
      S.avail_out = Out.size() - Used;
    }
    Result = lzma_code(&S, LZMA_FINISH);
  }
  const size_t Produced = S.total_out;
  lzma_end(&S);
  if (Result != LZMA_STREAM_END) {
    throw LayoutError(fmt::format("LZMA stream refused by liblzma (code {})", static_cast<int>(Result)));
  }
  Out.resize(Produced);
  return Out;
}

}  // namespace

LzmaStream LzmaDecode(View Stream) {
  if (Stream.size() < HeaderSize) {
    throw LayoutError("LZMA stream shorter than its header");
  }
  const uint64_t Size = ReadU32(Stream, 5) | static_cast<uint64_t>(ReadU32(Stream, 9)) << 32;
  if (Size == UnknownSize || Size > LargestData) {
    throw LayoutError(fmt::format("LZMA stream without a usable uncompressed size ({:#x})", Size));
  }
  if (ReadU32(Stream, 1) > DecoderMemory) {
    throw LayoutError(fmt::format("LZMA stream asks for a dictionary of {:#x} bytes", ReadU32(Stream, 1)));
  }
  lzma_stream S = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&S, DecoderMemory + (16u << 20)) != LZMA_OK) {
    throw LayoutError("liblzma could not start a decoder");
  }
  LzmaStream Result{Stream[0], ReadU32(Stream, 1), Run(S, Stream, Size)};
  if (Result.Data.size() != Size) {
    throw LayoutError(
        fmt::format("LZMA stream decodes to {:#x} bytes, its header says {:#x}", Result.Data.size(), Size));
  }
  return Result;
}

Bytes LzmaEncode(const LzmaStream &Stream) {
  lzma_options_lzma Options;
  lzma_lzma_preset(&Options, 6);
  Options.dict_size = Stream.DictionarySize;
  // Unpacks the properties byte: 93 gives lc 3, lp 0 and pb 2.
  Options.lc = Stream.Properties % 9;
  Options.lp = Stream.Properties / 9 % 5;
  Options.pb = Stream.Properties / 45;
  lzma_stream S = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&S, &Options) != LZMA_OK) {
    throw LayoutError("liblzma could not start an encoder with the stream's properties");
  }
  Bytes Out = Run(S, Stream.Data, Stream.Data.size() / 2);
  // The encoder writes "size unknown"; the firmware's decoder needs the real size.
  const uint64_t Size = Stream.Data.size();
  WriteU32(Out, 5, static_cast<uint32_t>(Size));
  WriteU32(Out, 9, static_cast<uint32_t>(Size >> 32));
  return Out;
}

}  // namespace ovmf
