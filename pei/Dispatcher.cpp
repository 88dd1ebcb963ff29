#include "pei/Dispatcher.h"

namespace pei {
namespace {

void Refuse(DispatchRecord &R, uint32_t Offset, const char *Reason) {
  R.State = DispatchState::Refused;
  R.Error = {Offset, Reason};
}

}  // namespace

bool Dispatcher::Open(const uint8_t *Volume, uint32_t Size) {
  Files = 0;
  Dispatched = 0;
  Overflow = false;
  if (Fv.Open(Volume, Size) != EFI_SUCCESS) {
    return false;
  }
  FvFileView File{};
  for (bool More = Fv.FirstFile(&File); More; More = Fv.NextFile(&File)) {
    if (File.Type != EFI_FV_FILETYPE_PEIM) {
      continue;
    }
    if (Files == MaxDispatchFiles) {
      Overflow = true;
      Files = 0;
      return false;
    }
    DispatchRecord &R = Records[Files++];
    R = {};
    R.File = File;
    R.Status = EFI_NOT_FOUND;
    R.Handle = const_cast<uint8_t *>(R.File.Data - R.File.HeaderSize);  // the file's header, as in the PI core
    Fv.UiName(File, R.Name, sizeof R.Name);
    if (!Fv.Depex(File, &R.Depex, &R.DepexSize)) {
      R.Depex = nullptr;
      R.DepexSize = 0;
    }
  }
  return true;
}

uint32_t Dispatcher::Run(Core &TheCore, const DispatchHost &Host) {
  auto Installed = [&](const EFI_GUID &Guid) { return TheCore.IsInstalled(Guid); };
  bool Ended = false;
  for (bool Progress = true; Progress && !Ended;) {
    Progress = false;
    for (uint32_t I = 0; I < Files && !Ended; ++I) {
      DispatchRecord &R = Records[I];
      if (R.State != DispatchState::Pending || !Fv.DepexHolds(R.File, Installed)) {
        continue;
      }
      Progress = true;
      Ended = !Dispatch(TheCore, Host, R);
    }
  }
  if (Ended) {
    for (uint32_t I = 0; I < Files; ++I) {
      if (Records[I].State == DispatchState::Pending) {
        Records[I].State = DispatchState::NotReached;
      }
    }
  }
  return Dispatched;
}

bool Dispatcher::After(const DispatchHost &Host, const DispatchRecord &R) {
  return Host.AfterModule == nullptr || Host.AfterModule(Host.Context, R);
}

// Loads and runs one module; false when the boot ends here (the host ended it during the entry
// point, or after the module).
bool Dispatcher::Dispatch(Core &TheCore, const DispatchHost &Host, DispatchRecord &R) {
  if (!Load(Host, R)) {
    return After(Host, R);
  }
  // The bind routine is the first code of every module: the one writable word it sets is written
  // before the image turns read-only.
  const HOST_CPU *Cpu = Host.CpuTable != nullptr ? Host.CpuTable(Host.Context) : nullptr;
  if (Cpu != nullptr) {
    const auto Bind = reinterpret_cast<HOST_BIND_CPU>(static_cast<uintptr_t>(R.Image.ImageBase + R.Info.CodeRva));
    if (Host.CallBind == nullptr) {
      Bind(Cpu);
    } else if (!Host.CallBind(Host.Context, R, Bind, Cpu)) {
      R.Order = ++Dispatched;
      R.State = DispatchState::Abandoned;
      return false;
    }
  }
  if (Host.Protect != nullptr && !Host.Protect(Host.Context, R)) {
    Refuse(R, R.File.Offset, "the image could not be made read-only");
    return After(Host, R);
  }
  R.Order = ++Dispatched;
  R.State = DispatchState::Ran;
  const auto Entry = reinterpret_cast<EFI_PEIM_ENTRY_POINT>(static_cast<uintptr_t>(R.Image.Entry));
  if (Host.CallEntry != nullptr) {
    if (!Host.CallEntry(Host.Context, R, Entry, TheCore.ServicesRef())) {
      R.State = DispatchState::Abandoned;
      return false;
    }
  } else {
    R.Status = Entry(R.Handle, TheCore.ServicesRef());
  }
  return After(Host, R);
}

bool ValidatePeimImage(const FirmwareVolumeReader &Fv, const FvFileView &File, FvSectionView *Section, ImageInfo *Info,
                       ImageError *Error) {
  if (!Fv.ImageSection(File, Section)) {
    *Error = {File.Offset, "a PEIM without a TE or PE32 section"};
    return false;
  }
  const uint32_t At = Section->Offset + Section->HeaderSize;
  if (!ParseImage(Section->Data, Section->DataSize, Info, Error)) {
    Error->Offset += At;
    return false;
  }
  // RVA 0 falls on a page boundary, so every section keeps the alignment it was linked at and the
  // image's offsets are its link addresses; a TE image's first byte lies FirstRva into that page.
  if (Info->SectionAlignment > ImagePageSize) {
    *Error = {At, "section alignment above a page"};
    return false;
  }
  return true;
}

bool Dispatcher::Load(const DispatchHost &Host, DispatchRecord &R) {
  FvSectionView Section{};
  if (Host.AllocateImage == nullptr) {
    Refuse(R, R.File.Offset, "no memory left for the image");
    return false;
  }
  if (!ValidatePeimImage(Fv, R.File, &Section, &R.Info, &R.Error)) {
    R.State = DispatchState::Refused;
    return false;
  }
  const uint32_t At = Section.Offset + Section.HeaderSize;
  const uint32_t Skew = R.Info.FirstRva % ImagePageSize;
  const uint32_t Size = LoadedSize(R.Info);
  uint8_t *Page = Host.AllocateImage(Host.Context, R, Skew + Size, ImagePageSize);
  if (Page == nullptr) {
    Refuse(R, R.File.Offset, "no memory left for the image");
    return false;
  }
  uint8_t *Destination = Page + Skew;
  const auto Run = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Destination));
  if (!LoadImage(Section.Data, Section.DataSize, R.Info, Destination, Size, Run, &R.Image, &R.Error)) {
    R.Error.Offset += At;
    R.State = DispatchState::Refused;
    return false;
  }
  return true;
}

const DispatchRecord *Dispatcher::RecordAt(uint32_t Address) const {
  for (uint32_t I = 0; I < Files; ++I) {
    const DispatchRecord &R = Records[I];
    if (R.State != DispatchState::Pending && R.State != DispatchState::NotReached && R.Image.Start != 0 &&
        Address >= R.Image.Start && Address < R.Image.End) {
      return &R;
    }
  }
  return nullptr;
}

}  // namespace pei
