#pragma once
// The product identity is shared by every subsystem and lives in server/common; this name
// stays so that existing includes need not change.
#include "common/ProductIdentity.h"
