#pragma once
// The register-window interface lives with the bus drivers, below every subsystem; this name
// stays so that existing includes need not change.
#include "mem/IMemAdapter.h"
