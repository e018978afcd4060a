#pragma once
// Fills blocks of sound with a continuous test tone: a 1 kHz sine at -20 dBFS, the same on
// every channel, whose phase runs on from block to block, and stamps each block with the
// 90 kHz time of its first sample counted from the base time stamp. One producer thread at a
// time; not locked.
#include <cstdint>

namespace Cmf {

class Sound;

class SoundGenerator {
public:
    static constexpr uint32_t TONE_HZ = 1000;

    // Starts the tone and the time stamps again: the next block begins at phase 0 and is
    // stamped with base.
    void SetBasePts(uint64_t base);
    // Fills every channel of the block and sets its time stamp. A block without a rate or
    // without samples is left as it is.
    void GenerateSound(Sound& sound);

private:
    uint64_t m_BasePts = 0;
    uint64_t m_Position = 0; // samples generated since the base
};

} // namespace Cmf
