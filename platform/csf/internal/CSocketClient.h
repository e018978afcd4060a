#pragma once
// Former home of the protocol's client side, now public as csf/CSocketClient.h; kept so that
// code written against this name still builds. New code includes the public header.
#include "csf/CSocketClient.h"

namespace CSF::internal {

using CSocketClient = CSF::CSocketClient;

} // namespace CSF::internal
