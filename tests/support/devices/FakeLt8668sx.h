#pragma once
// The simulated I2C bus and chips live in platform/simchips (namespace SimChips), where the server
// installs them on a simulated root; tests keep their names through these aliases.
#include "simchips/FakeLt8668sx.h"

namespace TestSupport {
using FakeLt8668sx = SimChips::FakeLt8668sx;
} // namespace TestSupport
