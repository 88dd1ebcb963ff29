// The boards of boards/BoardList.def as constant data, and the built-in firmware volume that follows
// from them. Freestanding: no standard library, usable by the modules, the host platform, peisim and
// a bare-metal image alike.
#pragma once

#include <stdint.h>

// The module families a board can have (the Families column).
enum BoardFamily : uint32_t {
  HasSettings = 1u << 0,  // <Name>BoardSettings
  HasChipset = 1u << 1,   // <Name>ChipsetHooks
  HasLink = 1u << 2,      // <Name>LinkTables
};

// The SKU id of the default SKU's line (DefaultSkuId).
inline constexpr uint32_t BoardListDefaultSkuId = 0xA55AA55A;

struct BoardListEntry {
  const char *Name;
  uint32_t SkuId;  // the board type; BoardListDefaultSkuId on the default SKU's line
  const char *Model;
  const char *BoardName;   // PCD token 1 without its trailing spaces
  const char *PlatformId;  // PCD token 46
  const char *OemTableId;  // PCD token 75's characters
  uint32_t Families;       // BoardFamily bits
  // The module of each family, or null where the board has none.
  const char *SettingsModule;
  const char *ChipsetModule;
  const char *LinkModule;
};

// Boards by name, numbered in list order: BoardId::Harrowfield.
enum class BoardId : uint8_t {
#define BOARD(Name, SkuId, Model, BoardName, PlatformId, OemTableId, Families) Name,
#include "boards/BoardList.def"
#undef BOARD
};

inline constexpr BoardListEntry BoardList[] = {
#define BOARD(Name, SkuId, Model, BoardName, PlatformId, OemTableId, Families) \
  {#Name,                                                                      \
   SkuId,                                                                      \
   Model,                                                                      \
   BoardName,                                                                  \
   PlatformId,                                                                 \
   OemTableId,                                                                 \
   Families,                                                                   \
   ((Families)&HasSettings) != 0 ? #Name "BoardSettings" : nullptr,            \
   ((Families)&HasChipset) != 0 ? #Name "ChipsetHooks" : nullptr,              \
   ((Families)&HasLink) != 0 ? #Name "LinkTables" : nullptr},
#include "boards/BoardList.def"
#undef BOARD
};

inline constexpr uint32_t BoardListCount = sizeof(BoardList) / sizeof(BoardList[0]);

constexpr const BoardListEntry &BoardOf(BoardId Id) {
  return BoardList[static_cast<uint32_t>(Id)];
}

constexpr bool IsDefaultSku(const BoardListEntry &Entry) {
  return Entry.SkuId == BoardListDefaultSkuId;
}

// The board's module of one family, or null.
constexpr const char *BoardModule(const BoardListEntry &Entry, BoardFamily Family) {
  switch (Family) {
    case HasSettings:
      return Entry.SettingsModule;
    case HasChipset:
      return Entry.ChipsetModule;
    case HasLink:
      return Entry.LinkModule;
  }
  return nullptr;
}

// The built-in firmware volume: the store, every line's settings module, every line's chipset
// module, every line's link module, then the selector. Every module but the store needs the store's
// PPI before it may run; the selector waits for the platform information as well.
inline constexpr const char *FirmwareVolumeStore = "SkuConfigStore";
inline constexpr const char *FirmwareVolumeSelector = "SkuSelector";
inline constexpr BoardFamily FirmwareVolumeFamilies[] = {HasSettings, HasChipset, HasLink};

constexpr uint32_t FirmwareVolumeCount() {
  uint32_t Count = 2;
  for (BoardFamily Family : FirmwareVolumeFamilies) {
    for (const BoardListEntry &Entry : BoardList) {
      Count += BoardModule(Entry, Family) != nullptr ? 1 : 0;
    }
  }
  return Count;
}

// The module at a position of the volume (0: the store), or null past its end.
constexpr const char *FirmwareVolumeModule(uint32_t Position) {
  if (Position == 0) {
    return FirmwareVolumeStore;
  }
  uint32_t Next = 1;
  for (BoardFamily Family : FirmwareVolumeFamilies) {
    for (const BoardListEntry &Entry : BoardList) {
      if (const char *Module = BoardModule(Entry, Family)) {
        if (Next++ == Position) {
          return Module;
        }
      }
    }
  }
  return Next == Position ? FirmwareVolumeSelector : nullptr;
}
