// Harrowfield, SKU 0x30: two selectors, no optional hook.
#include "boards/link/LinkBoard.h"
#include "boards/link/data/LinkTables.h"

namespace {
using namespace link;

// For SelectA = 0, SelectB != 0. The four links share their LaneValue and differ in LaneByte
// alone: 0x02 on the first and last, 0x01 on the middle two.
constexpr auto ZeroOne = FourLinks({{{0x3F, 0x35, 0x35, 0x2B}, 0x02},
                                    {{0x3F, 0x35, 0x35, 0x2B}, 0x01},
                                    {{0x3F, 0x35, 0x35, 0x2B}, 0x01},
                                    {{0x3F, 0x35, 0x35, 0x2B}, 0x02}});
CHECK_LINK_TABLE(ZeroOne, 68);
// Port 1 links keep LaneByte 0x1E here, unlike the other boards.
constexpr auto OneOne = FourLinks({{{0x3F, 0x37, 0x37, 0x2F}, 0x07},
                                   {{0x3F, 0x37, 0x37, 0x2F}, 0x1E},
                                   {{0x3F, 0x37, 0x37, 0x2F}, 0x07},
                                   {{0x3F, 0x37, 0x37, 0x2F}, 0x1E}});
CHECK_LINK_TABLE(OneOne, 68);
}  // namespace

// The tables stand in slot order, SelectA weighing 2 and SelectB 1, so ZeroOne is slot 1 and
// Uniform1ELinks slot 2. Swapping them would still compile, as both have the same type and size,
// but would hand out the wrong table.
constinit const LinkBoard ThisLinkBoard = {0x30,
                                           1,
                                           LinkTableShape::TwoSelectors,
                                           {BaseLinks.Records, ZeroOne.Records, Uniform1ELinks.Records, OneOne.Records},
                                           LINK_SIZE(BaseLinks),
                                           nullptr,
                                           0};
// The null takes the place where boards with the optional hook put &OptionalHook.
constinit const LinkConfigBlock ThisLinkConfigBlock = {
    LinkConfigBlockSignature, 1, &OverrideLinkSettings, nullptr, &GetLinkTables, &GetShortLinkTable};
