#pragma once
// A block of sound: a number of samples per channel, its description and its time stamp, with
// one planar buffer of 32-bit sample words per channel. Copies share the samples (a block is
// filled once by its producer and then only read), so handing a block to several subscribers
// copies nothing. Not locked: the producer fills it before handing it on. A block whose
// description names no channels, or that holds no samples, is empty and not valid.
#include "cmf/Pcr.h"
#include "cmf/SoundInfo.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Cmf {

class Sound {
public:
    // Empty.
    Sound() = default;
    // Zeroed channels of samplesPerChannel words each, as many as the format word names.
    Sound(size_t samplesPerChannel, const SoundInfo_t& info, const Pcr& pts);

    Sound(const Sound&) = default;
    Sound& operator=(const Sound&) = default;
    Sound(Sound&&) = default;
    Sound& operator=(Sound&&) = default;
    virtual ~Sound() = default;

    // One channel's sample words; an empty span for an index at or beyond the channel count.
    std::span<int32_t> GetChannel(size_t index);
    std::span<const int32_t> GetChannel(size_t index) const;
    size_t GetChannelCount() const { return m_ChannelCount; }
    size_t GetSampleCount() const { return m_SampleCount; }
    // Hz; 0 when the block carries no rate.
    uint32_t GetSampleFrequency() const { return m_Info.sampleRate; }
    const SoundInfo_t& GetInfo() const { return m_Info; }
    const Pcr& GetPts() const { return m_Pts; }
    void SetPts(const Pcr& pts) { m_Pts = pts; }
    bool IsValid() const { return m_ChannelCount != 0 && m_SampleCount != 0; }

private:
    SoundInfo_t m_Info;
    Pcr m_Pts;
    size_t m_SampleCount = 0;
    size_t m_ChannelCount = 0;
    std::shared_ptr<std::vector<int32_t>> m_Samples; // channel after channel
};

} // namespace Cmf
