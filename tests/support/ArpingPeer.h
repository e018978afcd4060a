#pragma once
// arping as the independent judge of address resolution, from the unit's side of a namespace
// pair: the small pair the address-resolution tests share (the unit's "v0" at 10.9.0.1/24, the
// peer's "v1" at 10.9.0.2/24, no fixed MACs), and the MAC arping prints for a neighbour.
// Needs what NetnsPair needs (root) and the arping program; called on the test's own thread.
#include "support/NetnsPair.h"

#include <string>

namespace TestSupport {

// The pair's options under the given namespace tag.
NetnsPair::Options_t ArpingPairOptions(const char* tag);
// The MAC in arping's "reply from ... [MAC]" line for one request on "v0", lower-case as our
// MAC type prints it; on failure a text saying what went wrong, which no MAC equals, so that a
// comparison fails showing it.
std::string ArpingMac(const NetnsPair& net, const std::string& address);

} // namespace TestSupport
