#pragma once
// Internal to platform/nmos. The node's subscriber lists: the toolkit's delegate, whose
// Unsubscribe returns only once no call of that subscriber runs any more, so that its owner may
// be destroyed right after; a subscriber that unsubscribes itself from inside its own call does
// not wait for that call. A class of its own so that the configurator's header can declare it.
#include "xp/CDelegate.h"

namespace Nmos::internal {

template <typename... Args>
class WaitingDelegate : public XP::CDelegate<void(const Args&...)> {};

} // namespace Nmos::internal
