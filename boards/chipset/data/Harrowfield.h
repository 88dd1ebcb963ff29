// Harrowfield: rewrite EarlyHook, full LateHook; the base of Quillhaven.
#pragma once

#include "boards/chipset/data/ChipsetData.h"

namespace chipset {

// Holds a board's chipset settings as one compile-time constant, which ThisBoard.cpp lays out as
// the arrays LateHookFull walks, primary first and secondary after it. Each run expands to one
// entry per address in the order written, and an entry replaces just the bits its mask clears:
// 0xFF00FFFF with 0x00730000 puts 0x73 in bits 23:16 and keeps the rest. The leading 60 and 2 are
// stated entry counts, so they have to follow an address added or dropped. Quillhaven copies this
// constant, so an edit here changes that board too.
inline constexpr ChipsetData Harrowfield = {
    .Early = EarlyHookForm::Rewrite,
    .Late = LateHookForm::Full,
    .Primary = {60,
                {
                    {0xFF00FFFF, 0x00730000, {0x0700208C, 0x0700228C, 0x0700248C, 0x0700268C}},
                    {0xFF0000FF, 0x00719800, {0x07002088, 0x07002288, 0x07002488, 0x07002688}},
                    {0xF0FFFFFF, 0x06000000, {0x07002150, 0x07002350, 0x07002550, 0x07002750}},
                    {0xFFF0FFFF, 0x00060000, {0x07002154, 0x07002354, 0x07002554, 0x07002754}},
                    {0xFFFF0000, 0x00005667, {0x07002090, 0x07002290, 0x07002490, 0x07002690}},
                    {0xFFFFFF00, 0x00000041, {0x07002098, 0x07002298, 0x07002498, 0x07002698}},
                    {0xF0FFFFFF, 0x06000000, {0xEA002550, 0xEA002750, 0xEA000950, 0xEA000B50, 0xEA002150, 0xEA002350}},
                    {0xFFF0FFFF, 0x00060000, {0xEA002154, 0xEA002354, 0xEA002554, 0xEA002754, 0xEA000954, 0xEA000B54}},
                    {0xFFFF0000, 0x00005667, {0xEA002090, 0xEA002290, 0xEA002490, 0xEA002690, 0xEA000890, 0xEA000A90}},
                    {0xFF0000FF, 0x00809800, {0xEA002488, 0xEA002688, 0xEA000888, 0xEA000A88, 0xEA002088}},
                    {0xFF0000FF, 0x00739800, {0xEA002288}},
                    {0xFF00FFFF, 0x00800000, {0xEA00248C, 0xEA00268C, 0xEA00088C, 0xEA000A8C}},
                    {0xFF00FFFF, 0x00730000, {0xEA00208C, 0xEA00228C}},
                    {0xFFFFFF00, 0x00000041, {0xEA002498, 0xEA002698, 0xEA000898, 0xEA000A98, 0xEA002098, 0xEA002298}},
                }},
    .Secondary = {2,
                  {
                      {0xFFFFFF7F, 0x00000080, {0xE9002698}},
                      {0xFF000000, 0x003C4C55, {0xE9002690}},
                  }},
};

}  // namespace chipset
