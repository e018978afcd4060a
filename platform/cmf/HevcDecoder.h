#pragma once
// An H.265 decoder behind the framework's decoder interface.
#include "cmf/VideoDecoder.h"

namespace Cmf {

class HevcDecoder : public VideoDecoder {};

} // namespace Cmf
