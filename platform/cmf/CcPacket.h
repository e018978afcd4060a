#pragma once
// A closed-caption packet handed to an encoder to embed in its stream: the caption bytes
// (CEA-708 cc_data triplets) and the time of the picture they belong to.
#include "cmf/Pcr.h"

#include <cstdint>
#include <vector>

namespace Cmf {

struct CcPacket_t {
    std::vector<uint8_t> data;
    Pcr pts;
};

} // namespace Cmf
