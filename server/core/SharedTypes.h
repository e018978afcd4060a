#pragma once
// Every shared enumeration and record of the process, for files that want them all. They are
// defined by domain in server/common, which every subsystem may include; a new file includes
// the one it needs from there, and an enumeration that belongs to one class nests in it.
#include "common/AudioTypes.h"
#include "common/MediaTypes.h"
#include "common/NetworkTypes.h"
#include "common/UnitTypes.h"
#include "common/VideoTypes.h"
