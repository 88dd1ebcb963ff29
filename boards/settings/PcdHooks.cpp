// The PCD update hook: the board's identity, settings and platform identifiers, in that order,
// each set through its own lookup of the PCD service.
#include "boards/settings/BoardSettings.h"
#include "platform/Pcd.h"

namespace {

template <typename T>
T Load(const uint8_t *At) {
  T Value;
  __builtin_memcpy(&Value, At, sizeof Value);
  return Value;
}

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

  // One set of an encoded step; returns where the next one begins.
  const uint8_t *Apply(const uint8_t *At) {
    const UINTN Token = At[0];
    const auto Kind = static_cast<PcdDatumType>(At[1]);
    At += 2;
    if (Kind == PcdDatumType::Ptr) {
      // The size is counted now, from the first character to the NUL, which it includes.
      UINTN Size = 1;
      while (At[Size - 1] != 0) {
        ++Size;
      }
      // The service only reads the buffer. It may write another count back (a refused string gets
      // the token's maximum), so the walk goes on by the encoded length, never by that count.
      const UINTN Encoded = Size;
      SetPcdPtr(Token, &Size, const_cast<uint8_t *>(At));
      return At + Encoded;
    }
    // The value's bytes as one load of its width (IA-32 reads unaligned data as it is).
    switch (Kind) {
      case PcdDatumType::U8:
        if (const PCD_PPI *Pcd = GetPcdService()) {
          PcdSet8(Pcd, Token, At[0]);
        }
        return At + 1;
      case PcdDatumType::U16:
        SetPcd16(Token, Load<uint16_t>(At));
        return At + 2;
      case PcdDatumType::U32:
        if (const PCD_PPI *Pcd = GetPcdService()) {
          PcdSet32(Pcd, Token, Load<uint32_t>(At));
        }
        return At + 4;
      case PcdDatumType::U64:
        SetPcd64(Token, Load<uint64_t>(At));
        return At + 8;
      default:  // Bool
        if (const PCD_PPI *Pcd = GetPcdService()) {
          PcdSetBool(Pcd, Token, static_cast<BOOLEAN>(At[0] != 0));
        }
        return At + 1;
    }
  }

  void Run(const PcdStep &Step) {
    const uint8_t *At = Step.Bytes;
    for (uint32_t I = 0; I < Step.Count; ++I) {
      At = Apply(At);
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
