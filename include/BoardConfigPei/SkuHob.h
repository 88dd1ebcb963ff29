/* The board layer's hand-off to later phases, for a consumer to include: the SKU image that the
 * two GUID HOBs DefaultSkuHob and CurrentSkuHob carry, and a validating reader for it. The reader
 * checks the whole HOB before it hands out anything, reads only the bytes it was given, and on a
 * refusal says what is wrong and at which byte offset. Blocks.h reads the blocks; HobList.h finds
 * the two HOBs in a HOB list.
 *
 * C11 and C++, freestanding, header only: include this file; there is nothing to link. Every name
 * starts with BCP_ or Bcp (see Base.h). */
#ifndef BCP_SKU_HOB_H
#define BCP_SKU_HOB_H

#include "Base.h"
#include "Blocks.h"
#include "HobList.h"

/* The names of the two HOBs, and the GUID of the default SKU. */
#define BCP_DEFAULT_SKU_HOB_GUID_INIT                \
  {                                                  \
    0x8abd8cb4, 0xf7d3, 0x4dd0, {                    \
      0xa0, 0xd1, 0x2a, 0x8b, 0xe7, 0x82, 0xb2, 0x21 \
    }                                                \
  }
#define BCP_CURRENT_SKU_HOB_GUID_INIT                \
  {                                                  \
    0xe4b2025b, 0xc7db, 0x4e5d, {                    \
      0xa6, 0x5e, 0x2b, 0x25, 0x7e, 0xb1, 0x05, 0x8e \
    }                                                \
  }
#define BCP_DEFAULT_SKU_GUID_INIT                    \
  {                                                  \
    0xa55aa55a, 0xa55a, 0xa55a, {                    \
      0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5 \
    }                                                \
  }
static const BCP_GUID BcpDefaultSkuHobGuid = BCP_DEFAULT_SKU_HOB_GUID_INIT;
static const BCP_GUID BcpCurrentSkuHobGuid = BCP_CURRENT_SKU_HOB_GUID_INIT;
static const BCP_GUID BcpDefaultSkuGuid = BCP_DEFAULT_SKU_GUID_INIT;

#define BCP_SKU_HOB_SIGNATURE BCP_SIGNATURE_32('M', 'S', 'K', 'H')
#define BCP_SKU_HOB_VERSION 1u
#define BCP_SKU_HOB_ENTRY_SIGNATURE BCP_SIGNATURE_32('S', 'K', 'U', 'D')
#define BCP_SKU_HOB_ENTRY_VERSION 1u
#define BCP_SKU_NAME_SIZE 16u
#define BCP_SKU_HOB_MAX_LENGTH 0xFFFFu /* a HOB's length is 16 bits */

/* The image: this fixed part, EntryCount descriptors (BCP_SKU_HOB_ENTRY), then the blocks' bytes in
 * descriptor order with no gaps. The HOB's length is 24 + TotalSize rounded up to 8. */
typedef struct {
  uint32_t Signature; /* "MSKH" */
  uint32_t Version;   /* 1 */
  BCP_GUID HobGuid;   /* the name of the HOB that carries the image */
  uint32_t TotalSize; /* 68 + 36 * EntryCount + the blocks' sizes */
  uint32_t SkuId;
  BCP_GUID SkuGuid;
  char Name[BCP_SKU_NAME_SIZE]; /* the name and its zero; the bytes after the zero are not written */
  uint32_t EntryCount;
} BCP_SKU_HOB_IMAGE;
BCP_STATIC_ASSERT(sizeof(BCP_SKU_HOB_IMAGE) == 68, "the image's fixed part is 68 bytes");
BCP_STATIC_ASSERT(offsetof(BCP_SKU_HOB_IMAGE, HobGuid) == 0x08 && offsetof(BCP_SKU_HOB_IMAGE, TotalSize) == 0x18 &&
                      offsetof(BCP_SKU_HOB_IMAGE, SkuId) == 0x1C && offsetof(BCP_SKU_HOB_IMAGE, SkuGuid) == 0x20 &&
                      offsetof(BCP_SKU_HOB_IMAGE, Name) == 0x30 && offsetof(BCP_SKU_HOB_IMAGE, EntryCount) == 0x40,
                  "image header layout");

/* One descriptor; 4-byte packing keeps DataOffset at 0x18 and the size 36 on every target. */
#pragma pack(push, 4)
typedef struct {
  uint32_t Signature; /* "SKUD" */
  uint32_t Version;   /* 1 */
  BCP_GUID DataGuid;
  uint64_t DataOffset; /* from the image's first byte; the high 32 bits are 0 */
  uint32_t Size;
} BCP_SKU_HOB_ENTRY;
#pragma pack(pop)
BCP_STATIC_ASSERT(sizeof(BCP_SKU_HOB_ENTRY) == 36, "a descriptor is 36 bytes");
BCP_STATIC_ASSERT(offsetof(BCP_SKU_HOB_ENTRY, DataGuid) == 0x08 && offsetof(BCP_SKU_HOB_ENTRY, DataOffset) == 0x18 &&
                      offsetof(BCP_SKU_HOB_ENTRY, Size) == 0x20,
                  "descriptor layout");

/* What the reader refused, in the order it checks. */
typedef enum {
  BCP_SKU_HOB_FAULT_NONE = 0,
  BCP_SKU_HOB_FAULT_NO_BUFFER,           /* null buffer */
  BCP_SKU_HOB_FAULT_HOB_TOO_SHORT,       /* fewer bytes than a GUID HOB header */
  BCP_SKU_HOB_FAULT_NOT_GUID_HOB,        /* the HOB type is not 4 */
  BCP_SKU_HOB_FAULT_HOB_LENGTH_INVALID,  /* HobLength below 24 or beyond the bytes given */
  BCP_SKU_HOB_FAULT_IMAGE_TOO_SHORT,     /* the HOB's data cannot hold the image's fixed part */
  BCP_SKU_HOB_FAULT_BAD_SIGNATURE,       /* not "MSKH" */
  BCP_SKU_HOB_FAULT_BAD_VERSION,         /* not 1 */
  BCP_SKU_HOB_FAULT_HOB_GUID_MISMATCH,   /* HobGuid differs from the HOB's name */
  BCP_SKU_HOB_FAULT_TOTAL_SIZE_INVALID,  /* TotalSize below the fixed part or not what HobLength implies */
  BCP_SKU_HOB_FAULT_NAME_NOT_TERMINATED, /* no zero among the 16 name bytes */
  BCP_SKU_HOB_FAULT_ENTRIES_OUTSIDE,     /* the descriptors do not fit inside TotalSize */
  BCP_SKU_HOB_FAULT_ENTRY_BAD_SIGNATURE, /* a descriptor without "SKUD" / version 1 */
  BCP_SKU_HOB_FAULT_BLOCK_OUTSIDE,       /* a block outside the image's data area */
  BCP_SKU_HOB_FAULT_BLOCK_MISPLACED,     /* a block that overlaps the one before it or leaves a gap */
  BCP_SKU_HOB_FAULT_BYTES_AFTER_BLOCKS   /* TotalSize leaves bytes after the last block */
} BCP_SKU_HOB_FAULT;

/* The reason for a fault, as a static string. */
static inline const char *BcpSkuHobFaultText(BCP_SKU_HOB_FAULT Fault) {
  switch (Fault) {
    case BCP_SKU_HOB_FAULT_NONE:
      return "no fault";
    case BCP_SKU_HOB_FAULT_NO_BUFFER:
      return "no buffer given";
    case BCP_SKU_HOB_FAULT_HOB_TOO_SHORT:
      return "shorter than a GUID HOB header (24 bytes)";
    case BCP_SKU_HOB_FAULT_NOT_GUID_HOB:
      return "HOB type is not a GUID extension (4)";
    case BCP_SKU_HOB_FAULT_HOB_LENGTH_INVALID:
      return "HOB length is below 24 or beyond the bytes given";
    case BCP_SKU_HOB_FAULT_IMAGE_TOO_SHORT:
      return "HOB data is shorter than the 68-byte image header";
    case BCP_SKU_HOB_FAULT_BAD_SIGNATURE:
      return "image signature is not \"MSKH\"";
    case BCP_SKU_HOB_FAULT_BAD_VERSION:
      return "image version is not 1";
    case BCP_SKU_HOB_FAULT_HOB_GUID_MISMATCH:
      return "image HobGuid differs from the HOB name";
    case BCP_SKU_HOB_FAULT_TOTAL_SIZE_INVALID:
      return "TotalSize does not match the HOB length";
    case BCP_SKU_HOB_FAULT_NAME_NOT_TERMINATED:
      return "SKU name has no terminating zero in its 16 bytes";
    case BCP_SKU_HOB_FAULT_ENTRIES_OUTSIDE:
      return "entry descriptors extend beyond TotalSize";
    case BCP_SKU_HOB_FAULT_ENTRY_BAD_SIGNATURE:
      return "entry descriptor signature is not \"SKUD\" version 1";
    case BCP_SKU_HOB_FAULT_BLOCK_OUTSIDE:
      return "entry block lies outside the image's data area";
    case BCP_SKU_HOB_FAULT_BLOCK_MISPLACED:
      return "entry block does not start where the previous block ends (overlap or gap)";
    case BCP_SKU_HOB_FAULT_BYTES_AFTER_BLOCKS:
      return "TotalSize leaves bytes after the last block";
  }
  return "unknown fault";
}

/* 1 for the faults of one descriptor (the reader's FaultEntry names it), else 0. */
static inline int BcpSkuHobFaultNamesEntry(BCP_SKU_HOB_FAULT Fault) {
  return Fault == BCP_SKU_HOB_FAULT_ENTRY_BAD_SIGNATURE || Fault == BCP_SKU_HOB_FAULT_BLOCK_OUTSIDE ||
         Fault == BCP_SKU_HOB_FAULT_BLOCK_MISPLACED;
}

/* A reader's state: set by BcpSkuHobOpen, read through the functions below or directly. */
typedef struct {
  const uint8_t *Bytes; /* the HOB given to BcpSkuHobOpen */
  uint32_t Length;      /* the bytes given */
  int Valid;            /* 1 once BcpSkuHobOpen succeeded */
  uint32_t HobLength;   /* the HOB's own length (valid HOBs) */
  BCP_GUID HobName;     /* the HOB's name (valid HOBs) */
  BCP_SKU_HOB_IMAGE Header;
  BCP_SKU_HOB_FAULT Fault;
  uint32_t FaultOffset; /* from the HOB's first byte */
  uint32_t FaultEntry;  /* the descriptor's index, for the faults BcpSkuHobFaultNamesEntry names */
} BCP_SKU_HOB_READER;

/* One descriptor as the reader hands it out; Data points into the bytes given to BcpSkuHobOpen. */
typedef struct {
  uint32_t Index;
  BCP_GUID DataGuid;
  uint32_t DataOffset; /* from the image's first byte */
  uint32_t Size;
  const uint8_t *Data;
} BCP_SKU_HOB_ENTRY_VIEW;

static inline BCP_STATUS BcpSkuHobRefuse(BCP_SKU_HOB_READER *Reader, BCP_SKU_HOB_FAULT Fault, uint32_t Offset) {
  Reader->Fault = Fault;
  Reader->FaultOffset = Offset;
  return BCP_INVALID_PARAMETER;
}

/* The offset of the Index-th descriptor from the image's first byte. */
static inline uint32_t BcpSkuHobEntryOffset(uint32_t Index) {
  return BCP_CAST(uint32_t, sizeof(BCP_SKU_HOB_IMAGE) + sizeof(BCP_SKU_HOB_ENTRY) * Index);
}

static inline void BcpSkuHobReadHeader(const uint8_t *Image, BCP_SKU_HOB_IMAGE *Header) {
  uint32_t I;
  Header->Signature = BcpRead32(Image);
  Header->Version = BcpRead32(Image + 0x04);
  BcpReadGuid(Image + 0x08, &Header->HobGuid);
  Header->TotalSize = BcpRead32(Image + 0x18);
  Header->SkuId = BcpRead32(Image + 0x1C);
  BcpReadGuid(Image + 0x20, &Header->SkuGuid);
  for (I = 0; I < BCP_SKU_NAME_SIZE; ++I) {
    Header->Name[I] = BCP_CAST(char, Image[0x30 + I]);
  }
  Header->EntryCount = BcpRead32(Image + 0x40);
}

static inline void BcpSkuHobReadEntry(const uint8_t *At, BCP_SKU_HOB_ENTRY *Entry) {
  Entry->Signature = BcpRead32(At);
  Entry->Version = BcpRead32(At + 0x04);
  BcpReadGuid(At + 0x08, &Entry->DataGuid);
  Entry->DataOffset = BcpRead64(At + 0x18);
  Entry->Size = BcpRead32(At + 0x20);
}

/* The image's header and name checks (the HOB header is checked). */
static inline BCP_STATUS BcpSkuHobCheckHeader(BCP_SKU_HOB_READER *Reader, uint32_t Room) {
  const BCP_SKU_HOB_IMAGE *H = &Reader->Header;
  const uint32_t Image = BCP_GUID_HOB_HEADER_SIZE;
  uint32_t I;
  int Terminated = 0;
  if (H->Signature != BCP_SKU_HOB_SIGNATURE) {
    return BcpSkuHobRefuse(Reader, BCP_SKU_HOB_FAULT_BAD_SIGNATURE, Image + 0x00);
  }
  if (H->Version != BCP_SKU_HOB_VERSION) {
    return BcpSkuHobRefuse(Reader, BCP_SKU_HOB_FAULT_BAD_VERSION, Image + 0x04);
  }
  if (!BcpGuidEqual(&H->HobGuid, &Reader->HobName)) {
    return BcpSkuHobRefuse(Reader, BCP_SKU_HOB_FAULT_HOB_GUID_MISMATCH, Image + 0x08);
  }
  /* The HOB length is the image size plus the header, rounded up to 8 by the producer. */
  if (H->TotalSize < sizeof(BCP_SKU_HOB_IMAGE) || H->TotalSize > Room || Room - H->TotalSize >= 8) {
    return BcpSkuHobRefuse(Reader, BCP_SKU_HOB_FAULT_TOTAL_SIZE_INVALID, Image + 0x18);
  }
  for (I = 0; I < BCP_SKU_NAME_SIZE; ++I) {
    Terminated = Terminated || H->Name[I] == '\0';
  }
  if (!Terminated) {
    return BcpSkuHobRefuse(Reader, BCP_SKU_HOB_FAULT_NAME_NOT_TERMINATED, Image + 0x30);
  }
  return BCP_SUCCESS;
}

/* The descriptors and the blocks they place: one after another, in descriptor order, no gaps. */
static inline BCP_STATUS BcpSkuHobCheckEntries(BCP_SKU_HOB_READER *Reader) {
  const uint32_t Image = BCP_GUID_HOB_HEADER_SIZE;
  const uint32_t TotalSize = Reader->Header.TotalSize;
  const uint64_t DataStart =
      sizeof(BCP_SKU_HOB_IMAGE) + BCP_CAST(uint64_t, sizeof(BCP_SKU_HOB_ENTRY)) * Reader->Header.EntryCount;
  uint64_t NextBlock = DataStart;
  uint32_t I;
  if (DataStart > TotalSize) {
    return BcpSkuHobRefuse(Reader, BCP_SKU_HOB_FAULT_ENTRIES_OUTSIDE, Image + 0x40);
  }
  for (I = 0; I < Reader->Header.EntryCount; ++I) {
    const uint32_t At = BcpSkuHobEntryOffset(I);
    BCP_SKU_HOB_ENTRY Entry;
    BcpSkuHobReadEntry(Reader->Bytes + Image + At, &Entry);
    Reader->FaultEntry = I;
    if (Entry.Signature != BCP_SKU_HOB_ENTRY_SIGNATURE || Entry.Version != BCP_SKU_HOB_ENTRY_VERSION) {
      return BcpSkuHobRefuse(Reader, BCP_SKU_HOB_FAULT_ENTRY_BAD_SIGNATURE, Image + At);
    }
    if ((Entry.DataOffset >> 32) != 0 || Entry.DataOffset < DataStart || Entry.DataOffset + Entry.Size > TotalSize) {
      return BcpSkuHobRefuse(Reader, BCP_SKU_HOB_FAULT_BLOCK_OUTSIDE, Image + At + 0x18);
    }
    if (Entry.DataOffset != NextBlock) {
      return BcpSkuHobRefuse(Reader, BCP_SKU_HOB_FAULT_BLOCK_MISPLACED, Image + At + 0x18);
    }
    NextBlock += Entry.Size;
  }
  Reader->FaultEntry = 0;
  if (NextBlock != TotalSize) {
    return BcpSkuHobRefuse(Reader, BCP_SKU_HOB_FAULT_BYTES_AFTER_BLOCKS, Image + 0x18);
  }
  return BCP_SUCCESS;
}

/* Validates the GUID HOB at Hob, Length bytes (the HOB may be shorter; it is not read past its own
 * length). BCP_SUCCESS; or BCP_INVALID_PARAMETER with Reader->Fault, FaultOffset (from the HOB's
 * first byte) and FaultEntry telling what is wrong and where, and nothing handed out. */
static inline BCP_STATUS BcpSkuHobOpen(BCP_SKU_HOB_READER *Reader, const void *Hob, uint32_t Length) {
  const uint8_t *Bytes = BCP_CAST(const uint8_t *, Hob);
  uint32_t HobLength;
  BCP_STATUS Status;
  if (Reader == BCP_NULL) {
    return BCP_INVALID_PARAMETER;
  }
  Reader->Bytes = Bytes;
  Reader->Length = Length;
  Reader->Valid = 0;
  Reader->HobLength = 0;
  Reader->Fault = BCP_SKU_HOB_FAULT_NONE;
  Reader->FaultOffset = 0;
  Reader->FaultEntry = 0;
  if (Bytes == BCP_NULL) {
    return BcpSkuHobRefuse(Reader, BCP_SKU_HOB_FAULT_NO_BUFFER, 0);
  }
  if (Length < BCP_GUID_HOB_HEADER_SIZE) {
    return BcpSkuHobRefuse(Reader, BCP_SKU_HOB_FAULT_HOB_TOO_SHORT, 0);
  }
  if (BcpRead16(Bytes) != BCP_HOB_TYPE_GUID_EXTENSION) {
    return BcpSkuHobRefuse(Reader, BCP_SKU_HOB_FAULT_NOT_GUID_HOB, 0);
  }
  HobLength = BcpRead16(Bytes + 2);
  if (HobLength < BCP_GUID_HOB_HEADER_SIZE || HobLength > Length) {
    return BcpSkuHobRefuse(Reader, BCP_SKU_HOB_FAULT_HOB_LENGTH_INVALID, 2);
  }
  if (HobLength - BCP_GUID_HOB_HEADER_SIZE < sizeof(BCP_SKU_HOB_IMAGE)) {
    return BcpSkuHobRefuse(Reader, BCP_SKU_HOB_FAULT_IMAGE_TOO_SHORT, BCP_GUID_HOB_HEADER_SIZE);
  }
  BcpReadGuid(Bytes + BCP_HOB_HEADER_SIZE, &Reader->HobName);
  BcpSkuHobReadHeader(Bytes + BCP_GUID_HOB_HEADER_SIZE, &Reader->Header);
  Status = BcpSkuHobCheckHeader(Reader, HobLength - BCP_GUID_HOB_HEADER_SIZE);
  if (Status == BCP_SUCCESS) {
    Status = BcpSkuHobCheckEntries(Reader);
  }
  if (Status != BCP_SUCCESS) {
    return Status;
  }
  Reader->HobLength = HobLength;
  Reader->Valid = 1;
  return BCP_SUCCESS;
}

/* The reason the reader refused its HOB ("no fault" when it did not). */
static inline const char *BcpSkuHobReason(const BCP_SKU_HOB_READER *Reader) {
  return BcpSkuHobFaultText(Reader->Fault);
}

/* "DefaultSkuHob" or "CurrentSkuHob" for the two HOBs' names, else null. */
static inline const char *BcpSkuHobLabel(const BCP_GUID *HobName) {
  if (HobName != BCP_NULL && BcpGuidEqual(HobName, &BcpDefaultSkuHobGuid)) {
    return "DefaultSkuHob";
  }
  if (HobName != BCP_NULL && BcpGuidEqual(HobName, &BcpCurrentSkuHobGuid)) {
    return "CurrentSkuHob";
  }
  return BCP_NULL;
}

/* The number of descriptors of an opened image; 0 for one the reader refused. */
static inline uint32_t BcpSkuHobEntryCount(const BCP_SKU_HOB_READER *Reader) {
  return Reader->Valid ? Reader->Header.EntryCount : 0;
}

/* BCP_SUCCESS with the Index-th descriptor; BCP_NOT_FOUND past the last one or on an image not
 * opened; BCP_INVALID_PARAMETER for a null argument. */
static inline BCP_STATUS BcpSkuHobGetEntry(const BCP_SKU_HOB_READER *Reader, uint32_t Index,
                                           BCP_SKU_HOB_ENTRY_VIEW *Out) {
  BCP_SKU_HOB_ENTRY Entry;
  if (Reader == BCP_NULL || Out == BCP_NULL) {
    return BCP_INVALID_PARAMETER;
  }
  if (!Reader->Valid || Index >= Reader->Header.EntryCount) {
    return BCP_NOT_FOUND;
  }
  BcpSkuHobReadEntry(Reader->Bytes + BCP_GUID_HOB_HEADER_SIZE + BcpSkuHobEntryOffset(Index), &Entry);
  Out->Index = Index;
  Out->DataGuid = Entry.DataGuid;
  Out->DataOffset = BCP_CAST(uint32_t, Entry.DataOffset);
  Out->Size = Entry.Size;
  Out->Data = Reader->Bytes + BCP_GUID_HOB_HEADER_SIZE + Out->DataOffset;
  return BCP_SUCCESS;
}

/* The first descriptor with this data GUID, as BcpSkuHobGetEntry gives it; BCP_NOT_FOUND if none. */
static inline BCP_STATUS BcpSkuHobFindEntry(const BCP_SKU_HOB_READER *Reader, const BCP_GUID *DataGuid,
                                            BCP_SKU_HOB_ENTRY_VIEW *Out) {
  uint32_t I;
  if (Reader == BCP_NULL || DataGuid == BCP_NULL || Out == BCP_NULL) {
    return BCP_INVALID_PARAMETER;
  }
  for (I = 0; I < BcpSkuHobEntryCount(Reader); ++I) {
    if (BcpSkuHobGetEntry(Reader, I, Out) == BCP_SUCCESS && BcpGuidEqual(&Out->DataGuid, DataGuid)) {
      return BCP_SUCCESS;
    }
  }
  return BCP_NOT_FOUND;
}

/* The block of a descriptor, field by field (BcpDecodeBlock's statuses). */
static inline BCP_STATUS BcpSkuHobReadBlock(const BCP_SKU_HOB_ENTRY_VIEW *Entry, BCP_BLOCK *Out) {
  if (Out == BCP_NULL) {
    return BCP_INVALID_PARAMETER;
  }
  if (Entry == BCP_NULL) {
    Out->Kind = BCP_BLOCK_UNKNOWN;
    return BCP_INVALID_PARAMETER;
  }
  return BcpDecodeBlock(&Entry->DataGuid, Entry->Data, Entry->Size, Out);
}

#endif /* BCP_SKU_HOB_H */
