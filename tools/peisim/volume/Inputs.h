// Reading what the user hands peisim: files of bounded size, read without trusting their kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/files/Files.h"

namespace peisim {

// The largest HOB a file can hold: its length field is 16 bits.
inline constexpr size_t kLargestHobFile = 0xFFFF;
// A budget file holds a line per module.
inline constexpr size_t kLargestBudgetFile = 1 << 20;
// A module binary is a few KiB; one of this size is no module of ours.
inline constexpr size_t kLargestModuleFile = 64 << 20;

// Inputs are read as every tool reads them (tools/files/Files.h).
using files::InputFile;
using files::readInputFile;
using files::unreadableInput;

// A path as a line of a report shows it: relative to the working directory when it lies below it
// (a build tree's paths then read build/fv/BoardConfig.fv wherever the clone is), otherwise as it is.
std::string shownPath(const std::string &path);

// A number as the user writes it: decimal (a leading 0 too), or hex after 0x; nothing for anything
// else or above max.
std::optional<uint64_t> readNumber(const std::string &text, uint64_t max);

// A time limit in seconds: 0 (none), or shortest to longest, fractions allowed; nothing for anything
// else, a value that rounds to 0 included.
inline constexpr double kShortestTimeout = 0.000001;  // the watchdog's timer counts microseconds
inline constexpr double kLongestTimeout = 1000000;
std::optional<double> readSeconds(const std::string &text, double shortest, double longest);

}  // namespace peisim
