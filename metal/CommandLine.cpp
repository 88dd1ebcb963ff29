/*
 * Copies the boot loader's command line into a static buffer, lets the shared word parser fill the
 * options from that copy, then checks the volume window. With flag bit 2 clear there is no line to
 * read: the options stay as the caller set them and the result is true.
 */
#include "metal/CommandLine.h"

#include "fwhost/Line.h"

namespace metal {
namespace {

using fwhost::Options;

constexpr uint32_t MultibootCommandLine = 1u << 2;
constexpr uint32_t MaxCommandLine = 512;

char CommandLine[MaxCommandLine];

// A loaded volume must lie where the runner puts one: nothing else of the boot uses that RAM.
bool VolumeWindowGood(const Options &O) {
  if (O.VolumeAddress == 0 && O.VolumeSize == 0) {
    return true;
  }
  if (O.VolumeAddress != metal_command::VolumeLoadAddress || O.VolumeSize == 0 ||
      O.VolumeSize > metal_command::VolumeLoadCapacity) {
    fwhost::ErrorLine("a loaded volume must lie where the runner puts one and hold 1 byte to 16 MiB", "fv");
    return false;
  }
  return true;
}

}  // namespace

bool ParseOptions(const MultibootInfo *Info, Options *O) {
  if ((Info->Flags & MultibootCommandLine) == 0) {
    return true;
  }
  const char *Source = reinterpret_cast<const char *>(Info->CommandLine);
  uint32_t Length = 0;
  while (Source[Length] != '\0' && Length + 1 < MaxCommandLine) {
    CommandLine[Length] = Source[Length];
    ++Length;
  }
  CommandLine[Length] = '\0';
  const bool Good = fwhost::ParseWords(CommandLine, metal_command::MetalImage, O);
  // The window check stands left of && so it still runs, and reports its own error, after a failed
  // parse.
  return VolumeWindowGood(*O) && Good;
}

}  // namespace metal
