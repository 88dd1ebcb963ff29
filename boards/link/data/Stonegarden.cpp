// Stonegarden, SKU 0x32: two selectors, no optional hook.
#include "boards/link/LinkBoard.h"
#include "boards/link/data/LinkTables.h"

namespace {
using namespace link;

// For SelectA = 0, SelectB != 0. The last link, socket 1 port 1, has LaneByte 0x1E where the other
// three have 0x06.
constexpr auto ZeroOne = FourLinks({{{0x3F, 0x35, 0x35, 0x2B}, 0x06},
                                    {{0x3F, 0x35, 0x37, 0x2D}, 0x06},
                                    {{0x3F, 0x33, 0x39, 0x2D}, 0x06},
                                    {{0x3F, 0x33, 0x38, 0x2C}, 0x1E}});
CHECK_LINK_TABLE(ZeroOne, 68);
}  // namespace

// The slots follow SelectA * 2 + SelectB, each selector taken as 0 or 1; both selectors nonzero
// gives slot 3, Uniform07Links.
constinit const LinkBoard ThisLinkBoard = {
    0x32,
    3,
    LinkTableShape::TwoSelectors,
    {BaseLinks.Records, ZeroOne.Records, Uniform1ELinks.Records, Uniform07Links.Records},
    LINK_SIZE(BaseLinks),
    nullptr,
    0};
constinit const LinkConfigBlock ThisLinkConfigBlock = {
    LinkConfigBlockSignature, 1, &OverrideLinkSettings, nullptr, &GetLinkTables, &GetShortLinkTable};
