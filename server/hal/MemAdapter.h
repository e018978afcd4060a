#pragma once
// The "/dev/mem" register window lives with the bus drivers, below every subsystem; this name
// stays so that existing includes need not change.
#include "mem/MemAdapter.h"
