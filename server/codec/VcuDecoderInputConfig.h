#pragma once
// Settings of the decoder's stream ring input, as the decoder service fills them from its
// "vcudecodeInputLog..." parameters; plain data, copied whole.
#include <cstdint>

struct VcuDecodeInputConfig_t {
    // Local-timestamp switch value that makes fragments carry the local 90 kHz time.
    static constexpr uint32_t LOCAL_TIMESTAMP_ON = 1;

    uint32_t logFreq = 0;                   // every this many blocks a block line; 0 off
    uint32_t localTimestampEnable = 2;      // 1: the local 90 kHz time at the frame's first block
    uint32_t delayTarget = 0;               // us between RTP and local time at a frame's start; 0 off
    uint32_t delayTolerance = 0;            // us either side of the target
    uint32_t frameDurationMaxTolerance = 0; // us from a frame's first to last block; 0 off
    bool assemble = false;                  // one fragment per unit instead of per block
};
