// SkuInfo.efi: a UEFI shell application that reads the two SKU HOBs the board layer published at
// End-of-PEI where a later phase receives them: in the HOB list the system table's configuration
// table holds. It validates each with the consumer kit's reader and prints it on the console
// (uefi/SkuReport.h), and returns EFI_SUCCESS, EFI_NOT_FOUND when a HOB is missing, or
// EFI_VOLUME_CORRUPTED when the reader refuses one.
#include "BoardConfigPei/SkuHob.h"
#include "uefi/SkuReport.h"
#include "uefi/SystemTable.h"

namespace {

// The report on the console, a line at a time: UCS-2, CR LF at its end.
class Console final : public sku_report::Output {
 public:
  explicit Console(uefi::TextOutput *Out) : Out(Out) {}
  void Text(const char *Text, uint32_t Length) override {
    for (uint32_t I = 0; I < Length; ++I) {
      if (Used + 3 > Capacity) {
        Flush();
      }
      Line[Used++] = static_cast<uint8_t>(Text[I]);
    }
  }
  void EndLine() override {
    Line[Used++] = '\r';
    Line[Used++] = '\n';
    Flush();
  }

 private:
  void Flush() {
    Line[Used] = 0;
    if (Out != nullptr) {
      Out->OutputString(Out, Line);
    }
    Used = 0;
  }

  static constexpr uint32_t Capacity = 160;
  uefi::TextOutput *Out;
  uefi::Char16 Line[Capacity + 1];
  uint32_t Used = 0;
};

// The HOB list: the configuration table's entry with the PI HOB-list GUID.
const void *FindHobList(const uefi::SystemTable *System) {
  for (uint32_t I = 0; System->Entries != nullptr && I < System->NumberOfTableEntries; ++I) {
    if (BcpGuidEqual(&System->Entries[I].VendorGuid, &BcpHobListGuid)) {
      return System->Entries[I].VendorTable;
    }
  }
  return nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) BCP_STATUS _ModuleEntryPoint(void *, uefi::SystemTable *System) {
  Console Out(System->ConOut);
  const void *HobList = FindHobList(System);
  sku_report::ReportBegin(Out, HobList);
  // The list's own hand-off HOB bounds the walk.
  const BCP_STATUS Status = sku_report::ReportHobList(Out, HobList, 0xFFFFFFFFu);
  sku_report::ReportEnd(Out, Status);
  return Status;
}
