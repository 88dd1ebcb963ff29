#include "metal/Volume.h"

namespace metal {
namespace {

const VolumeEntry Volume[] = {
    {"SkuConfigStore", false},
    {"DefaultBoardSettings", true},
    {"BrackmoorBoardSettings", true},
    {"DunmarrowBoardSettings", true},
    {"HarrowfieldBoardSettings", true},
    {"StonegardenBoardSettings", true},
    {"SilverbrookendSBoardSettings", true},
    {"QuillhavenBoardSettings", true},
    {"SilverbrookendKBoardSettings", true},
    {"SilverbrookendBoardSettings", true},
    {"HarrowfieldChipsetHooks", true},
    {"StonegardenChipsetHooks", true},
    {"SilverbrookendSChipsetHooks", true},
    {"QuillhavenChipsetHooks", true},
    {"SilverbrookendKChipsetHooks", true},
    {"SilverbrookendChipsetHooks", true},
    {"BrackmoorLinkTables", true},
    {"DunmarrowLinkTables", true},
    {"HarrowfieldLinkTables", true},
    {"StonegardenLinkTables", true},
    {"SilverbrookendSLinkTables", true},
    {"QuillhavenLinkTables", true},
    {"SilverbrookendKLinkTables", true},
    {"SilverbrookendLinkTables", true},
    {"SkuSelector", false},
};

}  // namespace

uint32_t VolumeSize() {
  return sizeof Volume / sizeof Volume[0];
}

const VolumeEntry &VolumeAt(uint32_t Index) {
  return Volume[Index];
}

}  // namespace metal
