#pragma once
// The platform's paths are shared by every subsystem and live in server/common; this name
// stays so that existing includes need not change.
#include "common/PlatformConstants.h"
