#pragma once
// An H.264 encoder behind the framework's encoder interface.
#include "cmf/VideoEncoder.h"

namespace Cmf {

class AvcEncoder : public VideoEncoder {};

} // namespace Cmf
