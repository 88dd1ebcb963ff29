// Silverbrookend: empty EarlyHook, short LateHook; the base of SilverbrookendS and SilverbrookendK.
#pragma once

#include "boards/chipset/data/ChipsetData.h"

namespace chipset {

// Describes a board whose late hook applies a single table: four runs of six 0xEA addresses and
// four runs of four 0x07 addresses, 24 + 16 = 40 entries. Secondary is left at its empty default,
// which ThisBoard.cpp turns into a null pointer with count 0; LateHookShort doesn't walk it.
// SilverbrookendK copies this constant, so changes here carry over.
inline constexpr ChipsetData Silverbrookend = {
    .Early = EarlyHookForm::Empty,
    .Late = LateHookForm::Short,
    .Primary = {40,
                {
                    {0xFF0000FF, 0x00739800, {0xEA002488, 0xEA002688, 0xEA000888, 0xEA000A88, 0xEA002088, 0xEA002288}},
                    {0xFF00FFFF, 0x00730000, {0xEA00248C, 0xEA00268C, 0xEA00088C, 0xEA000A8C, 0xEA00208C, 0xEA00228C}},
                    {0xFFFF0000, 0x00005667, {0xEA002490, 0xEA002690, 0xEA000890, 0xEA000A90, 0xEA002090, 0xEA002290}},
                    {0xF0FFFFFF, 0x06000000, {0xEA002550, 0xEA002750, 0xEA000950, 0xEA000B50, 0xEA002150, 0xEA002350}},
                    {0xFF0000FF, 0x00739800, {0x07002088, 0x07002288, 0x07002488, 0x07002688}},
                    {0xFF00FFFF, 0x00730000, {0x0700208C, 0x0700228C, 0x0700248C, 0x0700268C}},
                    {0xFFFF0000, 0x00005667, {0x07002090, 0x07002290, 0x07002490, 0x07002690}},
                    {0xF0FFFFFF, 0x06000000, {0x07002150, 0x07002350, 0x07002550, 0x07002750}},
                }},
};

}  // namespace chipset
