/* The six blocks a SKU image carries, as a later phase reads them. Each layout is the one the board
 * layer registers, byte for byte; where the board layer keeps a function or table pointer, the
 * layout holds its IA-32 address (32 bits) in a field of the same name. Those addresses lie in the
 * PEI modules' images: a later phase records them and does not call them. */
#ifndef BCP_BLOCKS_H
#define BCP_BLOCKS_H

#include "Base.h"

#define BCP_BLOCK_VERSION 1u

/* Data GUIDs of the blocks, as initialisers (for a firmware tree's own EFI_GUID) and as constants. */
#define BCP_GPIO_INIT_BLOCK_GUID_INIT                \
  {                                                  \
    0xe02c2982, 0x0009, 0x46f6, {                    \
      0xaf, 0x19, 0xdf, 0x52, 0xbb, 0x97, 0x42, 0xbf \
    }                                                \
  }
#define BCP_CLOCK_GEN_BLOCK_GUID_INIT                \
  {                                                  \
    0xcf3845b1, 0x7eb0, 0x44ef, {                    \
      0x9d, 0x67, 0xa8, 0x0e, 0xce, 0x6f, 0xed, 0x73 \
    }                                                \
  }
#define BCP_PCD_HOOK_BLOCK_GUID_INIT                 \
  {                                                  \
    0xd5081573, 0xb3b6, 0x4a1f, {                    \
      0x9f, 0xbc, 0xc3, 0xde, 0xda, 0x04, 0xcd, 0x49 \
    }                                                \
  }
#define BCP_STRAP_TABLE_BLOCK_GUID_INIT              \
  {                                                  \
    0xf06383fe, 0x54bd, 0x4ae1, {                    \
      0x9c, 0x99, 0x1d, 0xc8, 0x3b, 0x6a, 0x72, 0x77 \
    }                                                \
  }
#define BCP_CHIPSET_HOOK_BLOCK_GUID_INIT             \
  {                                                  \
    0x1763f1d2, 0x6a47, 0x43f8, {                    \
      0x82, 0x79, 0x37, 0x65, 0xa6, 0x92, 0x90, 0x60 \
    }                                                \
  }
#define BCP_LINK_CONFIG_BLOCK_GUID_INIT              \
  {                                                  \
    0xcf096741, 0xc445, 0x49f7, {                    \
      0x99, 0x92, 0x63, 0xd2, 0xe9, 0x2a, 0xc2, 0x39 \
    }                                                \
  }
static const BCP_GUID BcpGpioInitBlockGuid = BCP_GPIO_INIT_BLOCK_GUID_INIT;
static const BCP_GUID BcpClockGenBlockGuid = BCP_CLOCK_GEN_BLOCK_GUID_INIT;
static const BCP_GUID BcpPcdHookBlockGuid = BCP_PCD_HOOK_BLOCK_GUID_INIT;
static const BCP_GUID BcpStrapTableBlockGuid = BCP_STRAP_TABLE_BLOCK_GUID_INIT;
static const BCP_GUID BcpChipsetHookBlockGuid = BCP_CHIPSET_HOOK_BLOCK_GUID_INIT;
static const BCP_GUID BcpLinkConfigBlockGuid = BCP_LINK_CONFIG_BLOCK_GUID_INIT;

#define BCP_GPIO_INIT_BLOCK_SIGNATURE BCP_SIGNATURE_32('P', 'G', 'P', 'O')
#define BCP_CLOCK_GEN_BLOCK_SIGNATURE BCP_SIGNATURE_32('P', 'C', 'L', 'K')
#define BCP_PCD_HOOK_BLOCK_SIGNATURE BCP_SIGNATURE_32('P', 'P', 'C', 'D')
#define BCP_STRAP_TABLE_BLOCK_SIGNATURE BCP_SIGNATURE_32('P', 'S', 'T', 'P')
#define BCP_CHIPSET_HOOK_BLOCK_SIGNATURE BCP_SIGNATURE_32('P', 'K', 'M', 'B')
#define BCP_LINK_CONFIG_BLOCK_SIGNATURE BCP_SIGNATURE_32('P', 'V', 'N', 'L')

/* GpioInitBlock: up to 20 I/O-port registers with their values; a Port of BCP_GPIO_LIST_END ends
 * the list (a list that fills all 20 slots has no end marker). */
#define BCP_GPIO_ENTRY_COUNT 20u
#define BCP_GPIO_LIST_END 0xFFFFFFFFu
typedef struct {
  uint32_t Port;
  uint32_t Value;
} BCP_GPIO_REGISTER;
typedef struct {
  uint32_t Signature;
  uint32_t Version;
  BCP_GPIO_REGISTER Entries[BCP_GPIO_ENTRY_COUNT];
} BCP_GPIO_INIT_BLOCK;
BCP_STATIC_ASSERT(sizeof(BCP_GPIO_REGISTER) == 8, "a GPIO register entry is 8 bytes");
BCP_STATIC_ASSERT(offsetof(BCP_GPIO_INIT_BLOCK, Entries) == 8 && sizeof(BCP_GPIO_INIT_BLOCK) == 168,
                  "GpioInitBlock layout");

typedef struct {
  uint32_t Signature;
  uint32_t Version;
  uint32_t Param0;
  uint32_t Param1;
  uint32_t Param2;
  uint32_t Param3;
  uint8_t ClockBytes[24];
} BCP_CLOCK_GEN_BLOCK;
BCP_STATIC_ASSERT(offsetof(BCP_CLOCK_GEN_BLOCK, Param0) == 8 && offsetof(BCP_CLOCK_GEN_BLOCK, Param3) == 20 &&
                      offsetof(BCP_CLOCK_GEN_BLOCK, ClockBytes) == 24 && sizeof(BCP_CLOCK_GEN_BLOCK) == 48,
                  "ClockGenBlock layout");

/* Hook: the address of the board's PCD update hook. */
typedef struct {
  uint32_t Signature;
  uint32_t Version;
  uint32_t Hook;
} BCP_PCD_HOOK_BLOCK;
BCP_STATIC_ASSERT(offsetof(BCP_PCD_HOOK_BLOCK, Hook) == 8 && sizeof(BCP_PCD_HOOK_BLOCK) == 12, "PcdHookBlock layout");

/* Table: the address of the strap table, BCP_STRAP_ENTRY records in a module's constant data, ended
 * by an entry whose SkuId is BCP_STRAP_TABLE_END; a reader stops after BCP_STRAP_TABLE_MAX_ENTRIES. */
#define BCP_STRAP_TABLE_END 0xFFu
#define BCP_STRAP_TABLE_MAX_ENTRIES 64u
typedef struct {
  uint32_t Signature;
  uint32_t Version;
  uint32_t Table;
} BCP_STRAP_TABLE_BLOCK;
BCP_STATIC_ASSERT(offsetof(BCP_STRAP_TABLE_BLOCK, Table) == 8 && sizeof(BCP_STRAP_TABLE_BLOCK) == 12,
                  "StrapTableBlock layout");

/* One field of one strap word: Value, right-aligned, belongs at bits BitOffset.. of word StrapIndex. */
typedef struct {
  uint8_t SkuId; /* low byte of the board's SKU id */
  uint8_t StrapIndex;
  uint8_t BitOffset;
  uint8_t BitWidth;
  uint32_t Value;
} BCP_STRAP_ENTRY;
BCP_STATIC_ASSERT(offsetof(BCP_STRAP_ENTRY, Value) == 4 && sizeof(BCP_STRAP_ENTRY) == 8, "strap entry layout");

/* EarlyHook, LateHook: the addresses of the two chipset hooks. */
typedef struct {
  uint32_t Signature;
  uint32_t Version;
  uint32_t EarlyHook;
  uint32_t LateHook;
} BCP_CHIPSET_HOOK_BLOCK;
BCP_STATIC_ASSERT(offsetof(BCP_CHIPSET_HOOK_BLOCK, EarlyHook) == 8 &&
                      offsetof(BCP_CHIPSET_HOOK_BLOCK, LateHook) == 12 && sizeof(BCP_CHIPSET_HOOK_BLOCK) == 16,
                  "ChipsetHookBlock layout");

/* The addresses of the four link operations; OptionalHook is 0 on boards that have none. */
typedef struct {
  uint32_t Signature;
  uint32_t Version;
  uint32_t OverrideLinkSettings;
  uint32_t OptionalHook;
  uint32_t GetLinkTables;
  uint32_t GetShortLinkTable;
} BCP_LINK_CONFIG_BLOCK;
BCP_STATIC_ASSERT(offsetof(BCP_LINK_CONFIG_BLOCK, OverrideLinkSettings) == 8 &&
                      offsetof(BCP_LINK_CONFIG_BLOCK, OptionalHook) == 12 &&
                      offsetof(BCP_LINK_CONFIG_BLOCK, GetLinkTables) == 16 &&
                      offsetof(BCP_LINK_CONFIG_BLOCK, GetShortLinkTable) == 20 && sizeof(BCP_LINK_CONFIG_BLOCK) == 24,
                  "LinkConfigBlock layout");

/* The kinds, in the order the board layer registers them. */
typedef enum {
  BCP_BLOCK_UNKNOWN = 0, /* a data GUID the kit does not name */
  BCP_BLOCK_GPIO_INIT,
  BCP_BLOCK_CLOCK_GEN,
  BCP_BLOCK_PCD_HOOK,
  BCP_BLOCK_STRAP_TABLE,
  BCP_BLOCK_CHIPSET_HOOK,
  BCP_BLOCK_LINK_CONFIG
} BCP_BLOCK_KIND;
#define BCP_BLOCK_KIND_COUNT 6u

/* One block read field by field; As holds the member Kind names (none for BCP_BLOCK_UNKNOWN). */
typedef struct {
  BCP_BLOCK_KIND Kind;
  union {
    BCP_GPIO_INIT_BLOCK Gpio;
    BCP_CLOCK_GEN_BLOCK Clock;
    BCP_PCD_HOOK_BLOCK PcdHook;
    BCP_STRAP_TABLE_BLOCK Straps;
    BCP_CHIPSET_HOOK_BLOCK Chipset;
    BCP_LINK_CONFIG_BLOCK Link;
  } As;
} BCP_BLOCK;

/* The kind whose data GUID this is, or BCP_BLOCK_UNKNOWN. */
static inline BCP_BLOCK_KIND BcpBlockKindOf(const BCP_GUID *DataGuid) {
  if (DataGuid == BCP_NULL) {
    return BCP_BLOCK_UNKNOWN;
  }
  if (BcpGuidEqual(DataGuid, &BcpGpioInitBlockGuid)) {
    return BCP_BLOCK_GPIO_INIT;
  }
  if (BcpGuidEqual(DataGuid, &BcpClockGenBlockGuid)) {
    return BCP_BLOCK_CLOCK_GEN;
  }
  if (BcpGuidEqual(DataGuid, &BcpPcdHookBlockGuid)) {
    return BCP_BLOCK_PCD_HOOK;
  }
  if (BcpGuidEqual(DataGuid, &BcpStrapTableBlockGuid)) {
    return BCP_BLOCK_STRAP_TABLE;
  }
  if (BcpGuidEqual(DataGuid, &BcpChipsetHookBlockGuid)) {
    return BCP_BLOCK_CHIPSET_HOOK;
  }
  if (BcpGuidEqual(DataGuid, &BcpLinkConfigBlockGuid)) {
    return BCP_BLOCK_LINK_CONFIG;
  }
  return BCP_BLOCK_UNKNOWN;
}

/* "GpioInitBlock" and the like; null for BCP_BLOCK_UNKNOWN. */
static inline const char *BcpBlockName(BCP_BLOCK_KIND Kind) {
  switch (Kind) {
    case BCP_BLOCK_GPIO_INIT:
      return "GpioInitBlock";
    case BCP_BLOCK_CLOCK_GEN:
      return "ClockGenBlock";
    case BCP_BLOCK_PCD_HOOK:
      return "PcdHookBlock";
    case BCP_BLOCK_STRAP_TABLE:
      return "StrapTableBlock";
    case BCP_BLOCK_CHIPSET_HOOK:
      return "ChipsetHookBlock";
    case BCP_BLOCK_LINK_CONFIG:
      return "LinkConfigBlock";
    case BCP_BLOCK_UNKNOWN:
      break;
  }
  return BCP_NULL;
}

/* The size of the kind's layout in bytes; 0 for BCP_BLOCK_UNKNOWN. */
static inline uint32_t BcpBlockSize(BCP_BLOCK_KIND Kind) {
  switch (Kind) {
    case BCP_BLOCK_GPIO_INIT:
      return sizeof(BCP_GPIO_INIT_BLOCK);
    case BCP_BLOCK_CLOCK_GEN:
      return sizeof(BCP_CLOCK_GEN_BLOCK);
    case BCP_BLOCK_PCD_HOOK:
      return sizeof(BCP_PCD_HOOK_BLOCK);
    case BCP_BLOCK_STRAP_TABLE:
      return sizeof(BCP_STRAP_TABLE_BLOCK);
    case BCP_BLOCK_CHIPSET_HOOK:
      return sizeof(BCP_CHIPSET_HOOK_BLOCK);
    case BCP_BLOCK_LINK_CONFIG:
      return sizeof(BCP_LINK_CONFIG_BLOCK);
    case BCP_BLOCK_UNKNOWN:
      break;
  }
  return 0;
}

/* The kind's data GUID; null for BCP_BLOCK_UNKNOWN. */
static inline const BCP_GUID *BcpBlockGuid(BCP_BLOCK_KIND Kind) {
  switch (Kind) {
    case BCP_BLOCK_GPIO_INIT:
      return &BcpGpioInitBlockGuid;
    case BCP_BLOCK_CLOCK_GEN:
      return &BcpClockGenBlockGuid;
    case BCP_BLOCK_PCD_HOOK:
      return &BcpPcdHookBlockGuid;
    case BCP_BLOCK_STRAP_TABLE:
      return &BcpStrapTableBlockGuid;
    case BCP_BLOCK_CHIPSET_HOOK:
      return &BcpChipsetHookBlockGuid;
    case BCP_BLOCK_LINK_CONFIG:
      return &BcpLinkConfigBlockGuid;
    case BCP_BLOCK_UNKNOWN:
      break;
  }
  return BCP_NULL;
}

/* Reads the block of this data GUID from its Size bytes, field by field. BCP_SUCCESS with Out->Kind
 * and Out->As filled; BCP_UNSUPPORTED for a GUID the kit does not name (Kind BCP_BLOCK_UNKNOWN);
 * BCP_BAD_BUFFER_SIZE when Size is not the size of the kind's layout (Kind set, As untouched);
 * BCP_INVALID_PARAMETER for a null argument. Out->Kind is set whenever Out is given. */
static inline BCP_STATUS BcpDecodeBlock(const BCP_GUID *DataGuid, const void *Bytes, uint32_t Size, BCP_BLOCK *Out) {
  const uint8_t *B = BCP_CAST(const uint8_t *, Bytes);
  uint32_t I;
  if (Out == BCP_NULL) {
    return BCP_INVALID_PARAMETER;
  }
  Out->Kind = BCP_BLOCK_UNKNOWN;
  if (DataGuid == BCP_NULL || Bytes == BCP_NULL) {
    return BCP_INVALID_PARAMETER;
  }
  Out->Kind = BcpBlockKindOf(DataGuid);
  if (Out->Kind == BCP_BLOCK_UNKNOWN) {
    return BCP_UNSUPPORTED;
  }
  if (Size != BcpBlockSize(Out->Kind)) {
    return BCP_BAD_BUFFER_SIZE;
  }
  switch (Out->Kind) {
    case BCP_BLOCK_GPIO_INIT:
      Out->As.Gpio.Signature = BcpRead32(B);
      Out->As.Gpio.Version = BcpRead32(B + 4);
      for (I = 0; I < BCP_GPIO_ENTRY_COUNT; ++I) {
        Out->As.Gpio.Entries[I].Port = BcpRead32(B + 8 + 8 * I);
        Out->As.Gpio.Entries[I].Value = BcpRead32(B + 12 + 8 * I);
      }
      break;
    case BCP_BLOCK_CLOCK_GEN:
      Out->As.Clock.Signature = BcpRead32(B);
      Out->As.Clock.Version = BcpRead32(B + 4);
      Out->As.Clock.Param0 = BcpRead32(B + 8);
      Out->As.Clock.Param1 = BcpRead32(B + 12);
      Out->As.Clock.Param2 = BcpRead32(B + 16);
      Out->As.Clock.Param3 = BcpRead32(B + 20);
      for (I = 0; I < sizeof(Out->As.Clock.ClockBytes); ++I) {
        Out->As.Clock.ClockBytes[I] = B[24 + I];
      }
      break;
    case BCP_BLOCK_PCD_HOOK:
      Out->As.PcdHook.Signature = BcpRead32(B);
      Out->As.PcdHook.Version = BcpRead32(B + 4);
      Out->As.PcdHook.Hook = BcpRead32(B + 8);
      break;
    case BCP_BLOCK_STRAP_TABLE:
      Out->As.Straps.Signature = BcpRead32(B);
      Out->As.Straps.Version = BcpRead32(B + 4);
      Out->As.Straps.Table = BcpRead32(B + 8);
      break;
    case BCP_BLOCK_CHIPSET_HOOK:
      Out->As.Chipset.Signature = BcpRead32(B);
      Out->As.Chipset.Version = BcpRead32(B + 4);
      Out->As.Chipset.EarlyHook = BcpRead32(B + 8);
      Out->As.Chipset.LateHook = BcpRead32(B + 12);
      break;
    case BCP_BLOCK_LINK_CONFIG:
      Out->As.Link.Signature = BcpRead32(B);
      Out->As.Link.Version = BcpRead32(B + 4);
      Out->As.Link.OverrideLinkSettings = BcpRead32(B + 8);
      Out->As.Link.OptionalHook = BcpRead32(B + 12);
      Out->As.Link.GetLinkTables = BcpRead32(B + 16);
      Out->As.Link.GetShortLinkTable = BcpRead32(B + 20);
      break;
    case BCP_BLOCK_UNKNOWN:
      break;
  }
  return BCP_SUCCESS;
}

/* How many registers the GPIO list holds before its end marker; BCP_GPIO_ENTRY_COUNT when none of
 * the 20 slots holds the marker (the list is then not terminated). */
static inline uint32_t BcpGpioListLength(const BCP_GPIO_INIT_BLOCK *Block) {
  uint32_t I;
  for (I = 0; I < BCP_GPIO_ENTRY_COUNT; ++I) {
    if (Block->Entries[I].Port == BCP_GPIO_LIST_END) {
      break;
    }
  }
  return I;
}

/* Reads the strap entry at Bytes (8 bytes, any alignment). */
static inline void BcpReadStrapEntry(const void *Bytes, BCP_STRAP_ENTRY *Out) {
  const uint8_t *B = BCP_CAST(const uint8_t *, Bytes);
  Out->SkuId = B[0];
  Out->StrapIndex = B[1];
  Out->BitOffset = B[2];
  Out->BitWidth = B[3];
  Out->Value = BcpRead32(B + 4);
}

/* The bits a strap field occupies in its 32-bit word, or 0 for a field no word can hold. */
static inline uint32_t BcpStrapFieldMask(uint32_t BitOffset, uint32_t BitWidth) {
  if (BitWidth == 0 || BitOffset >= 32 || BitWidth > 32 - BitOffset) {
    return 0;
  }
  return BitWidth == 32 ? 0xFFFFFFFFu : ((1u << BitWidth) - 1) << BitOffset;
}

#endif /* BCP_BLOCKS_H */
