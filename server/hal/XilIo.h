#pragma once
// The video kit's register port is declared beside the kit; XilIo.cpp here supplies it.
#include "vendor/XilIo.h"
