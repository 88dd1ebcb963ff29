// The PCD update hook: the board's identity, settings and platform identifiers, in that order,
// each set through its own lookup of the PCD service.
#include "boards/settings/ThisBoardData.h"
#include "platform/Pcd.h"

namespace {

template <typename T>
T Load(const uint8_t *At) {
  T Value;
  __builtin_memcpy(&Value, At, sizeof Value);
  return Value;
}

// The bytes of an encoded value by datum type (the steps are built by EncodeStep, so the type byte is
// one of these); a string's count starts at its first character.
constexpr uint8_t EncodedValueSize[] = {1, 2, 4, 8, 1, 1};
static_assert(static_cast<uint8_t>(PcdDatumType::U8) == 0 && static_cast<uint8_t>(PcdDatumType::U16) == 1 &&
              static_cast<uint8_t>(PcdDatumType::U32) == 2 && static_cast<uint8_t>(PcdDatumType::U64) == 3 &&
              static_cast<uint8_t>(PcdDatumType::Bool) == 4 && static_cast<uint8_t>(PcdDatumType::Ptr) == 5);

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

  // One set of an encoded step, through its own lookup of the service; returns where the next one
  // begins.
  const uint8_t *Apply(const uint8_t *At) {
    const UINTN Token = At[0];
    const auto Kind = static_cast<PcdDatumType>(At[1]);
    At += 2;
    // A string's size counts from the first character to the NUL, which it includes.
    UINTN Size = EncodedValueSize[At[-1]];
    if (Kind == PcdDatumType::Ptr) {
      while (At[Size - 1] != 0) {
        ++Size;
      }
    }
    // The service may write another count back for a string (a refused one gets the token's
    // maximum), so the walk goes on by the encoded length, never by that count.
    const uint8_t *Next = At + Size;
    const PCD_PPI *Pcd = GetPcdService();
    if (Pcd == nullptr) {
      return Next;
    }
    // The value's bytes as one load of its width (IA-32 reads unaligned data as it is).
    switch (Kind) {
      case PcdDatumType::Ptr:
        // The service only reads the buffer.
        PcdSetPtr(Pcd, Token, &Size, const_cast<uint8_t *>(At));
        break;
      case PcdDatumType::U8:
        PcdSet8(Pcd, Token, At[0]);
        break;
      case PcdDatumType::U16:
        PcdSet16(Pcd, Token, Load<uint16_t>(At));
        break;
      case PcdDatumType::U32:
        PcdSet32(Pcd, Token, Load<uint32_t>(At));
        break;
      case PcdDatumType::U64:
        PcdSet64(Pcd, Token, Load<uint64_t>(At));
        break;
      default:  // Bool
        PcdSetBool(Pcd, Token, static_cast<BOOLEAN>(At[0] != 0));
        break;
    }
    return Next;
  }

  void Run(const uint8_t *At, uint32_t Count) {
    for (uint32_t I = 0; I < Count; ++I) {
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
  Writer.Run(ThisBoard.IdentityStep.Bytes, ThisBoard.IdentityStep.Count);
  Writer.Run(ThisBoard.SettingsStep.Bytes, ThisBoard.SettingsStep.Count);
  Writer.Run(ThisBoard.PlatformIdStep.Bytes, ThisBoard.PlatformIdStep.Count);
  // Every set's own status is ignored; a missing service is the one thing reported.
  return Writer.ServiceMissing() ? EFI_NOT_FOUND : EFI_SUCCESS;
}
