#pragma once
// An H.264 decoder behind the framework's decoder interface.
#include "cmf/VideoDecoder.h"

namespace Cmf {

class AvcDecoder : public VideoDecoder {};

} // namespace Cmf
