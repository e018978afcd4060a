/*
 * Drives the media side of the logic at register level: video input and output selection, timing
 * parameter blocks, RTP timestamps and payload types, audio input and output setup, and the RTCP
 * and HDR buffers reached through an index register. Single-register setters write without
 * locking. Every multi-register sequence and read-modify-write in these methods, apart from the
 * VideoParamBlock writes, holds the window's lock, so another caller cannot change an index,
 * channel select or latch in between. Buffer transfers take their length from the given slice and
 * step an index from 0 per word.
 */
#include "hal/IpmxFpgaHal.h"

#include "hal/VideoParamBlock.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

constexpr uint32_t REG_AUDIO_OUTPUT_VOLUME = 0x9060C;
constexpr uint32_t REG_AUDIO_OUTPUT_VOLUME2 = 0x908A8;
constexpr uint32_t REG_SECOND_AUDIO_MUTE = 0x908AC;
constexpr uint32_t REG_PIXELS_PER_LINE = 0x91024;
constexpr uint32_t REG_VIDEO_INPUT_SELECTION1 = 0x91028;
constexpr uint32_t REG_VIDEO_INPUT_SELECTION2 = 0x9102C;
constexpr uint32_t REG_VIDEO_TX_CLOCK = 0x91080;
constexpr uint32_t REG_TIMESTAMP_SETTING = 0x910AC;
constexpr uint32_t REG_TIMESTAMP_INCREMENT = 0x910B0; // four words
constexpr uint32_t REG_RTCP_TX_STROBE = 0x91260;
constexpr uint32_t REG_RTCP_TX_INDEX = 0x91264;
constexpr uint32_t REG_RTCP_TX_WORD = 0x91268;
constexpr uint32_t REG_RTCP_TX_CHANNEL = 0x91270;
constexpr uint32_t REG_RTCP_TX_OVERRIDE = 0x91278;
constexpr uint32_t REG_RTCP_TX_LENGTH_STROBE = 0x91280;
constexpr uint32_t REG_RTCP_TX_LENGTH = 0x91284;
constexpr uint32_t REG_AUDIO_OUTPUT_LATCH = 0x91300;
constexpr uint32_t REG_ST2110_AUDIO_DISABLE = 0x9131C;
constexpr uint32_t REG_AUDIO_OUTPUT_WORDS = 0x91324; // five words
constexpr uint32_t REG_AUDIO_TX_SAMPLE_RATE = 0x91360;
constexpr uint32_t REG_HDR_TX_RESET = 0x91500;
constexpr uint32_t REG_HDR_TX_STROBE = 0x91510;
constexpr uint32_t REG_HDR_TX_INDEX = 0x91514;
constexpr uint32_t REG_HDR_TX_WORD = 0x91518;
constexpr uint32_t REG_VCU_TX_PAYLOAD_TYPE = 0x91634;
constexpr uint32_t REG_VCU_OUT_DELAY = 0x91644;
constexpr uint32_t REG_VCU_OUTPUT_COUNT = 0x91670;
constexpr uint32_t REG_AUDIO_OUTPUT_CODEC = 0x9168C;
constexpr uint32_t REG_SECOND_AUDIO_DISABLE = 0x916A4;
constexpr uint32_t REG_VIDEO_OUTPUT_SELECTION = 0x91824;
constexpr uint32_t REG_JPEG_VIDEO_PARAMS = 0x91A50;
constexpr uint32_t REG_AES67_ENABLE = 0x91B04;
constexpr uint32_t REG_AES67_WORD3 = 0x91B08;
constexpr uint32_t REG_AUDIO_OUTPUT_UNMUTE = 0x91B0C;
constexpr uint32_t REG_AES67_WORD4 = 0x91B10;
constexpr uint32_t REG_AUDIO_INPUT_WORDS = 0x91B14; // four words
constexpr uint32_t REG_AUDIO_MODE_FIRST = 0x91B30;
constexpr uint32_t REG_AUDIO_OUTPUT_MUTE = 0x91B90;
constexpr uint32_t REG_AES67_CLOCK_SOURCE = 0x91BAC;
constexpr uint32_t REG_HDR_RX_INDEX = 0x91D10;
constexpr uint32_t REG_HDR_RX_WORD = 0x91D14;
constexpr uint32_t REG_VCU_RX_PAYLOAD_TYPES = 0x91E30;
constexpr uint32_t REG_VCU_VIDEO_PARAMS = 0x91E50;
constexpr uint32_t REG_AUDIO_INPUT_SELECTION = 0x91E88;
constexpr uint32_t REG_AUDIO_MODE_SECOND = 0x91EB0;
constexpr uint32_t REG_RTCP_RX_STATUS_CHANNEL = 0x920D4;
constexpr uint32_t REG_RTCP_RX_VIDEO_CLOCK = 0x920F4;
constexpr uint32_t REG_RTCP_RX_VALID = 0x920F8;
constexpr uint32_t REG_AUDIO_CLOCK_RCV_CHANNEL = 0x92108;
constexpr uint32_t REG_AUDIO_INPUT_WORD5 = 0x9210C;
constexpr uint32_t REG_RTCP_RX_CHANNEL = 0x92120;
constexpr uint32_t REG_RTCP_RX_INDEX = 0x92124;
constexpr uint32_t REG_RTCP_RX_WORD = 0x92128;
constexpr uint32_t REG_VIDEO_OUTPUT_ENABLE = 0x9A144;

// The receive buffer's first three words are never handed out.
constexpr uint32_t HDR_RX_FIRST_WORD = 3;

// Each slot holds one frame period; the second value fills both the second and the fourth
// registers.
struct TimestampIncrements {
    uint32_t first;
    uint32_t second;
    uint32_t third;
};

// Per-frame increments of a 90 kHz clock; over the four registers (first, second, third,
// second) they add up to four frame periods.
TimestampIncrements GetTimestampIncrements(VideoFrameRate_e frameRate)
{
    switch (frameRate) {
    // At 23.98 fps a frame is 90000 * 1001 / 24000 = 3753.75 ticks, so four periods are 15015 =
    // 3753 + 3754 + 3754 + 3754.
    case VIDEO_FRAME_RATE_23_98: return {3753, 3754, 3754};
    case VIDEO_FRAME_RATE_24: return {3750, 3750, 3750};
    case VIDEO_FRAME_RATE_25: return {3600, 3600, 3600};
    case VIDEO_FRAME_RATE_29_97: return {3003, 3003, 3003};
    case VIDEO_FRAME_RATE_30: return {3000, 3000, 3000};
    case VIDEO_FRAME_RATE_50: return {1800, 1800, 1800};
    // At 59.94 fps a frame is 1501.5 ticks; 1501 + 1502 + 1501 + 1502 = 6006 covers four frames.
    case VIDEO_FRAME_RATE_59_94: return {1501, 1502, 1501};
    case VIDEO_FRAME_RATE_60: return {1500, 1500, 1500};
    case VIDEO_FRAME_RATE_100: return {900, 900, 900};
    case VIDEO_FRAME_RATE_120: return {750, 750, 750};
    // Any rate not listed, including an unknown value, uses the 60 fps increments.
    default: return {1500, 1500, 1500};
    }
}

} // namespace

IpmxFpgaHal::IpmxFpgaHal(IMemAdapter& memAdapter)
    : m_Log(log4cpp::Category::getInstance("sollwind.ipmxfpgahal")), m_MemAdapter(memAdapter)
{
}

IpmxFpgaHal::~IpmxFpgaHal() = default;

// state is always reported as 0. The register counts in units of 64, so a reading of 10 gives an
// outputCount of 640.
void IpmxFpgaHal::GetVcuEncoderStatus(EncoderStatus_t& status) const
{
    status.state = 0;
    status.outputCount = m_MemAdapter.Read(REG_VCU_OUTPUT_COUNT) << 6;
}

// The register reading multiplied by four; a reading above 0x3FFFFFFF wraps.
uint32_t IpmxFpgaHal::GetVideoTxClock()
{
    return m_MemAdapter.Read(REG_VIDEO_TX_CLOCK) * 4;
}

uint32_t IpmxFpgaHal::GetAudioTxSampleRate()
{
    return m_MemAdapter.Read(REG_AUDIO_TX_SAMPLE_RATE);
}

// A zero register value returns 3 and any nonzero value returns 2. A nonzero secondInput selects
// the second input's register.
uint32_t IpmxFpgaHal::GetAudioMode(uint8_t secondInput)
{
    const uint32_t value = m_MemAdapter.Read(secondInput ? REG_AUDIO_MODE_SECOND : REG_AUDIO_MODE_FIRST);
    return value == 0 ? 3 : 2;
}

void IpmxFpgaHal::SetPixelsPerline(uint32_t pixels)
{
    m_MemAdapter.Write(REG_PIXELS_PER_LINE, pixels);
}

// selector 0 writes the first selection register; any other value writes the second.
void IpmxFpgaHal::SetVideoInputSelection(uint32_t selector, uint32_t value)
{
    m_MemAdapter.Write(selector ? REG_VIDEO_INPUT_SELECTION2 : REG_VIDEO_INPUT_SELECTION1, value);
}

void IpmxFpgaHal::SetVideoOutputSelection(uint32_t value)
{
    m_MemAdapter.Write(REG_VIDEO_OUTPUT_SELECTION, value);
}

// The same timing block that SetVcuVideoParamRegister writes, placed at the JPEG block's base
// address.
void IpmxFpgaHal::SetJpegVideoParamRegister(const IpmxCommon::VideoTimingInfo_t& timing)
{
    VideoParamBlock::Write(m_MemAdapter, REG_JPEG_VIDEO_PARAMS, timing);
}

void IpmxFpgaHal::SetVcuVideoParamRegister(const IpmxCommon::VideoTimingInfo_t& timing)
{
    VideoParamBlock::Write(m_MemAdapter, REG_VCU_VIDEO_PARAMS, timing);
}

void IpmxFpgaHal::SetVcuVideoOutDelay(uint32_t delay)
{
    m_MemAdapter.Write(REG_VCU_OUT_DELAY, delay);
}

// The enum's numeric value is written directly as the payload type.
void IpmxFpgaHal::SetVcuTxRtpPayloadType(RtpPayloadType_e payloadType)
{
    SW_LOG_DEBUG(m_Log, "set vcu encode rtp payload type 0x%02x", static_cast<uint32_t>(payloadType));
    m_MemAdapter.Write(REG_VCU_TX_PAYLOAD_TYPE, payloadType);
}

// payloadTypes is written as one word.
void IpmxFpgaHal::SetVcuRxRtpPayloadType(uint32_t payloadTypes)
{
    SW_LOG_DEBUG(m_Log, "set vcu decode rtp payload type 0x%02x", payloadTypes);
    m_MemAdapter.Write(REG_VCU_RX_PAYLOAD_TYPES, payloadTypes);
}

void IpmxFpgaHal::SetVideoOutputEnable(uint32_t output, bool enable)
{
    // Outputs beyond bit 31 do not exist; shifting by them would be undefined.
    const uint32_t mask = output < 32 ? 1u << output : 0u;
    // Read-modify-write under the lock, so only this output's bit changes; output 3 gives mask
    // 0x8.
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    const uint32_t value = m_MemAdapter.Read(REG_VIDEO_OUTPUT_ENABLE);
    m_MemAdapter.Write(REG_VIDEO_OUTPUT_ENABLE, enable ? (value | mask) : (value & ~mask));
}

void IpmxFpgaHal::SetVideoTimestampIpmxOutput(VideoFrameRate_e frameRate)
{
    const TimestampIncrements inc = GetTimestampIncrements(frameRate);
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    // -60 is stored as its 32-bit two's complement, 0xFFFFFFC4.
    m_MemAdapter.Write(REG_TIMESTAMP_SETTING, static_cast<uint32_t>(-60));
    m_MemAdapter.Write(REG_TIMESTAMP_INCREMENT, inc.first);
    m_MemAdapter.Write(REG_TIMESTAMP_INCREMENT + 4, inc.second);
    m_MemAdapter.Write(REG_TIMESTAMP_INCREMENT + 8, inc.third);
    m_MemAdapter.Write(REG_TIMESTAMP_INCREMENT + 12, inc.second);
}

void IpmxFpgaHal::SetAudioIpmxOutput(uint32_t word1, uint32_t word2, uint32_t word3, uint32_t word4,
                                     uint32_t word5)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    // The five words are written while the latch register holds 1, and the latch then returns to
    // 0.
    m_MemAdapter.Write(REG_AUDIO_OUTPUT_LATCH, 1);
    m_MemAdapter.Write(REG_AUDIO_OUTPUT_WORDS, word1);
    m_MemAdapter.Write(REG_AUDIO_OUTPUT_WORDS + 4, word2);
    m_MemAdapter.Write(REG_AUDIO_OUTPUT_WORDS + 8, word3);
    m_MemAdapter.Write(REG_AUDIO_OUTPUT_WORDS + 12, word4);
    m_MemAdapter.Write(REG_AUDIO_OUTPUT_WORDS + 16, word5);
    m_MemAdapter.Write(REG_AUDIO_OUTPUT_LATCH, 0);
}

void IpmxFpgaHal::SetAudioIpmxInput(uint32_t word1, uint32_t word2, uint32_t word3, uint32_t word4,
                                    uint32_t word5)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    // The first four words are contiguous; the fifth lives at a separate address,
    // REG_AUDIO_INPUT_WORD5.
    m_MemAdapter.Write(REG_AUDIO_INPUT_WORDS, word1);
    m_MemAdapter.Write(REG_AUDIO_INPUT_WORDS + 4, word2);
    m_MemAdapter.Write(REG_AUDIO_INPUT_WORDS + 8, word3);
    m_MemAdapter.Write(REG_AUDIO_INPUT_WORDS + 12, word4);
    m_MemAdapter.Write(REG_AUDIO_INPUT_WORD5, word5);
}

// word5 to word8 go to the same four input registers as words 1-4 of SetAudioIpmxInput, so
// whichever call runs later decides them. REG_AUDIO_INPUT_WORD5 is not touched. Enable and clock
// source can also be set alone through the two setters below.
void IpmxFpgaHal::SetAudioIpmxInputAes67(uint32_t enable, uint32_t clockSource, uint32_t word3, uint32_t word4,
                                         uint32_t word5, uint32_t word6, uint32_t word7, uint32_t word8)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    m_MemAdapter.Write(REG_AES67_ENABLE, enable);
    m_MemAdapter.Write(REG_AES67_CLOCK_SOURCE, clockSource);
    m_MemAdapter.Write(REG_AES67_WORD3, word3);
    m_MemAdapter.Write(REG_AES67_WORD4, word4);
    m_MemAdapter.Write(REG_AUDIO_INPUT_WORDS, word5);
    m_MemAdapter.Write(REG_AUDIO_INPUT_WORDS + 4, word6);
    m_MemAdapter.Write(REG_AUDIO_INPUT_WORDS + 8, word7);
    m_MemAdapter.Write(REG_AUDIO_INPUT_WORDS + 12, word8);
}

void IpmxFpgaHal::SetAudioIpmxInputAes67Enable(uint32_t value)
{
    m_MemAdapter.Write(REG_AES67_ENABLE, value);
}

void IpmxFpgaHal::SetAudioIpmxInputAes67ClockSource(uint32_t value)
{
    m_MemAdapter.Write(REG_AES67_CLOCK_SOURCE, value);
}

// The same volume byte goes to both volume registers under one lock.
void IpmxFpgaHal::SetAudioIpmxOutputVolume(uint8_t volume)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    m_MemAdapter.Write(REG_AUDIO_OUTPUT_VOLUME, volume);
    m_MemAdapter.Write(REG_AUDIO_OUTPUT_VOLUME2, volume);
}

void IpmxFpgaHal::SetAudioIpmxOutputCodecType(uint32_t value)
{
    m_MemAdapter.Write(REG_AUDIO_OUTPUT_CODEC, value);
}

void IpmxFpgaHal::SetAudioIpmxInputSeletion(uint32_t value)
{
    m_MemAdapter.Write(REG_AUDIO_INPUT_SELECTION, value);
}

void IpmxFpgaHal::SetAudioClockRcvChannel(uint32_t value)
{
    m_MemAdapter.Write(REG_AUDIO_CLOCK_RCV_CHANNEL, value);
}

void IpmxFpgaHal::SetAudioOutputMute(bool mute)
{
    // The mute register goes first, so the output never passes through an un-muted state.
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    m_MemAdapter.Write(REG_AUDIO_OUTPUT_MUTE, mute ? 1 : 0);
    m_MemAdapter.Write(REG_AUDIO_OUTPUT_UNMUTE, mute ? 0 : 1);
}

// Only bit 0 changes; the register's other bits are read and written back.
void IpmxFpgaHal::SetSecondAudioOutputMute(bool mute)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    const uint32_t value = m_MemAdapter.Read(REG_SECOND_AUDIO_MUTE);
    m_MemAdapter.Write(REG_SECOND_AUDIO_MUTE, mute ? (value | 1u) : (value & ~1u));
}

// The register is a disable flag: enable writes 0 and disable writes 1.
void IpmxFpgaHal::SetSecondAudioOutputEnable(bool enable)
{
    m_MemAdapter.Write(REG_SECOND_AUDIO_DISABLE, enable ? 0 : 1);
}

// Uses the same inverted sense as the second audio output register.
void IpmxFpgaHal::SetSt2110AudioOutputEnable(bool enable)
{
    m_MemAdapter.Write(REG_ST2110_AUDIO_DISABLE, enable ? 0 : 1);
}

// After the channel and length, the strobe is driven 0, 1, 0, so a rising edge occurs even if the
// strobe was left high.
void IpmxFpgaHal::WriteRtcpCpuLength(uint32_t channel, uint32_t length)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    m_MemAdapter.Write(REG_RTCP_TX_CHANNEL, channel);
    m_MemAdapter.Write(REG_RTCP_TX_LENGTH, length);
    m_MemAdapter.Write(REG_RTCP_TX_LENGTH_STROBE, 0);
    m_MemAdapter.Write(REG_RTCP_TX_LENGTH_STROBE, 1);
    m_MemAdapter.Write(REG_RTCP_TX_LENGTH_STROBE, 0);
}

// The channel select is rewritten before every word. Each word gets index i, counting from 0, and
// its own 0-1-0 strobe pulse. An empty slice writes nothing but still takes the lock.
void IpmxFpgaHal::WriteRtcpCpuData(uint32_t channel, const XP::CSlice<uint32_t>& words)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    for (uint32_t i = 0; i < words.Size(); ++i) {
        m_MemAdapter.Write(REG_RTCP_TX_CHANNEL, channel);
        m_MemAdapter.Write(REG_RTCP_TX_INDEX, i);
        m_MemAdapter.Write(REG_RTCP_TX_WORD, words[i]);
        m_MemAdapter.Write(REG_RTCP_TX_STROBE, 0);
        m_MemAdapter.Write(REG_RTCP_TX_STROBE, 1);
        m_MemAdapter.Write(REG_RTCP_TX_STROBE, 0);
    }
}

// The channel is selected once. Each word is read after its index is written, filling exactly
// words.Size() entries.
void IpmxFpgaHal::ReadRtcpCpuData(uint32_t channel, XP::CSlice<uint32_t>& words)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    m_MemAdapter.Write(REG_RTCP_RX_CHANNEL, channel);
    for (uint32_t i = 0; i < words.Size(); ++i) {
        m_MemAdapter.Write(REG_RTCP_RX_INDEX, i);
        words[i] = m_MemAdapter.Read(REG_RTCP_RX_WORD);
    }
}

// on writes 0xFF; off writes 0.
void IpmxFpgaHal::SetRtcpTxOverRide(bool on)
{
    m_MemAdapter.Write(REG_RTCP_TX_OVERRIDE, on ? 0xFF : 0);
}

// Only a register value of exactly 1 counts as valid. The channel select and the read share one
// lock.
bool IpmxFpgaHal::IsRtcpRcvValid(uint32_t channel)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    m_MemAdapter.Write(REG_RTCP_RX_STATUS_CHANNEL, channel);
    return m_MemAdapter.Read(REG_RTCP_RX_VALID) == 1;
}

// Validity is checked on channel 0 only. An invalid reading returns 0 instead of a clock; a valid
// one is shifted right by 2, which divides it by 4.
uint32_t IpmxFpgaHal::GetRtcpVideoClock()
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    m_MemAdapter.Write(REG_RTCP_RX_STATUS_CHANNEL, 0);
    if (m_MemAdapter.Read(REG_RTCP_RX_VALID) != 1) {
        return 0;
    }
    return m_MemAdapter.Read(REG_RTCP_RX_VIDEO_CLOCK) >> 2;
}

void IpmxFpgaHal::WriteHdrCpuData(const XP::CSlice<uint32_t>& words)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    // Writes 0 to the reset register before loading any words. Each word is latched by a 1-then-0
    // strobe after its index and data are written.
    m_MemAdapter.Write(REG_HDR_TX_RESET, 0);
    for (uint32_t i = 0; i < words.Size(); ++i) {
        m_MemAdapter.Write(REG_HDR_TX_INDEX, i);
        m_MemAdapter.Write(REG_HDR_TX_WORD, words[i]);
        m_MemAdapter.Write(REG_HDR_TX_STROBE, 1);
        m_MemAdapter.Write(REG_HDR_TX_STROBE, 0);
    }
}

void IpmxFpgaHal::ReadHdrCpuData(XP::CSlice<uint32_t>& words)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    for (uint32_t i = 0; i < words.Size(); ++i) {
        // Reads start at buffer word 3: words[0] comes from index 3, words[1] from index 4, and so
        // on.
        m_MemAdapter.Write(REG_HDR_RX_INDEX, i + HDR_RX_FIRST_WORD);
        words[i] = m_MemAdapter.Read(REG_HDR_RX_WORD);
    }
}
