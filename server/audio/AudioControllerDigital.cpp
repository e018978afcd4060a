// The digital audio step of the commit: the IPMX sender or receiver format, the digital
// output's mode, the Audio InfoFrame and the LT86121EX audio mode and rate, recomputed from
// the mirror on every pass so that a pass after an HDMI output reset restores the chip.
#include "audio/AudioController.h"

#include "common/UnitTypes.h"
#include "hal/DigitalAudioHal.h"
#include "hal/IpmxFpgaHal.h"
#include "ipmx/IpmxCommon.h"

#include <log4cpp/Category.hh>

namespace {

// Value of cfg.activeSrc that makes SetDigitalAudio choose DIGITAL_AUDIO_MODE_4 before any test of
// the audio format.
constexpr uint32_t ACTIVE_SRC_IP = 3;
// Value of cfg.packetInterval and cfg.aes67PacketInterval that sets the one-millisecond flag to 1;
// any other value gives 0.
constexpr uint32_t PACKET_INTERVAL_1MS = 2;
// Value of cfg.aes67Enable that switches the receiver to the AES67 input and to the AES67 fields
// for the InfoFrame and the chip rate.
constexpr uint32_t AES67_ON = 1;
// The receiver's clock word is (rate / 10) x 512, but the 44.1 kHz family takes the word of the
// 48 kHz family's rate of the same multiple.
constexpr uint32_t CLOCK_WORD_FACTOR = 512;
// CTA-861 data byte 1 holds the channel count minus 1 in three bits.
constexpr uint8_t CHANNEL_FIELD_MASK = 0x07;

// Converts an AudioSampleRate_e code to hertz through IpmxCommon. Both the translated IPMX
// configuration and the AES67 receiver input use it.
uint32_t RateHz(uint32_t code)
{
    return IpmxCommon::GetTranslateAudioSampleRate(static_cast<AudioSampleRate_e>(code));
}

// Receiver example: 44100 returns 2457600, the word the formula gives for 48000 (4800 x 512). A
// transmitter at 44100 gets 4410 x 512 = 2257920. Rates outside the three listed cases use the
// formula in both modes, and the integer division drops any remainder below 10 Hz.
uint32_t ClockWord(UnitMode_e unitMode, uint32_t rateHz)
{
    if (unitMode == UNIT_MODE_RECEIVER) {
        switch (rateHz) {
        case 44100: return 2457600;
        case 88200: return 4915200;
        case 176400: return 9830400;
        default: break;
        }
    }
    return rateHz / 10 * CLOCK_WORD_FACTOR;
}

// Plain and multichannel PCM both count as PCM; HBR and raw do not.
bool IsPcm(AudioMode_e mode)
{
    return mode == AUDIO_MODE_PCM || mode == AUDIO_MODE_MULTICHANNEL_PCM;
}

} // namespace

// Maps an audio source type to the mode the digital path uses. Any type other than raw bitstream,
// HBR and multichannel PCM, unknown values included, falls back to plain PCM.
AudioMode_e AudioController::GetDigitalAudioMode(uint32_t sourceType)
{
    switch (sourceType) {
    case AUDIO_SOURCE_TYPE_RAW_BITSTREAM: return AUDIO_MODE_RAW;
    case AUDIO_SOURCE_TYPE_HBR: return AUDIO_MODE_HBR;
    case AUDIO_SOURCE_TYPE_MULTICHANNEL_PCM: return AUDIO_MODE_MULTICHANNEL_PCM;
    default: return AUDIO_MODE_PCM;
    }
}

// Turns a channel layout number into a mask with one to four low bits set: 0 gives 1, 1 to 3 give
// 3, 4 to 11 give 7, and 12 or more give 15.
uint32_t AudioController::ChannelPairMask(uint32_t layout)
{
    if (layout == 0) {
        return 1;
    }
    if (layout <= 3) {
        return 3;
    }
    if (layout <= 11) {
        return 7;
    }
    return 15;
}

// Fills mask and pairs for the IPMX format. A receiver always uses the IP stream's layout and
// channel count, whatever the mode. Pairs is the channel count halved and rounded down, so 8
// channels give 4 and 7 give 3.
void AudioController::GetAudioChannelInfo(const Config_t& cfg, AudioMode_e mode, uint32_t& mask, uint32_t& pairs)
{
    if (cfg.unitMode == UNIT_MODE_RECEIVER) {
        mask = ChannelPairMask(cfg.ipChannelLayout);
        pairs = cfg.ipChannelNumberLayout / 2;
        return;
    }
    switch (cfg.selSource) {
    case INPUT_AUDIO_SOURCE_HDMI:
    case INPUT_AUDIO_SOURCE_IP:
        // HBR always claims all four pairs (mask 15) and raw claims a single pair, whatever the
        // layout fields hold.
        if (mode == AUDIO_MODE_HBR) {
            mask = 15;
            pairs = 4;
        } else if (mode == AUDIO_MODE_RAW) {
            mask = 1;
            pairs = 1;
        } else {
            mask = ChannelPairMask(cfg.selChannelLayout);
            pairs = cfg.selChannelNumberLayout / 2;
        }
        return;
    case INPUT_AUDIO_SOURCE_DANTE:
    case INPUT_AUDIO_SOURCE_ANALOG:
        mask = 1;
        pairs = 1;
        return;
    // An unknown source writes neither output, so mask and pairs keep whatever the caller's config
    // already held.
    default: return;
    }
}

// Picks the rate code by role and source, converts it to hertz, derives the clock word from that
// rate in hertz, and then fills the channel fields. Analog and unknown transmitter sources use 48
// kHz.
void AudioController::GetTranslateDigitalAudioConfig(const Config_t& cfg, AudioMode_e mode,
                                                     DigitalAudioConfig_t& config)
{
    uint32_t code = AUDIO_SAMPLE_RATE_48000;
    if (cfg.unitMode == UNIT_MODE_RECEIVER) {
        code = cfg.ipSampleRate;
    } else if (cfg.selSource == INPUT_AUDIO_SOURCE_DANTE) {
        code = cfg.danteInputSampleRate;
    } else if (cfg.selSource == INPUT_AUDIO_SOURCE_IP) {
        code = cfg.ipSampleRate;
    } else if (cfg.selSource == INPUT_AUDIO_SOURCE_HDMI) {
        code = cfg.hdmiSampleRate;
    }
    config.reserved = 0;
    config.sampleRate = RateHz(code);
    config.clockWord = ClockWord(cfg.unitMode, config.sampleRate);
    config.one = 1;
    config.oneMs = cfg.packetInterval == PACKET_INTERVAL_1MS ? 1 : 0;
    GetAudioChannelInfo(cfg, mode, config.channelMask, config.channelPairs);
}

// Builds the CTA-861 fields only for PCM output. A transmitter reports the HDMI input's values. A
// receiver reports the AES67 stream's values when AES67 is on, and the selected source's
// otherwise. For HBR and raw the fields come back as constructed. Example: 8 channels give
// channelField 7 and 2 channels give 1. Each cast keeps only the low byte of the config value.
AudioController::InfoFrameFields_t AudioController::GetInfoFrameFields(const Config_t& cfg, AudioMode_e outputMode)
{
    InfoFrameFields_t fields;
    uint32_t count = 0;
    if (IsPcm(outputMode) && cfg.unitMode == UNIT_MODE_TRANSMITTER) {
        count = cfg.hdmiChannelNumber;
        fields.sampleRate = static_cast<uint8_t>(cfg.hdmiSampleRate);
        fields.sampleSize = static_cast<uint8_t>(cfg.hdmiBitDepth);
        fields.allocation = static_cast<uint8_t>(cfg.hdmiChannelLayout);
    } else if (IsPcm(outputMode) && cfg.unitMode == UNIT_MODE_RECEIVER) {
        if (cfg.aes67Enable == AES67_ON) {
            // The AES67 branch sets no allocation, so that field keeps its constructed value.
            count = cfg.aes67ChannelNumber;
            fields.sampleRate = static_cast<uint8_t>(cfg.aes67SampleRate);
            fields.sampleSize = static_cast<uint8_t>(cfg.aes67BitDepth);
        } else {
            count = cfg.selChannelNumber;
            fields.sampleRate = static_cast<uint8_t>(cfg.selSampleRate);
            fields.sampleSize = static_cast<uint8_t>(cfg.selBitDepth);
            fields.allocation = static_cast<uint8_t>(cfg.selChannelLayout);
        }
    } else {
        return fields;
    }
    fields.codingType = 1;
    // A count of 0 ("refer to stream header") stays 0: count - 1 would fill the byte and run
    // over the coding type in data byte 1.
    fields.channelField = count == 0 ? 0 : static_cast<uint8_t>((count - 1) & CHANNEL_FIELD_MASK);
    return fields;
}

// Runs the digital step in a fixed order: the FPGA's IPMX sender or receiver format first, then
// the output mode, the InfoFrame, the chip's audio mode and the chip rate. Every value is
// recomputed from cfg, so a second call with the same cfg writes the same values again.
void AudioController::SetDigitalAudio(const Config_t& cfg)
{
    m_Log.debug("%s(%u) Digital audio config is changed", "SetDigitalAudio", static_cast<unsigned>(__LINE__));
    const bool receiver = cfg.unitMode == UNIT_MODE_RECEIVER;
    const bool aes67 = cfg.aes67Enable == AES67_ON;
    // The IPMX format follows the IP stream's mode on a receiver and the selected source's type on
    // a transmitter. The outputMode below reads a different pair of fields.
    const AudioMode_e configMode = GetDigitalAudioMode(receiver ? cfg.ipMode : cfg.selSourceType);
    DigitalAudioConfig_t config;
    GetTranslateDigitalAudioConfig(cfg, configMode, config);

    if (cfg.unitMode == UNIT_MODE_TRANSMITTER) {
        m_IpmxFpgaHal.SetAudioIpmxOutput(config.sampleRate, config.one, config.oneMs, config.channelMask,
                                         config.channelPairs);
    } else {
        // With AES67 on, the receiver input takes the AES67 rate, mask, channel count and packet
        // interval instead of the translated config. With it off, AES67 and its clock source are
        // switched off before the plain input is programmed with the clock word.
        if (aes67) {
            m_IpmxFpgaHal.SetAudioIpmxInputAes67(1, 1, cfg.aes67ChannelMask, 0, RateHz(cfg.aes67SampleRate), 1,
                                                 cfg.aes67PacketInterval == PACKET_INTERVAL_1MS ? 1 : 0,
                                                 cfg.aes67ChannelNumber);
        } else {
            m_IpmxFpgaHal.SetAudioIpmxInputAes67Enable(0);
            m_IpmxFpgaHal.SetAudioIpmxInputAes67ClockSource(0);
            m_IpmxFpgaHal.SetAudioIpmxInput(config.sampleRate, config.one, config.oneMs, config.channelPairs,
                                            config.clockWord);
        }
        m_DigitalAudio.SetOutput(0);
    }

    const AudioMode_e outputMode =
        GetDigitalAudioMode(cfg.unitMode == UNIT_MODE_TRANSMITTER ? cfg.hdmiSourceType : cfg.selSourceType);
    const InfoFrameFields_t fields = GetInfoFrameFields(cfg, outputMode);
    // When no InfoFrame fields were set (coding type 0) the log shows one channel; otherwise it
    // shows the channel field plus one.
    const int loggedCount = fields.codingType == 0 ? 1 : fields.channelField + 1;
    m_Log.debug("%s(%u) audioMode=%d(1=pcm/2=pcm_multi/3=hbr/4=raw), sampleRate=%d, bitDepth(1=16bit/3=24bit)=%d, "
                "chnNum=%d, chnLayout=0x%x",
                "SetDigitalAudio", static_cast<unsigned>(__LINE__), static_cast<int>(outputMode),
                static_cast<int>(fields.sampleRate), static_cast<int>(fields.sampleSize), loggedCount,
                static_cast<unsigned>(fields.allocation));

    // An active IP input forces mode 4 whatever the format. Otherwise PCM gives mode 0, HBR gives
    // mode 1, and raw keeps mode 3.
    DigitalAudioHal::DigitalAudioMode_e outputValue = DigitalAudioHal::DIGITAL_AUDIO_MODE_3;
    if (cfg.activeSrc == ACTIVE_SRC_IP) {
        outputValue = DigitalAudioHal::DIGITAL_AUDIO_MODE_4;
    } else if (IsPcm(outputMode)) {
        outputValue = DigitalAudioHal::DIGITAL_AUDIO_MODE_0;
    } else if (outputMode == AUDIO_MODE_HBR) {
        outputValue = DigitalAudioHal::DIGITAL_AUDIO_MODE_1;
    }
    m_DigitalAudio.SetAudioOutputMode(outputValue);
    m_DigitalAudio.SetOutputAudioInfoFrame(fields.codingType, fields.channelField, fields.sampleRate, fields.sampleSize,
                                           fields.allocation);
    m_DigitalAudio.SetLontiumAudioMode(outputMode);

    // The chip rate follows a different rule from the IPMX rate. A transmitter uses the HDMI rate
    // unless AES67 is on and the selected source is IP. On a receiver, analog and unknown sources
    // keep 48 kHz.
    uint32_t chipRate = AUDIO_SAMPLE_RATE_48000;
    if (cfg.unitMode == UNIT_MODE_TRANSMITTER) {
        chipRate = (aes67 && cfg.selSource == INPUT_AUDIO_SOURCE_IP) ? cfg.aes67SampleRate : cfg.hdmiSampleRate;
    } else if (cfg.selSource == INPUT_AUDIO_SOURCE_DANTE) {
        chipRate = cfg.danteInputSampleRate;
    } else if (cfg.selSource == INPUT_AUDIO_SOURCE_IP) {
        chipRate = aes67 ? cfg.aes67SampleRate : cfg.ipSampleRate;
    } else if (cfg.selSource == INPUT_AUDIO_SOURCE_HDMI) {
        chipRate = cfg.hdmiSampleRate;
    }
    m_DigitalAudio.SetLontiumAudioSampleRate(static_cast<AudioSampleRate_e>(chipRate));
}
