/* The kit under the stricter warnings a firmware tree may build with: compiled (not run) as C11
 * and as C++20, every function of it used once. */
#include <BoardConfigPei/SkuHob.h>

/* A declaration ahead of the definition satisfies warnings such as GCC's -Wmissing-prototypes, as
   no header declares this function. */
int KitStrictUse(const void *List, uint32_t Length);

/* The sum has no meaning of its own; it gives the results a use, so that they are not reported as
   unused. */
int KitStrictUse(const void *List, uint32_t Length) {
  BCP_HOB_FIND Found;
  BCP_SKU_HOB_READER Reader;
  BCP_SKU_HOB_ENTRY_VIEW Entry;
  BCP_BLOCK Block;
  BCP_STRAP_ENTRY Strap;
  char Text[BCP_GUID_TEXT_SIZE];
  uint32_t I;
  int Fields = 0;
  if (BcpFindGuidHob(List, Length, &BcpCurrentSkuHobGuid, &Found) != BCP_SUCCESS) {
    return Found.Reason != BCP_NULL;
  }
  if (BcpSkuHobOpen(&Reader, Found.Hob, Found.HobLength) != BCP_SUCCESS) {
    return BcpSkuHobFaultNamesEntry(Reader.Fault) + (BcpSkuHobReason(&Reader) != BCP_NULL);
  }
  BcpFormatGuid(&Reader.HobName, Text);
  Fields += BcpSkuHobLabel(&Reader.HobName) != BCP_NULL;
  for (I = 0; I < BcpSkuHobEntryCount(&Reader); ++I) {
    /* The order matters: each call reads what the one before it filled in, and the body runs only
       when both succeeded. */
    if (BcpSkuHobGetEntry(&Reader, I, &Entry) == BCP_SUCCESS && BcpSkuHobReadBlock(&Entry, &Block) == BCP_SUCCESS) {
      Fields += BcpBlockName(Block.Kind) != BCP_NULL && BcpBlockGuid(Block.Kind) != BCP_NULL;
      /* Kind decides which member of As may be read. The explicit cast avoids a sign-conversion
         warning. */
      Fields += Block.Kind == BCP_BLOCK_GPIO_INIT ? BCP_CAST(int, BcpGpioListLength(&Block.As.Gpio)) : 0;
      if (Block.Kind == BCP_BLOCK_STRAP_TABLE) {
        BcpReadStrapEntry(Entry.Data, &Strap);
        Fields += BcpStrapFieldMask(Strap.BitOffset, Strap.BitWidth) != 0;
      }
    }
  }
  Fields += BcpSkuHobFindEntry(&Reader, &BcpLinkConfigBlockGuid, &Entry) == BCP_SUCCESS;
  return Fields + Text[0];
}
