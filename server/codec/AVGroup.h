#pragma once
// The media group of a codec service: AV_GROUP_JPEGXS (0) on parameter row ".1" and
// AV_GROUP_AVC_HEVC (1) on row ".2"; the row is always the group plus one, and an operation's
// group is the first digit of its instance minus one. The enumeration is shared with the
// IPMX senders and receivers, so it lives with the other media enumerations.
#include "common/MediaTypes.h"
