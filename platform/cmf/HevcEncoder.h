#pragma once
// An H.265 encoder behind the framework's encoder interface.
#include "cmf/VideoEncoder.h"

namespace Cmf {

class HevcEncoder : public VideoEncoder {};

} // namespace Cmf
