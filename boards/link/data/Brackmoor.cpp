// Brackmoor, SKU 0x00: one selector (SelectB), an optional hook that does nothing.
#include "boards/link/LinkBoard.h"
#include "boards/link/data/LinkTables.h"

namespace {
using namespace link;

// Handed out for SelectB != 0. The position of an entry decides its socket and port, so the third
// one, ending in LaneByte 0x1E, is socket 1 port 0.
constexpr auto SelectBSet = FourLinks({{{0x3F, 0x35, 0x37, 0x2D}, 0x06},
                                       {{0x3F, 0x34, 0x3B, 0x30}, 0x1E},
                                       {{0x3F, 0x36, 0x39, 0x30}, 0x1E},
                                       {{0x3F, 0x33, 0x3A, 0x2E}, 0x06}});
CHECK_LINK_TABLE(SelectBSet, 68);
}  // namespace

// OneSelector yields slot 0 or 1 and ignores SelectA, so the two null slots are not reached. The
// size of BaseLinks also holds for SelectBSet, since both are checked to be 68 bytes.
constinit const LinkBoard ThisLinkBoard = {0x00,
                                           3,
                                           LinkTableShape::OneSelector,
                                           {BaseLinks.Records, SelectBSet.Records, nullptr, nullptr},
                                           LINK_SIZE(BaseLinks),
                                           nullptr,
                                           0};
constinit const LinkConfigBlock ThisLinkConfigBlock = {
    LinkConfigBlockSignature, 1, &OverrideLinkSettings, &OptionalHook, &GetLinkTables, &GetShortLinkTable};
