#pragma once
// Driver of the audio path between the logic and the Dante module: PCM samples move through
// a dedicated window of the logic's DDR that the driver maps itself; block metadata, master
// clock, source and volume are registers of the logic's audio block.
#include "common/AudioTypes.h"
#include "hal/IMemAdapter.h"
#include "xp/CFile.h"
#include "xp/CLogLimiter.h"
#include "xp/CMappedMem.h"
#include "xp/CSlice.h"

#include <cstdint>

namespace log4cpp {
class Category;
}

class DanteAudioHal {
public:
    static constexpr const char* MEM_DEV = "/dev/mem";
    static constexpr uint64_t DANTE_DDR_BASE = 0xB0000000;
    static constexpr uint32_t DANTE_DDR_SIZE = 0x40000;
    static constexpr uint32_t ONE_WORD_BYTES = 4;
    // The master clock reference the logic divides from.
    static constexpr uint32_t MCLK_REFERENCE = 148500000;

    explicit DanteAudioHal(IMemAdapter& memAdapter);
    ~DanteAudioHal();
    DanteAudioHal(const DanteAudioHal&) = delete;
    DanteAudioHal& operator=(const DanteAudioHal&) = delete;

    // Sample transfers at a byte offset into the window. Nothing moves when the window is not
    // mapped, the offset is not a whole word, or the samples would not all lie in the window.
    void WriteAudioInputData(uint32_t offset, const XP::CSlice<int>& samples);
    void ReadAudioData(uint32_t offset, XP::CSlice<int>& samples);

    // Announces a block written to the window: first word, then byte offset and length in the
    // second word, then the strobe.
    void WriteAudioInputMetadata(uint32_t first, uint32_t offset, uint32_t length);
    void SetAudioInputReferenceTimestamp(uint32_t value);
    void SetAudioInputMclk(uint32_t value);
    void SetAudioSource(InputAudioSource_e source, AudioCodecType_e codec);
    void SetOutputVolume(uint8_t volume);
    uint32_t GetEpochNsTimestamp();

private:
    // Null when nothing may move; logs the first refused transfer, then at most one a minute
    // with the count held back, since the Dante services call this for every block.
    volatile uint32_t* TransferStart(const char* caller, uint32_t offset, size_t samples);

    IMemAdapter& m_MemAdapter;
    XP::CFile m_File;
    XP::CMappedMem m_MappedMem;
    uint8_t* m_DdrBase = nullptr;
    log4cpp::Category& m_Log;
    XP::CLogLimiter m_Refusals{60};
};
