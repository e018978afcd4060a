#pragma once
// Driver of the digital (HDMI, I2S) audio path of the logic: input and output modes, the I2S
// input and audio receiver switches, the source by unit mode, the output volume and the
// measured PCM rate. It also tells the LT86121EX output bridge the audio mode, sample rate
// and Audio InfoFrame to send.
#include "common/AudioTypes.h"
#include "common/UnitTypes.h"
#include "hal/IMemAdapter.h"

#include <cstdint>

class Lt86121exControlHal;

namespace log4cpp {
class Category;
}

class DigitalAudioHal {
public:
    // Mode words of the logic's digital audio input and output; the values are the logic
    // image's and are written as given.
    enum DigitalAudioMode_e : uint32_t {
        DIGITAL_AUDIO_MODE_0 = 0,
        DIGITAL_AUDIO_MODE_1 = 1,
        DIGITAL_AUDIO_MODE_2 = 2,
        DIGITAL_AUDIO_MODE_3 = 3,
        DIGITAL_AUDIO_MODE_4 = 4,
    };

    // A measured rate snaps to a standard rate when it lies within [start, start + window].
    static constexpr uint32_t PCM_RATE_WINDOW = 2000;

    DigitalAudioHal(IMemAdapter& memAdapter, Lt86121exControlHal& lt86121ex);
    ~DigitalAudioHal();
    DigitalAudioHal(const DigitalAudioHal&) = delete;
    DigitalAudioHal& operator=(const DigitalAudioHal&) = delete;

    void SetAudioInputMode(DigitalAudioMode_e mode);
    void SetAudioOutputMode(DigitalAudioMode_e mode);
    void OpenAudioRx();
    void CloseAudioRx();
    void OpenI2sInput();
    void CloseI2sInput();
    // Closes and reopens the I2S input.
    void SetInput();
    void SetOutput(uint32_t value);
    void SetOutputVolume(uint8_t volume);
    // The transmitter selects its source in two registers, the receiver in one, with a flag
    // for the HDMI source.
    void SetAudioSource(UnitMode_e unitMode, InputAudioSource_e source, AudioCodecType_e codec);
    // The measured PCM rate snapped to a standard rate in Hz; 0 when it is none of them.
    uint32_t GetNonStandardPcmSampleRate();

    // LT86121EX audio commands; a failed command is not reported.
    void SetLontiumAudioMode(AudioMode_e mode);
    void SetLontiumAudioSampleRate(AudioSampleRate_e rate);
    // Builds the CTA-861 Audio InfoFrame from its data-byte fields as coded there (the channel
    // count is the count minus 1) and sends it to the chip.
    void SetOutputAudioInfoFrame(uint8_t codingType, uint8_t channelCount, uint8_t sampleFrequency,
                                 uint8_t sampleSize, uint8_t channelAllocation);

private:
    log4cpp::Category& m_Log;
    IMemAdapter& m_MemAdapter;
    Lt86121exControlHal& m_Lt86121ex;
};
