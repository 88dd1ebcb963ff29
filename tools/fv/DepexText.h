// A dependency expression written as text, for the test volumes' extra files: postfix tokens
// separated by spaces, as the DEPEX section holds them (END is added). TRUE, FALSE, AND, OR, NOT; a
// GUID or the name of one of the board layer's PPIs is pushed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Uefi.h"

namespace fv {

// Throws std::runtime_error naming the token that is neither an opcode, a known PPI nor a GUID, or
// what the volume reader would refuse in the expression (an operator without its operands, more
// than one value left, more than 32 values stacked).
std::vector<uint8_t> compileDepex(const std::string &text);

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"; throws when the text is not one.
EFI_GUID parseGuidText(const std::string &text);

}  // namespace fv
