// The fall-back settings of SdpInputController: what an uploaded description is kept as, and
// how the RTCP reception report applies it.
#include "ipmx/SdpInputController.h"

#include "csf/CServerDataEngine.h"
#include "ipmx/IpmxCommon.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <type_traits>

namespace {

// Every fall-back write, and the read of the AES67 enable, goes to this single instance of the
// server's variables, whichever AV group the values came from.
const CSF::COid FALLBACK_INSTANCE(".1");

// A number from a file's text: the leading decimal number (0 when the text does not begin with
// one); when that number's decimal form is not the whole text, "true"/"false" in any case give
// 1/0. An empty text keeps the starting value.
template <typename T>
T ReadNumber(const std::string& text, T start)
{
    // An empty field keeps the caller's default; a non-empty field that is not a number does not.
    // For example, a width of "" gives 1920, while "abc" gives 0.
    if (text.empty()) {
        return start;
    }
    T value = 0;
    if constexpr (std::is_signed_v<T>) {
        value = static_cast<T>(std::strtoll(text.c_str(), nullptr, 10));
    } else {
        value = static_cast<T>(std::strtoull(text.c_str(), nullptr, 10));
    }
    // A mismatch alone does not reject the text. "10abc" and "007" still return 10 and 7, and
    // "True" parses as 0, so only the true/false check changes the result, giving 1 here.
    if (std::to_string(value) != text) {
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower == "true") {
            return 1;
        }
        if (lower == "false") {
            return 0;
        }
    }
    return value;
}

// For "60000/1001", the numerator is 60000 and the denominator 1001. For "50", the denominator
// stays 1. For "60/", the empty denominator keeps its start value of 1. An empty text never
// reaches the translation and gives VIDEO_FRAME_RATE_NONE.
VideoFrameRate_e ReadFrameRate(const std::string& text)
{
    if (text.empty()) {
        return VIDEO_FRAME_RATE_NONE;
    }
    const size_t slash = text.find('/');
    uint32_t numerator = 0;
    uint32_t denominator = 1;
    if (slash != std::string::npos) {
        numerator = ReadNumber<uint32_t>(text.substr(0, slash), 0);
        denominator = ReadNumber<uint32_t>(text.substr(slash + 1), 1);
    } else {
        numerator = ReadNumber<uint32_t>(text, 0);
    }
    return IpmxCommon::GetTranslateFrameRate(numerator, denominator);
}

// Only sampling codes 0, 1, 2 and 9 have a chroma format; any other code gives VIDEO_CHROMA_NONE.
uint32_t ChromaFromSampling(uint32_t sampling)
{
    switch (sampling) {
    case 2: return VIDEO_CHROMA_YCBCR420;
    case 0: return VIDEO_CHROMA_YCBCR444;
    case 1: return VIDEO_CHROMA_YCBCR422;
    case 9: return VIDEO_CHROMA_RGB444;
    default: return VIDEO_CHROMA_NONE;
    }
}

// Codes 0 to 3 map in order to BT.601, BT.709, BT.2020 and BT.2100; any other code gives
// COLORIMETRY_NONE.
uint32_t ColorimetryFromCode(uint32_t code)
{
    switch (code) {
    case 0: return COLORIMETRY_BT601;
    case 1: return COLORIMETRY_BT709;
    case 2: return COLORIMETRY_BT2020;
    case 3: return COLORIMETRY_BT2100;
    default: return COLORIMETRY_NONE;
    }
}

} // namespace

void SdpInputController::SaveVideoParams(const Cmf::Sdp::VideoInfo_t& info, uint32_t group)
{
    // For an out-of-range group, the saved record and its pending flag are left as they were, so
    // no fall-back is triggered by this description.
    if (group >= GROUP_COUNT) {
        SW_LOG_WARN(m_Log, "%s() Invalid videoGroupIndex %u, max supported is %u", "SaveVideoParams", group, 2U);
        return;
    }
    IpmxCommon::VideoInfo_t geometry;
    geometry.width = ReadNumber<uint32_t>(info.width, 1920);
    geometry.height = ReadNumber<uint32_t>(info.height, 1080);
    geometry.frameRate = ReadFrameRate(info.exactFrameRate);
    // Any text containing "interlace" marks the stream interlaced; an empty or different text is
    // taken as progressive.
    const bool interlaced = info.interlace.size() > 8 && info.interlace.find("interlace") != std::string::npos;
    geometry.scanType = interlaced ? VIDEO_SCAN_INTERLACED : VIDEO_SCAN_PROGRESSIVE;
    VideoParams_t params;
    params.videoFormat = IpmxCommon::GetTranslateVideoFormat(geometry);
    params.chromaFormat = ChromaFromSampling(info.sampling);
    // Without a depth field, colorDepth stays 0, and the fall-back then leaves the decoder's
    // colour depth alone.
    if (!info.depth.empty()) {
        const auto bits = static_cast<int16_t>(ReadNumber<int32_t>(info.depth, 0));
        params.colorDepth = IpmxCommon::GetTranslateColorDepth(static_cast<unsigned short>(bits));
    }
    params.colorimetry = ColorimetryFromCode(info.colorimetry);
    // The timing standard needs a translated format and both totals; otherwise it stays 0 and is
    // not written by the fall-back.
    if (params.videoFormat != 0 && !info.hTotal.empty() && !info.vTotal.empty()) {
        params.timingStandard =
            IpmxCommon::GetVideoTimingStd(static_cast<DisplayType_e>(params.videoFormat),
                                          ReadNumber<int32_t>(info.hTotal, 0), ReadNumber<int32_t>(info.vTotal, 0));
    }
    m_Video[group] = params;
    SW_LOG_DEBUG(m_Log,
                 "Saved sdp video params for group %u: videoFormat=%d, chromaFormat=%d, colorDepth=%d, "
                 "colorimetry=%d, timingStandard=%d",
                 group, params.videoFormat, params.chromaFormat, params.colorDepth, params.colorimetry,
                 params.timingStandard);
    // The flag is set only after the whole record has been replaced, so a fall-back that takes the
    // flag applies this description and not a mix with the previous one.
    m_VideoPending[group].store(true, std::memory_order_release);
}

void SdpInputController::SaveAudioParams(const Cmf::Sdp::AudioInfo_t& info, uint32_t group)
{
    if (group >= GROUP_COUNT) {
        SW_LOG_ERROR(m_Log, "%s() Invalid audioGroupIndex %u, max supported is %u", "SaveAudioParams", group, 2U);
        return;
    }
    AudioParams_t params;
    static const uint32_t RATES[] = {AUDIO_SAMPLE_RATE_44100, AUDIO_SAMPLE_RATE_48000, AUDIO_SAMPLE_RATE_96000};
    // Codes 0, 1 and 2 pick 44.1, 48 and 96 kHz; any other code keeps the 48 kHz default.
    if (info.sampleRate < 3) {
        params.sampleRate = RATES[info.sampleRate];
    } else {
        SW_LOG_WARN(m_Log, "Unknown audio sample rate from SDP: %d, set to 48000", static_cast<int>(info.sampleRate));
    }
    // Code 0 means 16-bit and code 1 means 24-bit; anything else keeps 24-bit.
    if (info.bitDepth == 0 || info.bitDepth == 1) {
        params.bitDepth = info.bitDepth == 0 ? AUDIO_BIT_DEPTH_16 : AUDIO_BIT_DEPTH_24;
    } else {
        SW_LOG_WARN(m_Log, "Unknown audio bit depth from SDP: %d, set to 24", static_cast<int>(info.bitDepth));
    }
    // Only code 0 changes the interval, to 125 µs. Codes 1, 2, 4 and above keep 1 ms with a
    // warning, and code 3 keeps 1 ms without one.
    if (info.packetTime == 0) {
        params.packetInterval = AUDIO_PACKET_INTERVAL_125US;
    } else if (info.packetTime == 1 || info.packetTime == 2 || info.packetTime == 4) {
        SW_LOG_WARN(m_Log, "Audio packet time %d not directly supported, set to 1000US",
                    static_cast<int>(info.packetTime));
    } else if (info.packetTime > 4) {
        SW_LOG_WARN(m_Log, "Unknown audio packet time from SDP: %d, set to 1000US", static_cast<int>(info.packetTime));
    }
    // The count is a code indexing CHANNELS, so 3 gives 6 channels. Codes 5 to 10 are clamped to
    // 8, and anything above 10 keeps the default of 2.
    static const uint32_t CHANNELS[] = {1, 2, 4, 6, 8};
    const uint32_t count = info.channelCount;
    if (count <= 4) {
        params.channelNumber = CHANNELS[count];
    } else if (count <= 10) {
        params.channelNumber = 8;
        SW_LOG_WARN(m_Log, "Audio channel count %d exceeds server limit (8), set to 8", static_cast<int>(count));
    } else {
        SW_LOG_WARN(m_Log, "Unknown audio channel count from SDP: %d, set to 2", static_cast<int>(count));
    }
    // The mode is set only for a known bit depth: 5 above two channels, 3 otherwise. With an
    // unknown depth it stays 0, and that 0 is still written by the audio fall-back.
    if (info.bitDepth == 0 || info.bitDepth == 1) {
        params.audioMode = params.channelNumber > 2 ? 5 : 3;
    }
    m_Audio[group] = params;
    SW_LOG_DEBUG(m_Log,
                 "Saved sdp audio params for group %u: audioMode=%d, sampleRate=%d, bitDepth=%d, packetInterval=%d, "
                 "channelNumber=%u",
                 group, params.audioMode, params.sampleRate, params.bitDepth, params.packetInterval,
                 params.channelNumber);
    m_AudioPending[group].store(true, std::memory_order_release);
}

void SdpInputController::UpdateSdpSettings(bool audioValid, unsigned int audioGroup, bool videoValid,
                                           unsigned int videoGroup)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A report that carries audio information consumes nothing; it only turns AES67 off if it is
    // on. The audio flag therefore stays pending until a report without audio information arrives.
    if (audioValid) {
        const uint32_t enable =
            m_Engine.GetVar("csf.server", "st2110inputaudioAes67Enable", FALLBACK_INSTANCE).Val().ToUInt32(0);
        if (enable == ENABLE_ON) {
            (void)m_Engine.UpdateVar("st2110inputaudioAes67Enable", FALLBACK_INSTANCE, std::to_string(ENABLE_OFF));
        }
    } else if (audioGroup < GROUP_COUNT && m_AudioPending[audioGroup].exchange(false, std::memory_order_acq_rel)) {
        ApplyAudioFallback(audioGroup);
    }
    // Video has no valid-report branch: a report carrying video information leaves the flag
    // pending.
    if (!videoValid && videoGroup < GROUP_COUNT &&
        m_VideoPending[videoGroup].exchange(false, std::memory_order_acq_rel)) {
        ApplyVideoFallback(videoGroup);
    }
}

void SdpInputController::ApplyAudioFallback(unsigned int group)
{
    // The enable is written first in the list, and the same values go into both the AES67 and the
    // plain ST 2110 audio variables; results of the writes are ignored.
    m_Aes67Enable = ENABLE_ON;
    const AudioParams_t& a = m_Audio[group];
    const std::pair<const char*, uint32_t> values[] = {
        {"st2110inputaudioAes67Enable", m_Aes67Enable},
        {"st2110inputaudioAes67SampleRate", a.sampleRate},
        {"st2110inputaudioAes67BitDepth", a.bitDepth},
        {"st2110inputaudioAes67PacketInterval", a.packetInterval},
        {"st2110inputaudioAes67ChannelNumber", a.channelNumber},
        {"st2110inputaudioMode", a.audioMode},
        {"st2110inputaudioSampleRate", a.sampleRate},
        {"st2110inputaudioBitDepth", a.bitDepth},
        {"st2110inputaudioPacketInterval", a.packetInterval},
        {"st2110inputaudioChannelNumber", a.channelNumber},
    };
    for (const auto& value : values) {
        (void)m_Engine.UpdateVar(value.first, FALLBACK_INSTANCE, std::to_string(value.second));
    }
}

void SdpInputController::ApplyVideoFallback(unsigned int group)
{
    const VideoParams_t& v = m_Video[group];
    const std::pair<const char*, uint32_t> values[] = {
        {"videodecodeNativeFormat", v.videoFormat},
        {"videodecodeNativeChromaFormat", v.chromaFormat},
        {"videodecodeNativeColorDepth", v.colorDepth},
        {"videodecodeNativeColorimetry", v.colorimetry},
        {"videodecodeNativeTimingStandard", v.timingStandard},
    };
    for (const auto& value : values) {
        // Zero fields are skipped, so a setting that the description did not yield keeps the
        // decoder's current value.
        if (value.second != 0) {
            (void)m_Engine.UpdateVar(value.first, FALLBACK_INSTANCE, std::to_string(value.second));
        }
    }
    SW_LOG_DEBUG(m_Log,
                 "Updated video settings from SDP backup for group %u: videoFormat=%d, chromaFormat=%d, colorDepth=%d, "
                 "colorimetry=%d, timingStandard=%d",
                 group, v.videoFormat, v.chromaFormat, v.colorDepth, v.colorimetry, v.timingStandard);
}

SdpInputController::AudioParams_t SdpInputController::GetSavedAudio(uint32_t group) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // An out-of-range group gives a default-constructed record rather than failing.
    return group < GROUP_COUNT ? m_Audio[group] : AudioParams_t();
}

SdpInputController::VideoParams_t SdpInputController::GetSavedVideo(uint32_t group) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return group < GROUP_COUNT ? m_Video[group] : VideoParams_t();
}
