// Dunmarrow, SKU 0x07: fixed eight-record tables and a per-lane table, an optional hook that does nothing.
#include "boards/link/LinkBoard.h"
#include "boards/link/data/LinkTables.h"

namespace {
using namespace link;

constexpr Lane Every = {{0x3F, 0x35, 0x35, 0x2B}, 0x07};
// Eight entries extend the socket numbers to 0 through 3, two ports each. Byte 2 is 0x0E here,
// which is why FourLinks, with its built-in 0x2E, does not serve.
constexpr auto EightLinks = MakeLinkWideTable<8>(0x0E, {Every, Every, Every, Every, Every, Every, Every, Every});
CHECK_LINK_TABLE(EightLinks, 136);
constexpr auto PerLane = MakePerLaneTable(Every);
// Eight records of 113 bytes each; a change to the record layout stops the build here.
CHECK_LINK_TABLE(PerLane, 904);
}  // namespace

// Fixed leaves Slot at 0 for every selector value, so one link-wide table is enough and the null
// slots stay unused.
constinit const LinkBoard ThisLinkBoard = {0x07,
                                           2,
                                           LinkTableShape::Fixed,
                                           {EightLinks.Records, nullptr, nullptr, nullptr},
                                           LINK_SIZE(EightLinks),
                                           PerLane.Records,
                                           LINK_SIZE(PerLane)};
constinit const LinkConfigBlock ThisLinkConfigBlock = {
    LinkConfigBlockSignature, 1, &OverrideLinkSettings, &OptionalHook, &GetLinkTables, &GetShortLinkTable};
