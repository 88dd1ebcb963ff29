// Compiles against the installed headers only: the HOB image and its reader, the volume layouts.
#include "FirmwareVolumeReader.h"
#include "PiFirmwareVolume.h"
#include "SkuHob.h"
#include "SkuHobReader.h"

int main() {
  return sizeof(SkuHobImage) != 0 ? 0 : 1;
}
