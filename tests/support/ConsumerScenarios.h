// The consumer's settings the agreements run beside the defaults: the other three selector pairs
// (the link operations test each selector for zero only, so values other than 1 stand for "not
// zero"), EarlyHook's do-nothing bytes and the SATA bytes that give 01b.
#pragma once

#include "host/Consumer.h"

namespace testing_support {

struct ConsumerScenario {
  const char *name;
  host::ConsumerSettings consumer;
};

inline constexpr ConsumerScenario kConsumerScenarios[] = {
    {"SelectB", {.earlyHookByte = 1, .sataByte = 0, .secondSataByte = 2, .selectB = 0x80}},
    {"SelectA", {.sataByte = 0xFF, .secondSataByte = 0, .selectA = 0xFF}},
    {"SelectAB", {.earlyHookByte = 0x80, .selectA = 2, .selectB = 0x40}},
};

}  // namespace testing_support
