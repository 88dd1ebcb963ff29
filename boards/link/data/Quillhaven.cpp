// Quillhaven, SKU 0x34: two selectors, no optional hook.
#include "boards/link/LinkBoard.h"
#include "boards/link/data/LinkTables.h"

namespace {
using namespace link;

// A single Lane picks the FourLinks overload that repeats it, so all four records differ only in
// socket and port.
constexpr auto ZeroOne = FourLinks({{0x3F, 0x35, 0x35, 0x2B}, 0x02});
CHECK_LINK_TABLE(ZeroOne, 68);
}  // namespace

// With no per-lane table, GetLinkTables returns success with a null PerLane and a size of 0.
constinit const LinkBoard ThisLinkBoard = {
    0x34,
    2,
    LinkTableShape::TwoSelectors,
    {BaseLinks.Records, ZeroOne.Records, Uniform1ELinks.Records, Uniform07Links.Records},
    LINK_SIZE(BaseLinks),
    nullptr,
    0};
constinit const LinkConfigBlock ThisLinkConfigBlock = {
    LinkConfigBlockSignature, 1, &OverrideLinkSettings, nullptr, &GetLinkTables, &GetShortLinkTable};
