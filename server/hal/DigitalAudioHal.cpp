/*
 * Writes the logic's digital audio registers through the shared memory adapter. It also forwards
 * mode, sample-rate and InfoFrame settings to the LT86121EX bridge through Config and
 * WriteAudioInfoFrame. Most setters write one word each; SetInput and SetAudioSource take the
 * adapter's scoped lock because they write several registers in sequence. The rate lookup reads
 * the logic's measured PCM rate and snaps it through a fixed table. The Lontium setters map the
 * shared audio enums onto the chip's own codes and fall back to a default for values their switch
 * does not list.
 */
#include "hal/DigitalAudioHal.h"

#include "hal/LtCommon.h"
#include "hal/Lt86121exControlHal.h"
#include "ipmx/IpmxCommon.h"

#include <log4cpp/Category.hh>

namespace {

constexpr uint32_t REG_TX_SOURCE_SECOND = 0x90608;
constexpr uint32_t REG_INPUT_MODE = 0x90680;
constexpr uint32_t REG_AUDIO_RX = 0x90688;
constexpr uint32_t REG_I2S_INPUT = 0x9068C;
constexpr uint32_t REG_PCM_RATE = 0x906B4;
constexpr uint32_t REG_OUTPUT_MODE = 0x906C0;
constexpr uint32_t REG_RX_HDMI_SOURCE = 0x906C4;
constexpr uint32_t REG_RX_SOURCE = 0x906C8;
constexpr uint32_t REG_OUTPUT_SELECTION = 0x906CC;
constexpr uint32_t REG_OUTPUT_VOLUME = 0x906D4;
constexpr uint32_t REG_TX_SOURCE_FIRST = 0x908A0;

// The I2S input register takes 0 to open the input and 1 to close it.
constexpr uint32_t I2S_OPEN = 0;
constexpr uint32_t I2S_CLOSED = 1;

struct PcmRateWindow_t {
    uint32_t start;
    uint32_t rate;
};

// The logic measures the I2S rate only roughly; tested in this order.
constexpr PcmRateWindow_t PCM_RATE_WINDOWS[] = {
    {31000, 32000}, {43100, 44100}, {47000, 48000}, {87200, 88200}, {95000, 96000}, {175400, 176400}, {191000, 192000},
};

} // namespace

DigitalAudioHal::DigitalAudioHal(IMemAdapter& memAdapter, Lt86121exControlHal& lt86121ex)
    : m_Log(log4cpp::Category::getInstance("sollwind.digitalAudioHal")), m_MemAdapter(memAdapter),
      m_Lt86121ex(lt86121ex)
{
}

DigitalAudioHal::~DigitalAudioHal() = default;

void DigitalAudioHal::SetAudioInputMode(DigitalAudioMode_e mode)
{
    m_MemAdapter.Write(REG_INPUT_MODE, mode);
}

void DigitalAudioHal::SetAudioOutputMode(DigitalAudioMode_e mode)
{
    m_MemAdapter.Write(REG_OUTPUT_MODE, mode);
}

void DigitalAudioHal::OpenAudioRx()
{
    m_MemAdapter.Write(REG_AUDIO_RX, 1);
}

void DigitalAudioHal::CloseAudioRx()
{
    m_MemAdapter.Write(REG_AUDIO_RX, 0);
}

void DigitalAudioHal::OpenI2sInput()
{
    m_MemAdapter.Write(REG_I2S_INPUT, I2S_OPEN);
}

void DigitalAudioHal::CloseI2sInput()
{
    m_MemAdapter.Write(REG_I2S_INPUT, I2S_CLOSED);
}

void DigitalAudioHal::SetInput()
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    // The close and the reopen are written under one scoped lock.
    m_MemAdapter.Write(REG_I2S_INPUT, I2S_CLOSED);
    m_MemAdapter.Write(REG_I2S_INPUT, I2S_OPEN);
}

void DigitalAudioHal::SetOutput(uint32_t value)
{
    m_MemAdapter.Write(REG_OUTPUT_SELECTION, value);
}

void DigitalAudioHal::SetOutputVolume(uint8_t volume)
{
    m_MemAdapter.Write(REG_OUTPUT_VOLUME, volume);
}

void DigitalAudioHal::SetAudioSource(UnitMode_e unitMode, InputAudioSource_e source, AudioCodecType_e codec)
{
    // The source value is translated before the lock is taken, so only the register writes happen
    // under it.
    const uint32_t value = IpmxCommon::GetTranslateAudioSourceValue(source, codec);
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    if (unitMode == UNIT_MODE_TRANSMITTER) {
        // A transmitter gets the same translated value in both source registers.
        m_MemAdapter.Write(REG_TX_SOURCE_FIRST, value);
        m_MemAdapter.Write(REG_TX_SOURCE_SECOND, value);
    } else {
        // The receiver flag is 1 only for the HDMI source and 0 for every other source.
        m_MemAdapter.Write(REG_RX_HDMI_SOURCE, source == INPUT_AUDIO_SOURCE_HDMI ? 1 : 0);
        m_MemAdapter.Write(REG_RX_SOURCE, value);
    }
}

uint32_t DigitalAudioHal::GetNonStandardPcmSampleRate()
{
    const uint32_t measured = m_MemAdapter.Read(REG_PCM_RATE);
    for (const PcmRateWindow_t& window : PCM_RATE_WINDOWS) {
        // Each window runs from 1000 below to 1000 above its standard rate, and none overlap.
        // 44000 falls in 43100 to 45100 and gives 44100; 46000 matches nothing and gives 0.
        if (measured >= window.start && measured <= window.start + PCM_RATE_WINDOW) {
            return window.rate;
        }
    }
    return 0;
}

void DigitalAudioHal::SetLontiumAudioMode(AudioMode_e mode)
{
    // Every branch that reaches the Config call sets this; the initial value only keeps the
    // variable defined.
    Lt86121exControlHal::Lt86121exAudioMode_e code = Lt86121exControlHal::LT86121EX_AUDIO_MODE_I2S_PCM;
    switch (mode) {
    case AUDIO_MODE_NONE:
    case AUDIO_MODE_AUTO:
        // The chip keeps following its source.
        m_Log.debug("%s() audio mode: auto", __func__);
        // No command is sent for these two modes.
        return;
    case AUDIO_MODE_MULTICHANNEL_PCM:
        m_Log.debug("%s() audio mode: iis pcm multichannel", __func__);
        code = Lt86121exControlHal::LT86121EX_AUDIO_MODE_I2S_PCM_MULTICHANNEL;
        break;
    case AUDIO_MODE_HBR:
        m_Log.debug("%s() audio mode: iis raw hbr", __func__);
        code = Lt86121exControlHal::LT86121EX_AUDIO_MODE_I2S_RAW_HBR;
        break;
    case AUDIO_MODE_RAW:
        m_Log.debug("%s() audio mode: spdif raw", __func__);
        code = Lt86121exControlHal::LT86121EX_AUDIO_MODE_SPDIF_RAW;
        break;
    default:
        m_Log.debug("%s() audio mode: iis pcm", __func__);
        code = Lt86121exControlHal::LT86121EX_AUDIO_MODE_I2S_PCM;
        break;
    }
    m_Lt86121ex.Config(Lt86121exControlHal::LT86121EX_COMMAND_AUDIO_MODE, &code);
}

void DigitalAudioHal::SetLontiumAudioSampleRate(AudioSampleRate_e rate)
{
    // A rate the switch does not list falls through to default and is sent as this initial 48 kHz
    // code.
    Lt86121exControlHal::Lt86121exAudioSampleRate_e code = Lt86121exControlHal::LT86121EX_AUDIO_SAMPLE_RATE_48K;
    switch (rate) {
    case AUDIO_SAMPLE_RATE_32000:
        code = Lt86121exControlHal::LT86121EX_AUDIO_SAMPLE_RATE_32K;
        break;
    case AUDIO_SAMPLE_RATE_44100:
        code = Lt86121exControlHal::LT86121EX_AUDIO_SAMPLE_RATE_44K1;
        break;
    case AUDIO_SAMPLE_RATE_48000:
        code = Lt86121exControlHal::LT86121EX_AUDIO_SAMPLE_RATE_48K;
        break;
    case AUDIO_SAMPLE_RATE_88200:
        code = Lt86121exControlHal::LT86121EX_AUDIO_SAMPLE_RATE_88K2;
        break;
    case AUDIO_SAMPLE_RATE_96000:
        code = Lt86121exControlHal::LT86121EX_AUDIO_SAMPLE_RATE_96K;
        break;
    case AUDIO_SAMPLE_RATE_176400:
        code = Lt86121exControlHal::LT86121EX_AUDIO_SAMPLE_RATE_176K4;
        break;
    case AUDIO_SAMPLE_RATE_192000:
        code = Lt86121exControlHal::LT86121EX_AUDIO_SAMPLE_RATE_192K;
        break;
    default:
        break;
    }
    m_Lt86121ex.Config(Lt86121exControlHal::LT86121EX_COMMAND_AUDIO_SAMPLE_RATE, &code);
}

void DigitalAudioHal::SetOutputAudioInfoFrame(uint8_t codingType, uint8_t channelCount, uint8_t sampleFrequency,
                                              uint8_t sampleSize, uint8_t channelAllocation)
{
    LtCommon::AudioInfoFrame_u frame; // all bytes 0
    frame.bytes[0] = 0x84;            // type: audio
    frame.bytes[1] = 1;               // version
    frame.bytes[2] = 10;              // length
    // The channel count field is three bits; more would overwrite the coding type.
    frame.bytes[4] = static_cast<uint8_t>((codingType & 0x0F) << 4 | (channelCount & 0x07));
    // Example: frequency code 3 with size code 1 gives 3 << 2 | 1 = 0x0D.
    frame.bytes[5] = static_cast<uint8_t>(sampleFrequency << 2 | sampleSize);
    frame.bytes[7] = channelAllocation;
    // The checksum is taken over the finished frame, so it must follow every other byte
    // assignment.
    frame.bytes[LtCommon::AudioInfoFrame_u::CHECKSUM_BYTE] = LtCommon::CalculateAudioInfoFrameCheckSum(frame);
    m_Lt86121ex.WriteAudioInfoFrame(frame);
}
