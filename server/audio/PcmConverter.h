#pragma once
// The sample-format conversion of the PCM FIFO paths on libswresample: a block's 32-bit
// integer channels to 32-bit float channels and back, channel by channel through one mono
// converter made for the block and freed after it (no resampling: both sides run at the
// block's rate). Integers map to floats as x / 2^31; floats back are rounded and clipped to
// the integer range. Stateless; any thread.
#include "cmf/Sound.h"

namespace PcmConverter {

enum Direction_e { INT32_TO_FLOAT = 0, FLOAT_TO_INT32 = 1 };

// The converted block: same sample count, description and channels, its time stamp less the
// converter's delay at 90 kHz (none for a fresh converter). An empty block for an invalid
// input; an empty block with setupFailed true when the converter cannot be made (a block
// without a rate, for one).
Cmf::Sound Convert(const Cmf::Sound& input, Direction_e direction, bool& setupFailed);

} // namespace PcmConverter
