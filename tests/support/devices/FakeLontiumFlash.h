#pragma once
// The simulated I2C bus and chips live in platform/simchips (namespace SimChips), where the server
// installs them on a simulated root; tests keep their names through these aliases.
#include "simchips/FakeLontiumFlash.h"

namespace TestSupport {
using FakeLontiumFlash = SimChips::FakeLontiumFlash;
} // namespace TestSupport
