/* A consumer of the kit as a later phase would be one: it lays the two HOB files of a peisim
 * --hob-dir run into a HOB list behind a hand-off HOB, finds each HOB there, validates it and
 * prints every field the kit reads, one record per line. Built as C11 and as C++20, each once
 * alone and once after a firmware tree's base types (CONSUMER_AFTER_FIRMWARE_BASE).
 * Usage: ReadsHobs DIR. Exit 0 when both HOBs were read, 1 when one is missing or refused. */
#ifdef CONSUMER_AFTER_FIRMWARE_BASE
#include "FirmwareBase.h"
#endif
#include <BoardConfigPei/SkuHob.h>
#include <stdio.h>
#include <string.h>

#ifdef CONSUMER_AFTER_FIRMWARE_BASE
/* The kit's types sit beside the tree's, with the same layout and the same status values. */
BCP_STATIC_ASSERT(sizeof(EFI_GUID) == sizeof(BCP_GUID), "EFI_GUID and BCP_GUID share a layout");
BCP_STATIC_ASSERT(EFI_NOT_FOUND == BCP_NOT_FOUND && EFI_INVALID_PARAMETER == BCP_INVALID_PARAMETER,
                  "the statuses have the firmware's values");
static const EFI_GUID DefaultName = BCP_DEFAULT_SKU_HOB_GUID_INIT;
static const EFI_GUID CurrentName = BCP_CURRENT_SKU_HOB_GUID_INIT;
#endif

#define HOB_FILE_MAX 0x10000u
/* The hand-off HOB, both HOBs and the end HOB; 8-byte aligned as a HOB list is. */
static uint64_t ListStorage[(BCP_HANDOFF_HOB_SIZE + 2 * HOB_FILE_MAX + BCP_HOB_HEADER_SIZE) / 8 + 1];

static void Put16(uint8_t *At, uint32_t Value) {
  At[0] = (uint8_t)Value;
  At[1] = (uint8_t)(Value >> 8);
}

/* Appends the file's bytes at List + At; returns the new end, or At when the file is missing. */
static uint32_t AppendFile(uint8_t *List, uint32_t At, const char *Dir, const char *Name) {
  char Path[4096];
  FILE *File;
  size_t Read;
  snprintf(Path, sizeof Path, "%s/%s.bin", Dir, Name);
  File = fopen(Path, "rb");
  if (File == NULL) {
    return At;
  }
  Read = fread(List + At, 1, HOB_FILE_MAX, File);
  fclose(File);
  return At + (uint32_t)((Read + 7) & ~(size_t)7);
}

static uint32_t BuildList(uint8_t *List, const char *Dir) {
  uint64_t EndAddress;
  uint32_t End;
  uint32_t I;
  memset(List, 0, BCP_HANDOFF_HOB_SIZE);
  Put16(List, BCP_HOB_TYPE_HANDOFF);
  Put16(List + 2, BCP_HANDOFF_HOB_SIZE);
  End = AppendFile(List, BCP_HANDOFF_HOB_SIZE, Dir, "DefaultSkuHob");
  End = AppendFile(List, End, Dir, "CurrentSkuHob");
  memset(List + End, 0, BCP_HOB_HEADER_SIZE);
  Put16(List + End, BCP_HOB_TYPE_END_OF_HOB_LIST);
  Put16(List + End + 2, BCP_HOB_HEADER_SIZE);
  EndAddress = (uint64_t)(uintptr_t)List + End;
  for (I = 0; I < 8; ++I) {
    List[BCP_HANDOFF_END_OF_HOB_LIST_OFFSET + I] = (uint8_t)(EndAddress >> (8 * I));
  }
  return End + BCP_HOB_HEADER_SIZE;
}

static void PrintBlock(const BCP_SKU_HOB_ENTRY_VIEW *Entry) {
  BCP_BLOCK Block;
  const BCP_STATUS Status = BcpSkuHobReadBlock(Entry, &Block);
  uint32_t I;
  if (Status == BCP_UNSUPPORTED) {
    printf("block unnamed\n");
    return;
  }
  if (Status != BCP_SUCCESS) {
    printf("block %u bytes, the layout has %u\n", Entry->Size, BcpBlockSize(Block.Kind));
    return;
  }
  switch (Block.Kind) {
    case BCP_BLOCK_GPIO_INIT: {
      const uint32_t Count = BcpGpioListLength(&Block.As.Gpio);
      printf("gpio signature 0x%08x version %u registers %u terminated %d\n", Block.As.Gpio.Signature,
             Block.As.Gpio.Version, Count, Count < BCP_GPIO_ENTRY_COUNT);
      for (I = 0; I < Count; ++I) {
        printf("register %u port 0x%x value 0x%x\n", I, Block.As.Gpio.Entries[I].Port, Block.As.Gpio.Entries[I].Value);
      }
      break;
    }
    case BCP_BLOCK_CLOCK_GEN:
      printf("clock signature 0x%08x version %u params 0x%x 0x%x 0x%x 0x%x bytes ", Block.As.Clock.Signature,
             Block.As.Clock.Version, Block.As.Clock.Param0, Block.As.Clock.Param1, Block.As.Clock.Param2,
             Block.As.Clock.Param3);
      for (I = 0; I < sizeof Block.As.Clock.ClockBytes; ++I) {
        printf("%02x", Block.As.Clock.ClockBytes[I]);
      }
      printf("\n");
      break;
    case BCP_BLOCK_PCD_HOOK:
      printf("pcdhook signature 0x%08x version %u hook 0x%x\n", Block.As.PcdHook.Signature, Block.As.PcdHook.Version,
             Block.As.PcdHook.Hook);
      break;
    case BCP_BLOCK_STRAP_TABLE:
      printf("straps signature 0x%08x version %u table 0x%x\n", Block.As.Straps.Signature, Block.As.Straps.Version,
             Block.As.Straps.Table);
      break;
    case BCP_BLOCK_CHIPSET_HOOK:
      printf("chipset signature 0x%08x version %u early 0x%x late 0x%x\n", Block.As.Chipset.Signature,
             Block.As.Chipset.Version, Block.As.Chipset.EarlyHook, Block.As.Chipset.LateHook);
      break;
    case BCP_BLOCK_LINK_CONFIG:
      printf("link signature 0x%08x version %u override 0x%x optional 0x%x tables 0x%x short 0x%x\n",
             Block.As.Link.Signature, Block.As.Link.Version, Block.As.Link.OverrideLinkSettings,
             Block.As.Link.OptionalHook, Block.As.Link.GetLinkTables, Block.As.Link.GetShortLinkTable);
      break;
    case BCP_BLOCK_UNKNOWN:
      break;
  }
}

/* Finds, validates and prints one HOB; returns the kit's status. */
static BCP_STATUS PrintHob(const uint8_t *List, uint32_t ListLength, const BCP_GUID *Name, const char *Label) {
  BCP_HOB_FIND Found;
  BCP_SKU_HOB_READER Reader;
  BCP_SKU_HOB_ENTRY_VIEW Entry;
  char Text[BCP_GUID_TEXT_SIZE];
  uint32_t I;
  BCP_STATUS Status = BcpFindGuidHob(List, ListLength, Name, &Found);
  if (Status != BCP_SUCCESS) {
    printf("%s %s at %u%s%s\n", Label, Status == BCP_NOT_FOUND ? "missing" : "list refused", Found.Offset,
           Found.Reason != BCP_NULL ? ": " : "", Found.Reason != BCP_NULL ? Found.Reason : "");
    return Status;
  }
  Status = BcpSkuHobOpen(&Reader, Found.Hob, Found.HobLength);
  if (Status != BCP_SUCCESS) {
    printf("%s refused at %u: %s", Label, Reader.FaultOffset, BcpSkuHobReason(&Reader));
    if (BcpSkuHobFaultNamesEntry(Reader.Fault)) {
      printf(" (entry %u)", Reader.FaultEntry);
    }
    printf("\n");
    return Status;
  }
  BcpFormatGuid(&Reader.Header.SkuGuid, Text);
  printf("hob %s at %u length %u total %u sku 0x%x guid %s name %s entries %u\n",
         BcpSkuHobLabel(&Reader.HobName) != BCP_NULL ? BcpSkuHobLabel(&Reader.HobName) : "?", Found.Offset,
         Reader.HobLength, Reader.Header.TotalSize, Reader.Header.SkuId, Text, Reader.Header.Name,
         BcpSkuHobEntryCount(&Reader));
  for (I = 0; I < BcpSkuHobEntryCount(&Reader); ++I) {
    BcpSkuHobGetEntry(&Reader, I, &Entry);
    BcpFormatGuid(&Entry.DataGuid, Text);
    printf(
        "entry %u %s guid %s offset %u size %u\n", I,
        BcpBlockName(BcpBlockKindOf(&Entry.DataGuid)) != BCP_NULL ? BcpBlockName(BcpBlockKindOf(&Entry.DataGuid)) : "?",
        Text, Entry.DataOffset, Entry.Size);
    PrintBlock(&Entry);
  }
  return BCP_SUCCESS;
}

#ifdef CONSUMER_AFTER_FIRMWARE_BASE
/* The HOB names come in the tree's own EFI_GUID, as a driver has them. */
static BCP_GUID FromEfiGuid(const EFI_GUID *Guid) {
  BCP_GUID Out;
  UINTN I;
  Out.Data1 = Guid->Data1;
  Out.Data2 = Guid->Data2;
  Out.Data3 = Guid->Data3;
  for (I = 0; I < ARRAY_SIZE(Out.Data4); ++I) {
    Out.Data4[I] = Guid->Data4[I];
  }
  return Out;
}

static EFI_STATUS EFIAPI PrintBoth(const uint8_t *List, uint32_t Length) {
  const BCP_GUID Default = FromEfiGuid(&DefaultName);
  const BCP_GUID Current = FromEfiGuid(&CurrentName);
  const EFI_STATUS First = PrintHob(List, Length, &Default, "DefaultSkuHob");
  const EFI_STATUS Second = PrintHob(List, Length, &Current, "CurrentSkuHob");
  return EFI_ERROR(First) ? First : Second;
}
#else
static BCP_STATUS PrintBoth(const uint8_t *List, uint32_t Length) {
  const BCP_STATUS First = PrintHob(List, Length, &BcpDefaultSkuHobGuid, "DefaultSkuHob");
  const BCP_STATUS Second = PrintHob(List, Length, &BcpCurrentSkuHobGuid, "CurrentSkuHob");
  return BCP_ERROR(First) ? First : Second;
}
#endif

int main(int argc, char **argv) {
  uint8_t *List = (uint8_t *)ListStorage;
  uint32_t Length;
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  Length = BuildList(List, argv[1]);
  return PrintBoth(List, Length) == BCP_SUCCESS ? 0 : 1;
}
