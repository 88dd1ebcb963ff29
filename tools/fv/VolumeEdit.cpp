#include "tools/fv/VolumeEdit.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "FirmwareVolumeReader.h"
#include "GuidText.h"
#include "pei/ImageLoader.h"
#include "tools/fv/FfsWriter.h"

namespace fv {
namespace {

struct FileInVolume {
  FvFileView view;
  std::string uiName;
};

// The reader over the bytes, or a message with the offset and what is wrong.
FirmwareVolumeReader opened(const std::vector<uint8_t> &volume, const char *what) {
  FirmwareVolumeReader r;
  if (r.Open(volume.data(), static_cast<uint32_t>(volume.size())) != EFI_SUCCESS) {
    throw std::runtime_error(fmt::format("{}: at offset {:#x}: {}", what, r.FaultOffset(), FvFaultText(r.Fault())));
  }
  return r;
}

std::string uiNameOf(const FirmwareVolumeReader &r, const FvFileView &f) {
  FvSectionView s{};
  std::string name;
  if (r.FindSection(f, EFI_SECTION_USER_INTERFACE, &s)) {
    for (uint32_t i = 0; i + 1 < s.DataSize && (s.Data[i] != 0 || s.Data[i + 1] != 0); i += 2) {
      name += s.Data[i + 1] == 0 && s.Data[i] >= 0x20 && s.Data[i] < 0x7F ? static_cast<char>(s.Data[i]) : '?';
    }
  }
  return name;
}

std::vector<FileInVolume> filesOf(const FirmwareVolumeReader &r) {
  std::vector<FileInVolume> files;
  FvFileView f{};
  for (bool more = r.FirstFile(&f); more; more = r.NextFile(&f)) {
    files.push_back({f, uiNameOf(r, f)});
  }
  return files;
}

size_t indexOf(const std::vector<FileInVolume> &files, const std::string &key) {
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].uiName == key || GuidToText(files[i].view.Name).Text == key) {
      return i;
    }
  }
  throw std::runtime_error(fmt::format("no file named {} in the volume (a UI name or a file name GUID)", key));
}

std::string typeName(uint8_t type) {
  switch (type) {
    case EFI_FV_FILETYPE_RAW:
      return "RAW";
    case EFI_FV_FILETYPE_FREEFORM:
      return "FREEFORM";
    case EFI_FV_FILETYPE_PEIM:
      return "PEIM";
    case EFI_FV_FILETYPE_FFS_PAD:
      return "PAD";
    default:
      return fmt::format("{:#04x}", type);
  }
}

std::vector<uint8_t> bytesOf(const std::vector<uint8_t> &volume, const FvFileView &f) {
  return {volume.begin() + f.Offset, volume.begin() + f.Offset + f.Size};
}

// The header's bytes, then the files one after another, each at the first 8-aligned offset where
// its data meet their alignment (a pad file before it where that leaves a gap), then erased bytes.
std::vector<uint8_t> laidOut(const std::vector<uint8_t> &original, const FirmwareVolumeReader &r,
                             const std::vector<std::vector<uint8_t>> &files) {
  std::vector<uint8_t> out(original.begin(), original.begin() + r.FirstFileOffset());
  out.resize(r.Length(), r.ErasedByte());
  uint32_t at = r.FirstFileOffset();
  for (const std::vector<uint8_t> &file : files) {
    const uint32_t header = ffs::headerSize(file[offsetof(EFI_FFS_FILE_HEADER, Attributes)]);
    const uint32_t alignment = ffs::dataAlignment(file[offsetof(EFI_FFS_FILE_HEADER, Attributes)]);
    uint32_t place = fv_detail::AlignUp(at, 8);
    if ((place + header) % alignment != 0) {
      uint32_t after = fv_detail::AlignUp(place + ffs::kHeaderSize, 8);
      while ((after + header) % alignment != 0) {
        after += 8;
      }
      if (after + file.size() > r.Length()) {
        throw std::runtime_error(fmt::format("the files no longer fit the volume's {} bytes", r.Length()));
      }
      const std::vector<uint8_t> pad = ffs::padFile(after - place, r.ErasedByte());
      std::copy(pad.begin(), pad.end(), out.begin() + place);
      place = after;
    }
    if (place + file.size() > r.Length()) {
      throw std::runtime_error(fmt::format("the files no longer fit the volume's {} bytes: {} bytes over", r.Length(),
                                           place + file.size() - r.Length()));
    }
    std::copy(file.begin(), file.end(), out.begin() + place);
    at = place + static_cast<uint32_t>(file.size());
  }
  opened(out, "the volume written");
  return out;
}

}  // namespace

std::string listVolume(const std::vector<uint8_t> &volume, bool json) {
  const FirmwareVolumeReader r = opened(volume, "the volume");
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  std::string text = fmt::format("{:>8}  {:>7}  {:<5}  {:>5}  {:<5}  {:<9}  {:<36}  {}\n", "offset", "size", "type",
                                 "align", "state", "checksums", "name GUID", "UI name");
  for (const FileInVolume &f : filesOf(r)) {
    const uint8_t state =
        static_cast<uint8_t>(r.ErasedByte() == 0xFF ? ~volume[f.view.Offset + 23] : volume[f.view.Offset + 23]);
    const uint32_t alignment = ffs::dataAlignment(f.view.Attributes);
    const char *stateName = (state & ffs::kValidState) == ffs::kValidState ? "valid" : "other";
    text +=
        fmt::format("{:#8x}  {:>7}  {:<5}  {:>5}  {:<5}  {:<9}  {}  {}\n", f.view.Offset, f.view.Size,
                    typeName(f.view.Type), alignment, stateName, "verified", GuidToText(f.view.Name).Text, f.uiName);
    all.push_back({{"offset", f.view.Offset},
                   {"size", f.view.Size},
                   {"type", typeName(f.view.Type)},
                   {"alignment", alignment},
                   {"state", stateName},
                   {"checksums", "verified"},
                   {"guid", GuidToText(f.view.Name).Text},
                   {"name", f.uiName}});
  }
  const uint32_t freeBytes = r.Length() - r.FreeSpaceOffset();
  if (json) {
    nlohmann::ordered_json j = {{"length", r.Length()}, {"free", freeBytes}, {"files", all}};
    return j.dump(2) + "\n";
  }
  return text + fmt::format("{} files, {} of {} bytes free\n", all.size(), freeBytes, r.Length());
}

std::vector<uint8_t> extractFile(const std::vector<uint8_t> &volume, const std::string &key) {
  const FirmwareVolumeReader r = opened(volume, "the volume");
  const std::vector<FileInVolume> files = filesOf(r);
  return bytesOf(volume, files[indexOf(files, key)].view);
}

std::vector<uint8_t> replaceFile(const std::vector<uint8_t> &volume, const std::string &key,
                                 const std::vector<uint8_t> &ffs) {
  const FirmwareVolumeReader r = opened(volume, "the volume");
  const std::vector<FileInVolume> files = filesOf(r);
  const size_t which = indexOf(files, key);
  if (ffs.size() < sizeof(EFI_FFS_FILE_HEADER)) {
    throw std::runtime_error(fmt::format("the new file has {} bytes, fewer than an FFS header", ffs.size()));
  }
  const bool large = (ffs[offsetof(EFI_FFS_FILE_HEADER, Attributes)] & FFS_ATTRIB_LARGE_FILE) != 0;
  const uint64_t stated = large && ffs.size() >= 32 ? fv_detail::Read32(&ffs[24]) : fv_detail::Read24(&ffs[20]);
  if (stated != ffs.size()) {
    throw std::runtime_error(fmt::format("the new file's header says {} bytes, the file has {}", stated, ffs.size()));
  }
  std::vector<std::vector<uint8_t>> kept;
  for (size_t i = 0; i < files.size(); ++i) {
    kept.push_back(i == which ? ffs : bytesOf(volume, files[i].view));
  }
  return laidOut(volume, r, kept);
}

std::vector<uint8_t> removeFile(const std::vector<uint8_t> &volume, const std::string &key) {
  const FirmwareVolumeReader r = opened(volume, "the volume");
  const std::vector<FileInVolume> files = filesOf(r);
  const size_t which = indexOf(files, key);
  std::vector<std::vector<uint8_t>> kept;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i != which) {
      kept.push_back(bytesOf(volume, files[i].view));
    }
  }
  return laidOut(volume, r, kept);
}

namespace {

// One HIGHLOW entry of an image of the volume, as the loader's own walk gives it.
struct RelocationSite {
  std::string module;    // the file's UI name
  uint32_t rva;          // what the entry relocates
  uint32_t target;       // the RVA the word there points to
  uint32_t entryOffset;  // of the entry, in the volume
};

// Every HIGHLOW entry of every image of the volume, in file and table order.
std::vector<RelocationSite> relocationSites(const std::vector<uint8_t> &volume) {
  const FirmwareVolumeReader r = opened(volume, "the volume");
  std::vector<RelocationSite> sites;
  for (const FileInVolume &f : filesOf(r)) {
    FvSectionView s{};
    pei::ImageInfo info{};
    pei::ImageError error{};
    if (!r.ImageSection(f.view, &s)) {
      continue;
    }
    if (!pei::ParseImage(s.Data, s.DataSize, &info, &error)) {
      throw std::runtime_error(fmt::format("{}: the image is refused at offset {:#x}: {}", f.uiName,
                                           s.Offset + s.HeaderSize + error.Offset, error.Reason));
    }
    pei::ForEachRelocation(
        s.Data, s.DataSize, info,
        [&](const pei::RelocationEntry &e) -> const char * {
          if (e.Type != pei::RelocHighLow) {
            return nullptr;
          }
          // A word outside every section's raw data is zero-filled when loaded.
          uint32_t at = 0;
          const bool inFile = pei::ImageFileOffset(s.Data, info, e.TargetRva, 4, &at);
          const uint32_t word = inFile ? fv_detail::Read32(s.Data + at) : 0;
          const auto dataAt = static_cast<uint32_t>(s.Data - volume.data());
          sites.push_back({f.uiName, e.TargetRva, word - info.LinkedBase, dataAt + e.Offset});
          return nullptr;
        },
        &error);
  }
  return sites;
}

}  // namespace

std::string listRelocations(const std::vector<uint8_t> &volume) {
  std::string text;
  for (const RelocationSite &s : relocationSites(volume)) {
    text += fmt::format("{} {:#x} {:#x}\n", s.module, s.rva, s.target);
  }
  return text;
}

std::vector<uint8_t> skipRelocation(const std::vector<uint8_t> &volume, const std::string &module, uint32_t rva,
                                    uint32_t *hits) {
  std::vector<uint8_t> out = volume;
  *hits = 0;
  for (const RelocationSite &s : relocationSites(volume)) {
    if (s.module == module && s.rva == rva) {
      out[s.entryOffset + 1] &= 0x0F;  // the entry's type, its top four bits: ABSOLUTE
      ++*hits;
    }
  }
  return out;
}

namespace {

// A regular file of at most FvLargestVolume bytes, read whole.
std::vector<uint8_t> readInput(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw std::runtime_error(fmt::format("{}: not a regular file", path));
  }
  if (static_cast<uintmax_t>(st.st_size) > FvLargestVolume) {
    throw std::runtime_error(
        fmt::format("{}: {} bytes, more than a flash part's {}", path, st.st_size, FvLargestVolume));
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    throw std::runtime_error(fmt::format("{}: cannot read it", path));
  }
  return bytes;
}

// An output never replaces one of the inputs, nor anything but a regular file.
void checkOutput(const std::string &path, const std::vector<std::string> &inputs) {
  namespace fs = std::filesystem;
  std::error_code e;
  for (const std::string &input : inputs) {
    if (fs::equivalent(path, input, e)) {
      throw std::runtime_error(fmt::format("{}: the output would replace an input", path));
    }
  }
  if (fs::exists(path, e) && !fs::is_regular_file(path, e)) {
    throw std::runtime_error(fmt::format("{}: exists and is not a regular file", path));
  }
}

// Written beside the output and renamed when whole.
void writeOutput(const std::string &path, const std::vector<uint8_t> &bytes) {
  namespace fs = std::filesystem;
  std::error_code e;
  const std::string part = path + ".part";
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out || (fs::rename(part, path, e), e)) {
    std::remove(part.c_str());
    throw std::runtime_error(fmt::format("cannot write {}", path));
  }
}

}  // namespace

int runEdit(const EditRequest &q) {
  const std::vector<uint8_t> volume = readInput(q.volume);
  if (q.command == "list") {
    std::fputs(listVolume(volume, q.json).c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout)
               ? 0
               : (std::fputs("fvbuild: cannot write the list\n", stderr), 1);
  }
  if (q.command == "relocations") {
    std::fputs(listRelocations(volume).c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout)
               ? 0
               : (std::fputs("fvbuild: cannot write the list\n", stderr), 1);
  }
  checkOutput(q.out, {q.volume, q.ffs});
  if (q.command == "skip-relocation") {
    uint32_t hits = 0;
    writeOutput(q.out, skipRelocation(volume, q.key, q.rva, &hits));
    std::printf("%u\n", hits);
    return 0;
  }
  const std::vector<uint8_t> written = q.command == "extract"   ? extractFile(volume, q.key)
                                       : q.command == "replace" ? replaceFile(volume, q.key, readInput(q.ffs))
                                                                : removeFile(volume, q.key);
  writeOutput(q.out, written);
  return 0;
}

}  // namespace fv
