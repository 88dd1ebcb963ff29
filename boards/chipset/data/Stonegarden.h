// Stonegarden: rewrite EarlyHook, short LateHook.
#pragma once

#include "boards/chipset/data/ChipsetData.h"

namespace chipset {

// Supplies a board's hook forms and its one table, six runs of four addresses making the stated
// 24. Mask 0xFFFF00FF with 0x00008000 changes bits 15:8 alone, to 0x80, and the omitted Secondary
// stays empty, which suits the short late hook.
inline constexpr ChipsetData Stonegarden = {
    .Early = EarlyHookForm::Rewrite,
    .Late = LateHookForm::Short,
    .Primary = {24,
                {
                    {0xFFFF00FF, 0x00008000, {0xEA002488, 0xEA002688, 0xEA000888, 0xEA000A88}},
                    {0xFF00FFFF, 0x00690000, {0xEA00248C, 0xEA00268C, 0xEA00088C, 0xEA000A8C}},
                    {0xFFFF0000, 0x00003E55, {0xEA002490, 0xEA002690, 0xEA000890, 0xEA000A90}},
                    {0xFFFF00FF, 0x00008000, {0x07002088, 0x07002288, 0x07002488, 0x07002688}},
                    {0xFF00FFFF, 0x00690000, {0x0700208C, 0x0700228C, 0x0700248C, 0x0700268C}},
                    {0xFFFF0000, 0x00003E55, {0x07002090, 0x07002290, 0x07002490, 0x07002690}},
                }},
};

}  // namespace chipset
