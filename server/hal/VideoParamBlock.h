#pragma once
// The ten-word register image of a video format that the IPMX block, video input and video
// process drivers write at their block bases. Pairs of 16-bit fields share a word, the first
// in bits 15-0 and the second in bits 31-16; the lower field is not masked, so each field
// must fit in 16 bits.
#include "hal/IMemAdapter.h"
#include "ipmx/IpmxCommon.h"

#include <array>
#include <cstdint>

namespace VideoParamBlock {

inline std::array<uint32_t, 10> Pack(const IpmxCommon::VideoTimingInfo_t& t)
{
    return {t.pixelFormat,
            t.scanFlags,
            t.vActive | t.vTotal << 16,
            t.hSyncStart | t.hSyncEnd << 16,
            t.vSyncStart | t.vSyncEnd << 16,
            t.vSyncStart2 | t.vSyncEnd2 << 16,
            t.hBlankStart | t.hBlankEnd << 16,
            t.vBlankStart | t.vBlankEnd << 16,
            t.vBlankStart2 | t.vBlankEnd2 << 16,
            t.hActive | t.hTotal << 16};
}

// Writes the block word 0 to word 9, in one hold of the window's lock.
inline void Write(IMemAdapter& window, uint32_t base, const IpmxCommon::VideoTimingInfo_t& timing)
{
    const auto words = Pack(timing);
    IMemAdapter::ScopedLock lock(window);
    for (uint32_t i = 0; i < words.size(); ++i) {
        window.Write(base + 4 * i, words[i]);
    }
}

} // namespace VideoParamBlock
