// fvbuild's volume commands in the habits of firmware image tools: list a volume file by file,
// extract one FFS file, replace or remove one; list the images' base relocations or skip one. Everything read and
// everything written goes through the validating volume reader; a file is named by its UI name or its name GUID.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fv {

// One line per file: offset, size, type, data alignment, state, checksums, UI name (or JSON).
std::string listVolume(const std::vector<uint8_t> &volume, bool json);

// The whole FFS file (header included) named NAME or GUID.
std::vector<uint8_t> extractFile(const std::vector<uint8_t> &volume, const std::string &key);

// The volume with the named file replaced by the FFS file given, or left out; the files after it
// move up or down as their alignment allows (a pad file fills a gap that a file's alignment leaves),
// the header and the volume's length stay. Throws std::runtime_error naming what is wrong.
std::vector<uint8_t> replaceFile(const std::vector<uint8_t> &volume, const std::string &key,
                                 const std::vector<uint8_t> &ffs);
std::vector<uint8_t> removeFile(const std::vector<uint8_t> &volume, const std::string &key);

// One line per HIGHLOW base relocation of each image of the volume, walked by the loader's own
// walk, in file and table order: "Module 0xRVA 0xTARGET", the RVA the entry relocates and the RVA
// the word there points to.
std::string listRelocations(const std::vector<uint8_t> &volume);

// The volume with each HIGHLOW entry of Module's images that relocates Rva made ABSOLUTE (skipped);
// Hits counts them.
std::vector<uint8_t> skipRelocation(const std::vector<uint8_t> &volume, const std::string &module, uint32_t rva,
                                    uint32_t *hits);

// list, relocations, extract, replace, remove or skip-relocation, from and to files: inputs must be regular files of at
// most 16 MiB; the output is written beside its path and renamed when whole, and never replaces an input.
struct EditRequest {
  std::string command, volume, key, ffs, out;  // key: the file, or skip-relocation's module
  uint32_t rva = 0;                            // skip-relocation's
  bool json = false;
};
int runEdit(const EditRequest &request);

}  // namespace fv
