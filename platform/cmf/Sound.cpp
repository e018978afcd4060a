/*
 * Allocates a block's planar sample buffer and slices one channel out of it at a time. The buffer
 * of channelCount × samplesPerChannel words exists only when both counts are non-zero. Channel k
 * starts at word k × samplesPerChannel, so with 480 samples channel 1 begins at word 480.
 */
#include "cmf/Sound.h"

namespace Cmf {

Sound::Sound(size_t samplesPerChannel, const SoundInfo_t& info, const Pcr& pts)
    : m_Info(info), m_Pts(pts), m_SampleCount(samplesPerChannel), m_ChannelCount(GetSoundChannelCount(info.format))
{
    if (m_ChannelCount != 0 && m_SampleCount != 0) {
        m_Samples = std::make_shared<std::vector<int32_t>>(m_ChannelCount * m_SampleCount);
    }
}

std::span<int32_t> Sound::GetChannel(size_t index)
{
    // Also covers blocks whose buffer was never allocated.
    if (!m_Samples || index >= m_ChannelCount) {
        return {};
    }
    return {m_Samples->data() + index * m_SampleCount, m_SampleCount};
}

std::span<const int32_t> Sound::GetChannel(size_t index) const
{
    if (!m_Samples || index >= m_ChannelCount) {
        return {};
    }
    return {m_Samples->data() + index * m_SampleCount, m_SampleCount};
}

} // namespace Cmf
