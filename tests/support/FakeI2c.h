#pragma once
// The simulated I2C bus and chips live in platform/simchips (namespace SimChips), where the server
// installs them on a simulated root; tests keep their names through these aliases.
#include "simchips/FakeI2c.h"

namespace TestSupport {
using FakeI2cDevice = SimChips::FakeI2cDevice;
using FakeI2c = SimChips::FakeI2c;
} // namespace TestSupport
