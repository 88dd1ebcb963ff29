// The consumer kit's validating HOB reader (the one reader behind SkuHobReader) on arbitrary bytes. Whatever it accepts
// is checked again here, byte by byte and independently of the reader, against the image layout; whatever it refuses
// must carry a fault. The input is an exact-size copy, so a read past its end is an AddressSanitizer finding.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BoardConfigPei/SkuHob.h"

namespace {

[[noreturn]] void finding(const char *what) {
  fprintf(stderr, "HOB reader: %s\n", what);
  abort();
}

uint32_t read32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Every promise of the layout, read straight from the bytes.
void checkAccepted(const BCP_SKU_HOB_READER &reader, const uint8_t *data, size_t size) {
  if (size < 24 + sizeof(BCP_SKU_HOB_IMAGE)) {
    finding("accepted fewer bytes than a HOB header and an image header");
  }
  const uint32_t hobLength = static_cast<uint32_t>(data[2] | data[3] << 8);
  if (data[0] != 4 || data[1] != 0 || hobLength > size || hobLength < 24 + sizeof(BCP_SKU_HOB_IMAGE)) {
    finding("accepted a HOB whose type or length is wrong");
  }
  const uint8_t *image = data + 24;
  const uint32_t total = read32(image + 0x18), count = read32(image + 0x40);
  if (read32(image) != BCP_SKU_HOB_SIGNATURE || read32(image + 4) != BCP_SKU_HOB_VERSION ||
      memcmp(image + 8, data + 8, 16) != 0) {
    finding("accepted a wrong signature, version or HOB GUID");
  }
  if (total < sizeof(BCP_SKU_HOB_IMAGE) || total > hobLength - 24 || hobLength - 24 - total >= 8) {
    finding("accepted a TotalSize that does not fit the HOB length");
  }
  if (memchr(image + 0x30, 0, 16) == nullptr) {
    finding("accepted a name without its zero");
  }
  const uint64_t dataStart = sizeof(BCP_SKU_HOB_IMAGE) + uint64_t{36} * count;
  if (dataStart > total || BcpSkuHobEntryCount(&reader) != count) {
    finding("accepted descriptors beyond TotalSize, or miscounted them");
  }
  uint64_t next = dataStart;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *d = image + sizeof(BCP_SKU_HOB_IMAGE) + 36 * i;
    const uint32_t offset = read32(d + 0x18), high = read32(d + 0x1C), blockSize = read32(d + 0x20);
    if (read32(d) != BCP_SKU_HOB_ENTRY_SIGNATURE || read32(d + 4) != 1 || high != 0 || offset != next) {
      finding("accepted a descriptor with a wrong signature, or a block out of its place");
    }
    next += blockSize;
    BCP_SKU_HOB_ENTRY_VIEW e;
    if (BcpSkuHobGetEntry(&reader, i, &e) != BCP_SUCCESS || e.Index != i || e.DataOffset != offset ||
        e.Size != blockSize || e.Data != image + offset || memcmp(&e.DataGuid, d + 8, 16) != 0) {
      finding("handed out an entry other than its descriptor");
    }
    // Its block is read field by field only when the kit names it and it has its layout's size.
    BCP_BLOCK block;
    const BCP_BLOCK_KIND kind = BcpBlockKindOf(&e.DataGuid);
    const BCP_STATUS read = BcpSkuHobReadBlock(&e, &block);
    if (read != (kind == BCP_BLOCK_UNKNOWN         ? BCP_UNSUPPORTED
                 : blockSize != BcpBlockSize(kind) ? BCP_BAD_BUFFER_SIZE
                                                   : BCP_SUCCESS) ||
        block.Kind != kind) {
      finding("read a block it does not name, or one of another size than its layout");
    }
  }
  if (next != total) {
    finding("accepted blocks that do not end at TotalSize");
  }
  BCP_SKU_HOB_ENTRY_VIEW past;
  if (BcpSkuHobGetEntry(&reader, count, &past) != BCP_NOT_FOUND) {
    finding("handed out an entry past the last one");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  BCP_SKU_HOB_READER reader;
  const BCP_STATUS status = BcpSkuHobOpen(&reader, size == 0 ? nullptr : data, static_cast<uint32_t>(size));
  if (status == BCP_SUCCESS) {
    if (!reader.Valid || reader.Fault != BCP_SKU_HOB_FAULT_NONE ||
        reader.HobLength != static_cast<uint32_t>(data[2] | data[3] << 8)) {
      finding("succeeded but does not say it is valid");
    }
    checkAccepted(reader, data, size);
    return 0;
  }
  BCP_SKU_HOB_ENTRY_VIEW e;
  if (status != BCP_INVALID_PARAMETER || reader.Valid || reader.Fault == BCP_SKU_HOB_FAULT_NONE ||
      BcpSkuHobEntryCount(&reader) != 0 || BcpSkuHobGetEntry(&reader, 0, &e) != BCP_NOT_FOUND) {
    finding("refused an image without saying why, or still hands out entries");
  }
  // An image too short for its header is named where it would begin, which may be the end.
  if (reader.FaultOffset > size) {
    finding("names a fault offset beyond the bytes given");
  }
  return 0;
}
