// peisim decode FILE.fv and the volume's lines of peisim size.
#include "tools/peisim/volume/VolumeReport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "FirmwareVolumeReader.h"
#include "host/Text.h"
#include "pei/Dispatcher.h"
#include "pei/ImageLoader.h"
#include "tools/fv/DepexWords.h"
#include "tools/peisim/targets/Home.h"
#include "tools/peisim/volume/Inputs.h"
#include "tools/peisim/reports/Output.h"

namespace peisim {
namespace {

// Serves both to find the signature and to decide how much of a file to read for it. The standard
// header puts it at 40, so a file needs at least 44 bytes to be taken for a volume.
constexpr size_t kSignatureOffset = offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature);

// A PUSH names one of the board layer's PPIs by its word, any other PPI by its GUID.
std::string ppiName(const EFI_GUID &guid) {
  // A null word means the board layer has no name for this GUID.
  const char *word = fv::ppiWord(guid);
  return word != nullptr ? word : host::formatGuid(guid);
}

// Copies instead of casting the pointer, because structures in a volume need not lie at an address
// aligned for their type. It does no bounds check: the caller must know that offset plus the size
// of T lies within the bytes.
template <typename T>
T readAt(const uint8_t *bytes, uint32_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

// HIGHLOW entries of the relocation directory, walked as the loader walks them (ParseImage has
// accepted them all).
uint32_t countRelocations(const FvSectionView &section, const pei::ImageInfo &info) {
  uint32_t count = 0;
  pei::ImageError error{};
  // The callback has to return a const char *, so the comma operator counts the entry and then
  // yields null. Comparing the type adds 1 or 0, which leaves entries of other types out of the
  // count.
  pei::ForEachRelocation(
      section.Data, section.DataSize, info,
      [&](const pei::RelocationEntry &e) -> const char * { return count += e.Type == pei::RelocHighLow, nullptr; },
      &error);
  return count;
}

// ParseImage goes first, since the header reads further down do no checks of their own. An image
// that fails comes back with error set and the fields not yet reached at 0, so callers look at
// error before they present the rest.
DecodedImage decodeImage(const FvSectionView &section) {
  DecodedImage d{section.Type == EFI_SECTION_TE ? "TE" : "PE32", 0, 0, 0, 0, 0, 0, 0, ""};
  pei::ImageInfo info{};
  pei::ImageError error{};
  if (!pei::ParseImage(section.Data, section.DataSize, &info, &error)) {
    // The parser counts from the start of the image, while the report counts from the start of the
    // volume. For a section at 0x1000 with a 4-byte header, a fault at 0x10 of the image is shown
    // as 0x1014.
    d.error =
        fmt::format("image at offset {:#x}: {}", section.Offset + section.HeaderSize + error.Offset, error.Reason);
    return d;
  }
  // A TE image begins directly with its header. These fields are read from the raw header because
  // they are not taken from info.
  if (info.Format == pei::ImageFormat::Te) {
    const auto te = readAt<pei::TeImageHeader>(section.Data, 0);
    d.machine = te.Machine;
    d.strippedSize = te.StrippedSize;
    d.baseOfCode = te.BaseOfCode;
  } else {
    // NewHeaderOffset leads to the 4-byte PE signature, the COFF header follows it, and the
    // optional header comes after that. With an offset of 0x80 the COFF header is at 0x84 and,
    // being 20 bytes long, is followed by the optional header at 0x98.
    const uint32_t coffAt = readAt<pei::DosHeader>(section.Data, 0).NewHeaderOffset + 4;
    const auto coff = readAt<pei::CoffFileHeader>(section.Data, coffAt);
    d.machine = coff.Machine;
    d.baseOfCode = readAt<pei::Pe32OptionalHeader>(section.Data, coffAt + sizeof coff).BaseOfCode;
  }
  // ParseImage has accepted the image, but one that needs more than page alignment cannot be
  // placed as the dispatcher places them. It is reported as an error like a malformed one, which
  // later makes bootRefusal name the module.
  if (info.SectionAlignment > pei::ImagePageSize) {  // the dispatcher places images page by page
    d.error = fmt::format("image at offset {:#x}: section alignment above a page", section.Offset + section.HeaderSize);
    return d;
  }
  d.sections = info.NumberOfSections;
  d.entryPoint = info.EntryRva;
  d.imageBase = info.LinkedBase;
  d.relocations = countRelocations(section, info);
  return d;
}

DecodedFile decodeFile(const FirmwareVolumeReader &reader, const FvFileView &file) {
  DecodedFile d{file.Offset, file.Size, file.Name, "", file.Type, std::nullopt, std::nullopt, {}};
  char name[256];
  reader.UiName(file, name, sizeof name);
  d.uiName = name;
  const uint8_t *depex = nullptr;
  uint32_t depexSize = 0;
  // depex stays unset when the file has no dependency expression, which the reports show
  // differently from an expression that is there.
  if (reader.Depex(file, &depex, &depexSize)) {
    d.depex = depexText(depex, depexSize);
  }
  FvSectionView section{};
  for (bool more = reader.FirstSection(file, &section); more; more = reader.NextSection(file, &section)) {
    d.sections.push_back({section.Offset, section.Size, section.Type});
    // Only the first TE or PE32 section is decoded as the file's image; later ones still appear in
    // the section list.
    if ((section.Type == EFI_SECTION_TE || section.Type == EFI_SECTION_PE32) && !d.image) {
      d.image = decodeImage(section);
    }
  }
  return d;
}

// Why a boot refuses a volume the reader accepts: more PEIMs than the dispatcher takes, or a PEIM
// whose image the loader refuses; empty when it would dispatch it.
std::string bootRefusal(const std::vector<uint8_t> &bytes, const DecodedVolume &v) {
  // The dispatcher is opened only to learn whether it runs out of room for files; another failure
  // of Open is not reported from here. The images were already judged by decodeFile, so v.files
  // must be filled before this is called.
  auto dispatcher = std::make_unique<pei::Dispatcher>();
  if (!dispatcher->Open(bytes.data(), static_cast<uint32_t>(bytes.size())) && dispatcher->TooManyFiles()) {
    return fmt::format("more than {} PEIM files (a boot dispatches at most {})", pei::MaxDispatchFiles,
                       pei::MaxDispatchFiles);
  }
  for (const DecodedFile &f : v.files) {
    // Only a PEIM's image can cause a refusal. A bad image in another type of file is still shown
    // with its error, but the volume counts as bootable. The first PEIM that fails is the one
    // named.
    if (f.type == EFI_FV_FILETYPE_PEIM && f.image && !f.image->error.empty()) {
      return fmt::format("module {}: {}", f.uiName.empty() ? host::formatGuid(f.name) : f.uiName, f.image->error);
    }
  }
  return "";
}

}  // namespace

bool looksLikeVolume(const std::vector<uint8_t> &bytes) {
  // The size test has to come first, as the comparison reads 4 bytes at the offset.
  return bytes.size() >= kSignatureOffset + 4 && std::memcmp(bytes.data() + kSignatureOffset, "_FVH", 4) == 0;
}

// Looks at the first bytes to tell a volume from a HOB, because each has its own size limit and
// its own wording in errors. The chosen kind is only a guess from the signature; callers check the
// full bytes again.
InputFile readDecodeInput(const std::string &path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
      !std::filesystem::is_directory(status)) {
    return {std::nullopt, "not a regular file"};  // a FIFO would block the open, a device never end
  }
  // Starts as zeros, which do not match the signature, so a directory or a missing path goes on to
  // the HOB read and gets its error from there.
  std::vector<uint8_t> head(kSignatureOffset + 4);
  if (std::filesystem::is_regular_file(status)) {
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char *>(head.data()), static_cast<std::streamsize>(head.size()));
    // Cut to what was really read, so that a file shorter than the header fails the size test in
    // looksLikeVolume.
    head.resize(static_cast<size_t>(file.gcount()));
  }
  return looksLikeVolume(head) ? readInputFile(path, kLargestVolumeFile, "firmware volume")
                               : readInputFile(path, kLargestHobFile, "HOB");
}

// Runs the postfix opcodes over a stack of texts instead of truth values, giving an infix
// expression. PUSH A, PUSH B, AND, PUSH C, NOT, OR builds (A AND B), then NOT C, then ((A AND B)
// OR NOT C), and the last step drops the outer brackets. Each PUSH must be followed by its whole
// GUID within size.
std::string depexText(const uint8_t *depex, uint32_t size) {
  std::vector<std::string> stack;  // each value with whether it needs brackets inside another
  for (uint32_t at = 0; at < size;) {
    const uint8_t op = depex[at];
    if (op == EFI_DEP_PUSH) {
      stack.push_back(ppiName(readAt<EFI_GUID>(depex, at + 1)));
      // One opcode byte and the 16 bytes of the GUID.
      at += 17;
      continue;
    }
    ++at;
    if (op == EFI_DEP_TRUE || op == EFI_DEP_FALSE) {
      stack.push_back(fv::depexOpcodeWord(op));
    } else if (op == EFI_DEP_NOT && !stack.empty()) {
      // Needs no brackets of its own: an AND or OR text below it already carries them, so the
      // result reads NOT (A AND B).
      stack.back() = std::string(fv::depexOpcodeWord(op)) + " " + stack.back();
    } else if ((op == EFI_DEP_AND || op == EFI_DEP_OR) && stack.size() >= 2) {
      // The value pushed last is the right operand, so it is taken off first to keep the order of
      // the expression. An operator that finds too few values matches no branch and is passed over
      // as a single byte.
      std::string right = stack.back();
      stack.pop_back();
      stack.back() = fmt::format("({} {} {})", stack.back(), fv::depexOpcodeWord(op), right);
    } else if (op == EFI_DEP_END) {
      break;
    }
  }
  std::string text = stack.empty() ? "" : stack.back();
  // Only an AND or OR result starts with a bracket, since a NOT text starts with its word. The
  // first and last brackets therefore belong together and can go without changing the meaning.
  return text.size() > 2 && text.front() == '(' && text.back() == ')' ? text.substr(1, text.size() - 2) : text;
}

std::string sectionTypeName(uint8_t type) {
  switch (type) {
    case EFI_SECTION_COMPRESSION:
      return "COMPRESSION";
    case EFI_SECTION_GUID_DEFINED:
      return "GUID_DEFINED";
    case EFI_SECTION_DISPOSABLE:
      return "DISPOSABLE";
    case EFI_SECTION_PE32:
      return "PE32";
    case EFI_SECTION_PIC:
      return "PIC";
    case EFI_SECTION_TE:
      return "TE";
    case EFI_SECTION_DXE_DEPEX:
      return "DXE_DEPEX";
    case EFI_SECTION_VERSION:
      return "VERSION";
    case EFI_SECTION_USER_INTERFACE:
      return "USER_INTERFACE";
    case EFI_SECTION_COMPATIBILITY16:
      return "COMPATIBILITY16";
    case EFI_SECTION_FIRMWARE_VOLUME_IMAGE:
      return "FIRMWARE_VOLUME_IMAGE";
    case EFI_SECTION_FREEFORM_SUBTYPE_GUID:
      return "FREEFORM_SUBTYPE_GUID";
    case EFI_SECTION_RAW:
      return "RAW";
    case EFI_SECTION_PEI_DEPEX:
      return "PEI_DEPEX";
    case EFI_SECTION_MM_DEPEX:
      return "MM_DEPEX";
  }
  // The width of 4 includes the 0x, so a type without a name always shows two hex digits.
  return fmt::format("{:#04x}", type);
}

std::string fileTypeName(uint8_t type) {
  switch (type) {
    case EFI_FV_FILETYPE_RAW:
      return "RAW";
    case EFI_FV_FILETYPE_FREEFORM:
      return "FREEFORM";
    case EFI_FV_FILETYPE_PEI_CORE:
      return "PEI_CORE";
    case EFI_FV_FILETYPE_PEIM:
      return "PEIM";
    case EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER:
      return "COMBINED_PEIM_DRIVER";
    case EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE:
      return "FIRMWARE_VOLUME_IMAGE";
    case EFI_FV_FILETYPE_FFS_PAD:
      return "FFS_PAD";
  }
  // A type outside the list is no error here; file type 7, for instance, reads 0x07.
  return fmt::format("{:#04x}", type);
}

DecodedVolume decodeVolume(const std::vector<uint8_t> &bytes) {
  DecodedVolume v;
  // The reader takes a 32-bit size, and a larger one would be cut off by the cast below.
  if (bytes.size() > UINT32_MAX) {
    v.error = "larger than 4 GiB";
    return v;
  }
  FirmwareVolumeReader reader;
  if (reader.Open(bytes.data(), static_cast<uint32_t>(bytes.size())) != EFI_SUCCESS) {
    v.error = fmt::format("at offset {:#x}: {}", reader.FaultOffset(), FvFaultText(reader.Fault()));
    return v;
  }
  // Says that the reader accepted the volume's structure. A refusal found at the end does not
  // clear it, so a volume that would not boot can still be listed in full.
  v.ok = true;
  const EFI_FIRMWARE_VOLUME_HEADER &h = reader.Header();
  v.length = reader.Length();
  v.headerLength = h.HeaderLength;
  v.attributes = h.Attributes;
  v.freeSpace = reader.FreeSpaceOffset();
  // Any GUID other than the FFS3 one is shown as FFS2.
  v.fileSystem = GuidEqual(h.FileSystemGuid, EfiFirmwareFileSystem3Guid) ? "FFS3" : "FFS2";
  if (reader.HasName()) {
    v.name = reader.Name();
  }
  // The block map follows the header; Open checked that it ends in {0, 0} inside HeaderLength.
  for (uint32_t at = sizeof h;; at += sizeof(EFI_FV_BLOCK_MAP_ENTRY)) {
    const auto entry = readAt<EFI_FV_BLOCK_MAP_ENTRY>(bytes.data(), at);
    if (entry.NumBlocks == 0 && entry.Length == 0) {
      break;
    }
    // Each pair is a run of equal blocks: 16 blocks of 4096 bytes cover 64 KiB and later print as
    // 16 x 4096.
    v.blockMap.emplace_back(entry.NumBlocks, entry.Length);
  }
  FvFileView file{};
  for (bool more = reader.FirstFile(&file); more; more = reader.NextFile(&file)) {
    v.files.push_back(decodeFile(reader, file));
  }
  // Has to come last, as it looks through the decoded files for images with errors.
  v.refusal = bootRefusal(bytes, v);
  return v;
}

std::string volumeText(const DecodedVolume &v, const std::string &indent) {
  std::string blocks;
  for (const auto &[count, length] : v.blockMap) {
    blocks += fmt::format("{}{} x {}", blocks.empty() ? "" : ", ", count, length);
  }
  std::string out =
      fmt::format("{}firmware volume {}, {}, {} bytes, attributes {:#010x}\n", indent,
                  v.name ? host::formatGuid(*v.name) : "without a name", v.fileSystem, v.length, v.attributes);
  out += fmt::format("{}block map: {}; header {} bytes; {} files; free space from {:#x}\n", indent, blocks,
                     v.headerLength, v.files.size(), v.freeSpace);
  for (const DecodedFile &f : v.files) {
    out +=
        fmt::format("{}file {} {} at {:#x}: {}, {} bytes\n", indent, host::formatGuid(f.name),
                    f.uiName.empty() ? "(no name)" : host::printable(f.uiName), f.offset, fileTypeName(f.type), f.size);
    // No expression at all differs from one that is always true: the first prints the note, the
    // second its opcode word.
    out += fmt::format("{}  DEPEX: {}\n", indent, f.depex ? *f.depex : "none (dispatched at once)");
    // A file can have no image, a good one or a refused one. The first prints nothing, the last
    // only its error, because its numbers may be incomplete.
    if (f.image && f.image->error.empty()) {
      const DecodedImage &i = *f.image;
      const std::string stripped = i.format == "TE" ? fmt::format(", StrippedSize {:#x}", i.strippedSize) : "";
      out += fmt::format(
          "{}  {} image: machine {:#06x}, {} sections{}, entry point {:#x}, base of code {:#x}, image base {:#x}, "
          "{} relocations\n",
          indent, i.format, i.machine, i.sections, stripped, i.entryPoint, i.baseOfCode, i.imageBase, i.relocations);
    } else if (f.image) {
      out += fmt::format("{}  {} image: {}\n", indent, f.image->format, f.image->error);
    }
    for (const DecodedSection &s : f.sections) {
      out += fmt::format("{}  section {} at {:#x}: {} bytes\n", indent, sectionTypeName(s.type), s.offset, s.size);
    }
  }
  return out;
}

Json volumeJson(const DecodedVolume &v) {
  // A damaged volume has nothing else to show, so its object holds only these two keys.
  if (!v.ok) {
    return Json{{"valid", false}, {"error", v.error}};
  }
  // Merged into the result at the end, so the error key appears only for a refused volume. Such a
  // volume has valid set to false like a damaged one, but keeps its full description.
  Json refused = v.refusal.empty() ? Json::object() : Json{{"error", "a boot refuses it: " + v.refusal}};
  Json blocks = Json::array();
  for (const auto &[count, length] : v.blockMap) {
    blocks.push_back({{"count", count}, {"length", length}});
  }
  Json files = Json::array();
  for (const DecodedFile &f : v.files) {
    Json sections = Json::array();
    for (const DecodedSection &s : f.sections) {
      sections.push_back({{"type", sectionTypeName(s.type)}, {"offset", s.offset}, {"size", s.size}});
    }
    Json image = nullptr;
    if (f.image) {
      const DecodedImage &i = *f.image;
      // Unlike the text report, this gives the numbers even when error is set, and they may then
      // be 0. strippedSize is null for PE32, whose headers have no such field.
      image = {{"format", i.format},
               {"machine", i.machine},
               {"sections", i.sections},
               {"strippedSize", i.format == "TE" ? Json(i.strippedSize) : Json(nullptr)},
               {"entryPoint", i.entryPoint},
               {"baseOfCode", i.baseOfCode},
               {"imageBase", i.imageBase},
               {"relocations", i.relocations},
               {"error", i.error.empty() ? Json(nullptr) : Json(i.error)}};
    }
    files.push_back({{"name", host::formatGuid(f.name)},
                     {"uiName", f.uiName.empty() ? Json(nullptr) : Json(f.uiName)},
                     {"type", fileTypeName(f.type)},
                     {"offset", f.offset},
                     {"size", f.size},
                     {"depex", f.depex ? Json(*f.depex) : Json(nullptr)},
                     {"image", image},
                     {"sections", sections}});
  }
  Json j{{"valid", v.refusal.empty()},
         {"kind", "volume"},
         {"name", v.name ? Json(host::formatGuid(*v.name)) : Json(nullptr)},
         {"fileSystem", v.fileSystem},
         {"length", v.length},
         {"attributes", v.attributes},
         {"headerLength", v.headerLength},
         {"blockMap", blocks},
         {"freeSpace", v.freeSpace},
         {"files", files}};
  j.update(refused);
  return j;
}

// Problems are printed as messages at once, while the description is added to files or text for
// the caller to output. In JSON a damaged volume still gets an entry with its error; in text it
// leaves only the message. The return value is 0 for a volume a boot would take, otherwise 1.
int decodeVolumeFile(const std::string &name, const std::vector<uint8_t> &bytes, bool json, Json &files,
                     std::string &text) {
  DecodedVolume v = decodeVolume(bytes);
  if (!v.ok) {
    printMessage(fmt::format("{}: damaged firmware volume: {}", name, v.error));
  } else if (!v.refusal.empty()) {
    printMessage(fmt::format("{}: a boot refuses this firmware volume: {}", name, host::printable(v.refusal)));
  }
  if (json) {
    Json j = Json{{"file", name}};
    j.update(volumeJson(v));
    files.push_back(j);
  } else if (v.ok) {
    text += fmt::format("\n{}:\n{}", name, volumeText(v, "  "));
  }
  return v.ok && v.refusal.empty() ? 0 : 1;
}

// Stops at the first failure with error set and the file list empty. A volume that a boot would
// refuse is measured all the same, since its sizes are known.
VolumeBytes measureVolumeFile(const std::string &path) {
  VolumeBytes out;
  out.path = path;
  InputFile in = readDecodeInput(path);
  if (!in.bytes) {
    out.error = fmt::format("{}: {}", path, in.error);
    return out;
  }
  // readDecodeInput also lets through files that are no volume, as possible HOBs, so the signature
  // is checked again on the full bytes.
  if (!looksLikeVolume(*in.bytes)) {
    out.error = fmt::format("{}: not a firmware volume (no \"_FVH\" at offset {})", path, kSignatureOffset);
    return out;
  }
  DecodedVolume v = decodeVolume(*in.bytes);
  if (!v.ok) {
    out.error = fmt::format("{}: damaged firmware volume: {}", path, v.error);
    return out;
  }
  out.length = v.length;
  // The free space runs from this offset to the end, so the offset is also the count of bytes in
  // use, the volume header included.
  out.used = v.freeSpace;
  for (const DecodedFile &f : v.files) {
    // The GUID stands in for a missing name. The size command uses this text both to find the
    // module's ELF file and to match the budget's lines.
    out.files.emplace_back(f.uiName.empty() ? host::formatGuid(f.name) : f.uiName, f.size);
  }
  return out;
}

std::string volumeBesideExecutable() {
  return (std::filesystem::path(peisimHome()) / "fv" / "BoardConfig.fv").string();
}

std::string volumeBytesText(const VolumeBytes &v) {
  if (!v.error.empty()) {
    return fmt::format("volume: {}\n", v.error);
  }
  // Four is the width of the heading \"file\"; as in the module table, the printable form of each
  // name is measured.
  size_t width = 4;
  for (const auto &[name, bytes] : v.files) {
    width = std::max(width, host::printable(name).size());
  }
  std::string out = fmt::format("\n{:<{}}  {:>7}\n", "file", width, "bytes");
  for (const auto &[name, bytes] : v.files) {
    out += fmt::format("{:<{}}  {:>7}\n", host::printable(name), width, bytes);
  }
  // With a length of 65536 and 40960 bytes used, the line ends in 24576 free.
  out += fmt::format("volume {}: {} bytes, {} of them used by {} files, {} free\n", shownPath(v.path), v.length, v.used,
                     v.files.size(), v.length - v.used);
  return out;
}

// Has the same keys whether or not the volume could be read, so a consumer tests error for null.
// Path and names go in as they are, without the shortening and printable step of the text form.
Json volumeBytesJson(const VolumeBytes &v) {
  Json files = Json::array();
  for (const auto &[name, bytes] : v.files) {
    files.push_back({{"name", name}, {"bytes", bytes}});
  }
  return Json{{"path", v.path},
              {"bytes", v.length},
              {"used", v.used},
              {"files", files},
              {"error", v.error.empty() ? Json(nullptr) : Json(v.error)}};
}

}  // namespace peisim
