#include "cmf/SoundGenerator.h"

#include "cmf/Sound.h"

#include <cmath>
#include <numbers>

namespace Cmf {
namespace {

constexpr uint64_t PTS_HZ = 90000;
// -20 dBFS of a full-scale 32-bit word.
constexpr double AMPLITUDE = 0.1 * 2147483647.0;

} // namespace

void SoundGenerator::SetBasePts(uint64_t base)
{
    m_BasePts = base;
    m_Position = 0;
}

void SoundGenerator::GenerateSound(Sound& sound)
{
    const uint32_t rate = sound.GetSampleFrequency();
    if (rate == 0 || !sound.IsValid()) {
        return;
    }
    sound.SetPts(Pcr(m_BasePts + m_Position * PTS_HZ / rate));
    const size_t count = sound.GetSampleCount();
    for (size_t channel = 0; channel < sound.GetChannelCount(); ++channel) {
        auto samples = sound.GetChannel(channel);
        for (size_t i = 0; i < count; ++i) {
            // The phase is taken modulo one period in integers so that it stays exact however
            // long the tone runs.
            const uint64_t phase = ((m_Position + i) * TONE_HZ) % rate;
            const double angle = 2.0 * std::numbers::pi * static_cast<double>(phase) / rate;
            samples[i] = static_cast<int32_t>(std::lround(AMPLITUDE * std::sin(angle)));
        }
    }
    m_Position += count;
}

} // namespace Cmf
