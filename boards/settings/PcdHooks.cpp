// The PCD update hook: the board's identity, settings and platform identifiers, in that order,
// each set through its own lookup of the PCD service.
#include "boards/settings/BoardSettings.h"
#include "platform/Pcd.h"

namespace {

// One run of the hook. Remembers whether a lookup found no PCD service, so the hook can say so
// after going on with the remaining sets.
class PcdWriter {
 public:
  const PCD_PPI *GetPcdService() {
    const PCD_PPI *Pcd = nullptr;
    if (EFI_ERROR(LocatePcdPpi(&Pcd)) || Pcd == nullptr) {
      ServiceMissing_ = true;
      return nullptr;
    }
    return Pcd;
  }

  uint16_t SetPcd16(UINTN Token, uint16_t Value) {
    if (const PCD_PPI *Pcd = GetPcdService()) {
      PcdSet16(Pcd, Token, Value);
    }
    return Value;
  }

  uint64_t SetPcd64(UINTN Token, uint64_t Value) {
    if (const PCD_PPI *Pcd = GetPcdService()) {
      PcdSet64(Pcd, Token, Value);
    }
    return Value;
  }

  void *SetPcdPtr(UINTN Token, UINTN *Size, void *Buffer) {
    const PCD_PPI *Pcd = GetPcdService();
    if (Pcd == nullptr) {
      return nullptr;
    }
    const UINTN Given = *Size;
    EFI_STATUS Status = PcdSetPtr(Pcd, Token, Size, Buffer);
    return SetPcdPtrResult(Status, Given, *Size, Buffer);
  }

  void Apply(const PcdSetting &S) {
    switch (S.Kind) {
      case PcdDatumType::U8:
        if (const PCD_PPI *Pcd = GetPcdService()) {
          PcdSet8(Pcd, S.Token, static_cast<uint8_t>(S.Value));
        }
        break;
      case PcdDatumType::U16:
        SetPcd16(S.Token, static_cast<uint16_t>(S.Value));
        break;
      case PcdDatumType::U32:
        if (const PCD_PPI *Pcd = GetPcdService()) {
          PcdSet32(Pcd, S.Token, static_cast<uint32_t>(S.Value));
        }
        break;
      case PcdDatumType::U64:
        SetPcd64(S.Token, S.Value);
        break;
      case PcdDatumType::Bool:
        if (const PCD_PPI *Pcd = GetPcdService()) {
          PcdSetBool(Pcd, S.Token, static_cast<BOOLEAN>(S.Value != 0));
        }
        break;
      case PcdDatumType::Ptr: {
        // The size is counted now, from the first character to the NUL, which it includes.
        UINTN Size = 1;
        while (S.Text[Size - 1] != 0) {
          ++Size;
        }
        // The service only reads the buffer.
        SetPcdPtr(S.Token, &Size, const_cast<char *>(S.Text));
        break;
      }
    }
  }

  void Run(const PcdStep &Step) {
    for (uint32_t I = 0; I < Step.Count; ++I) {
      Apply(Step.Items[I]);
    }
  }

  bool ServiceMissing() const { return ServiceMissing_; }

 private:
  bool ServiceMissing_ = false;
};

}  // namespace

EFI_STATUS EFIAPI BoardPcdUpdateHook() {
  PcdWriter Writer;
  Writer.Run(ThisBoard.IdentityStep);
  Writer.Run(ThisBoard.SettingsStep);
  Writer.Run(ThisBoard.PlatformIdStep);
  // Every set's own status is ignored; a missing service is the one thing reported.
  return Writer.ServiceMissing() ? EFI_NOT_FOUND : EFI_SUCCESS;
}
