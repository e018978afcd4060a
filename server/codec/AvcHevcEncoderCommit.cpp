// AvcHevcEncoder: the commit, from the corrections to the settings the chain is built with.
#include "codec/AvcHevcEncoderInternal.h"
#include "codec/CodecRules.h"
#include "core/CommonInterface.h"
#include "csf/CServerDataEngine.h"
#include "ipmx/IpmxCommon.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Used both to turn Mbit/s into bit/s and to turn a frame rate into a frame period in
// microseconds.
constexpr uint32_t US_PER_SECOND = 1000000;
// The register counts 90 kHz ticks; the jitter allowance is added before the division.
constexpr uint32_t TICKS_90K_PER_MS = 90;
// The jitter allowance in microseconds times 90 gives thousandths of a tick, the same scale as the
// numerator in FpgaDelay.
constexpr uint32_t JITTER_TICKS_X1000 = AvcHevcEncoder::VCU_ENCODE_JITTER_DELYA_US * TICKS_90K_PER_MS;
// ConfigQos treats a picture as UHD only when both width and height reach these.
constexpr uint32_t UHD_WIDTH = 3840;
constexpr uint32_t UHD_HEIGHT = 2160;
// Mode 1 is passed to CaculateAutoBitrate as its first flag; mode 2 is CBR, which CorrectLatency
// pairs with normal latency.
constexpr uint32_t ENCODE_MODE_TABLE = 1;
constexpr uint32_t ENCODE_MODE_CBR = 2;

std::string Text(uint32_t value)
{
    return std::to_string(value);
}

// Formats into a fixed 96-byte buffer; snprintf cuts longer text, which only shortens the log
// line.
std::string PictureText(const Cmf::PictureInfo_t& picture)
{
    char text[96];
    std::snprintf(text, sizeof(text), "%llux%llu@%u/%u format %d%s", static_cast<unsigned long long>(picture.width),
                  static_cast<unsigned long long>(picture.height), picture.frameRate.numerator,
                  picture.frameRate.denominator, static_cast<int>(picture.pixelFormat.format),
                  picture.pixelFormat.hardware ? " hw" : "");
    return text;
}

} // namespace

// Converts microseconds to 90 kHz ticks as us × 90 / 1000. With J the jitter allowance in
// microseconds, 10000 us gives (900000 + 90·J) / 1000 = 900 + 0.09·J ticks, rounded down. The
// 32-bit product holds delays up to about 47.7 seconds.
uint32_t AvcHevcEncoder::FpgaDelay(uint32_t encodeDelayUs)
{
    return (encodeDelayUs * TICKS_90K_PER_MS + JITTER_TICKS_X1000) / 1000;
}

// m_ChainMutex is held through the whole commit so two commits never build chains at once; m_Mutex
// is taken only briefly, since the parameter engine is called in between. The chain is always torn
// down before anything is derived, so a disabled or unsupported setting leaves no encoder running.
void AvcHevcEncoder::CommitConfig()
{
    XP::CMutexLocker chain(m_ChainMutex);
    {
        XP::CMutexLocker lock(m_Mutex);
        if (!m_Changed && !m_ExpertChanged) {
            return;
        }
    }
    TearDownCodec();
    Commit_t commit;
    std::vector<Correction_t> corrections;
    // Corrections are collected under m_Mutex but written back after it is released.
    TakeCommit(commit, corrections);
    for (const Correction_t& correction : corrections) {
        WriteBack(correction);
    }
    // The video output enable follows the state even when the commit stops here.
    m_IpmxFpgaHal.SetVideoOutputEnable(VIDEO_OUTPUT, commit.settings.state);
    if (!commit.settings.state) {
        SW_LOG_DEBUG(m_Log, "encoder not enabled");
        GiveBack();
        return;
    }
    if (!DeriveOutput(commit)) {
        SW_LOG_DEBUG(m_Log, "Ignore unsupported config format");
        GiveBack();
        return;
    }
    // DeriveDelay needs the rate and format DeriveOutput set; StoreCommitted runs before
    // SetUpCodec so the file writer already sees the new log frequency when units start to arrive.
    DeriveDelay(commit);
    ConfigQos(commit);
    StoreCommitted(commit);
    SetUpCodec(commit);
}

// Corrections change m_Settings and m_Expert in place before the copy, so the chain and the stored
// state agree.
void AvcHevcEncoder::TakeCommit(Commit_t& commit, std::vector<Correction_t>& corrections)
{
    XP::CMutexLocker lock(m_Mutex);
    CorrectConfig(corrections);
    commit.settings = *m_Settings;
    commit.expert = *m_Expert;
    // Taken now: a setting that changes while the chain is built marks the next commit.
    m_Changed = false;
    m_ExpertChanged = false;
}

// Marks both flags so the next CommitConfig retries, and clears the reported profile, level and
// tier since no chain runs.
void AvcHevcEncoder::GiveBack()
{
    XP::CMutexLocker lock(m_Mutex);
    m_Changed = true;
    m_ExpertChanged = true;
    m_OutputProfile.clear();
    m_OutputLevel.clear();
    m_OutputTier.clear();
}

// Outside expert mode sync IP is forced off and the latency mode is corrected; only the latency
// change is written back. expertModeState always mirrors expertMode, as in UpdateVars.
void AvcHevcEncoder::CorrectConfig(std::vector<Correction_t>& out)
{
    CorrectFormat(out);
    CorrectRates(out);
    VcuEncodeConfig_t& config = m_Expert->config;
    if (!m_Expert->expertMode) {
        config.syncIpState = false;
        CorrectLatency(config, out);
    }
    config.expertModeState = m_Expert->expertMode;
}

// Each replaced value is logged and added to out with the encoder row.
void AvcHevcEncoder::CorrectFormat(std::vector<Correction_t>& out)
{
    Settings_t& s = *m_Settings;
    if (s.codec != VIDEO_CODEC_H264 && s.codec != VIDEO_CODEC_H265) {
        SW_LOG_WARN(m_Log, "unsupport codec %d, change to %d", static_cast<int>(s.codec), DEFAULT_CODEC);
        s.codec = static_cast<VideoCodec_e>(DEFAULT_CODEC);
        out.push_back({"videoencodeCodec", m_EncoderRow, Text(DEFAULT_CODEC)});
    }
    // Following the input colour mode also resets chroma and depth to their defaults and returns,
    // so the later chroma and depth checks would only see defaults.
    if (s.colorMode == VIDEO_COLOR_MODE_FOLLOW_INPUT) {
        SW_LOG_WARN(m_Log, "unsupport color mode %d, change it to %d", 1, DEFAULT_COLOR_MODE);
        s.colorMode = static_cast<VideoColorMode_e>(DEFAULT_COLOR_MODE);
        s.chroma = static_cast<VideoChromaFormat_e>(DEFAULT_CHROMA_FORMAT);
        s.depth = static_cast<VideoColorDepth_e>(DEFAULT_COLOR_DEPTH);
        out.push_back({"videoencodeColorMode", m_EncoderRow, Text(DEFAULT_COLOR_MODE)});
        out.push_back({"videoencodeChromaFormat", m_EncoderRow, Text(DEFAULT_CHROMA_FORMAT)});
        out.push_back({"videoencodeColorDepth", m_EncoderRow, Text(DEFAULT_COLOR_DEPTH)});
        return;
    }
    if (s.chroma != VIDEO_CHROMA_YCBCR420 && s.chroma != VIDEO_CHROMA_YCBCR422) {
        SW_LOG_WARN(m_Log, "unsupport chroma format %d, change it to %d", static_cast<int>(s.chroma),
                    DEFAULT_CHROMA_FORMAT);
        s.chroma = static_cast<VideoChromaFormat_e>(DEFAULT_CHROMA_FORMAT);
        out.push_back({"videoencodeChromaFormat", m_EncoderRow, Text(DEFAULT_CHROMA_FORMAT)});
    }
    if (s.depth != VIDEO_COLOR_DEPTH_8 && s.depth != VIDEO_COLOR_DEPTH_10) {
        SW_LOG_WARN(m_Log, "unsupport color depth %d, change it to %d", static_cast<int>(s.depth), DEFAULT_COLOR_DEPTH);
        s.depth = static_cast<VideoColorDepth_e>(DEFAULT_COLOR_DEPTH);
        out.push_back({"videoencodeColorDepth", m_EncoderRow, Text(DEFAULT_COLOR_DEPTH)});
    }
}

// A value outside the known bitrate or profile modes falls back to its default.
void AvcHevcEncoder::CorrectRates(std::vector<Correction_t>& out)
{
    Settings_t& s = *m_Settings;
    if (s.bitrateMode != BITRATE_MODE_MANUAL && s.bitrateMode != BITRATE_MODE_AUTO) {
        SW_LOG_WARN(m_Log, "unsupport bitrate mode, change it to auto");
        s.bitrateMode = static_cast<VideoBitrateMode_e>(DEFAULT_BITRATE_MODE);
        out.push_back({"videoencodeBitrateMode", m_EncoderRow, Text(DEFAULT_BITRATE_MODE)});
    }
    if (s.profileMode != VIDEO_PROFILE_MODE_AUTO && s.profileMode != VIDEO_PROFILE_MODE_MANUAL) {
        SW_LOG_WARN(m_Log, "unsupport profile mode, change it to auto");
        s.profileMode = static_cast<VideoProfileMode_e>(DEFAULT_PROFILE_MODE);
        out.push_back({"videoencodeProfileMode", m_EncoderRow, Text(DEFAULT_PROFILE_MODE)});
    }
    // No mode makes a rate of zero or less usable: in expert mode it would give a huge or an
    // empty target.
    const bool tooHigh = !m_Expert->expertMode && static_cast<uint32_t>(s.bitrate) > MAX_BITRATE_MBPS;
    if (s.bitrate <= 0 || tooHigh) {
        SW_LOG_WARN(m_Log, "unsupport bitrate %uMbps for H.26x encode, change it to %uMbps",
                    static_cast<unsigned>(s.bitrate), BITRATE_MBPS_DEFAULT);
        s.bitrate = static_cast<int32_t>(BITRATE_MBPS_DEFAULT);
        out.push_back({"videoencodeBitrate", m_EncoderRow, Text(BITRATE_MBPS_DEFAULT)});
    }
}

// CBR (mode 2) must run at normal latency and every other mode at low latency. The correction goes
// to the expert list row m_ListInst, not the encoder row.
void AvcHevcEncoder::CorrectLatency(VcuEncodeConfig_t& config, std::vector<Correction_t>& out)
{
    const bool cbr = config.encodeMode == ENCODE_MODE_CBR;
    const VcuLatencyMode_e wanted = cbr ? VCU_LATENCY_MODE_NORMAL : VCU_LATENCY_MODE_LOW;
    if (config.latencyMode == wanted) {
        return;
    }
    if (cbr) {
        SW_LOG_WARN(m_Log, "unsupport latency mode %u for cbr mode, change it to %u",
                    static_cast<unsigned>(config.latencyMode), static_cast<unsigned>(wanted));
    } else {
        SW_LOG_WARN(m_Log, "unsupport latency mode %u for low latency mode, change it to %u",
                    static_cast<unsigned>(config.latencyMode), static_cast<unsigned>(wanted));
    }
    config.latencyMode = wanted;
    out.push_back({"vcuencodeLatencyMode", m_ListInst, Text(wanted)});
}

// The returned result is discarded; the commit goes on with the corrected value either way.
void AvcHevcEncoder::WriteBack(const Correction_t& correction)
{
    (void)m_Engine.UpdateVar(correction.name, correction.inst, correction.value, false,
                             CSF::CParam(CSF::CParam::TYPE_INTEGER), true);
}

// Resolves the output chroma, depth and format from the input and the chosen modes, looks up size
// and rate, then derives bit rate and profile into the encoder configuration. Returns false when
// the pixel format or the size is missing, e.g. for DISPLAY_TYPE_NONE the width is 0; the
// configuration is still filled and logged first.
bool AvcHevcEncoder::DeriveOutput(Commit_t& commit)
{
    const Settings_t& s = commit.settings;
    commit.outputChroma = CommonInterface::GetOutputChromaFormat(s.inputChroma, s.colorMode, s.chroma);
    commit.outputDepth = CommonInterface::GetOutputColorDepth(s.inputDepth, s.colorMode, s.depth);
    commit.outputFormat = CommonInterface::GetOutputFormat(s.inputFormat, s.formatMode, s.manualFormat);
    const IpmxCommon::VideoInfo_t info = IpmxCommon::GetTranslateVideoInfo(commit.outputFormat);
    // The format table answers an unknown type with a 4K row; no format has no size.
    const bool known = commit.outputFormat != DISPLAY_TYPE_NONE && commit.outputFormat <= DISPLAY_TYPE_MAX;
    commit.width = known ? info.width : 0;
    commit.height = known ? info.height : 0;
    // The rate comes from the table even for an unknown format; DeriveDelay guards a rate of 0.
    commit.rate = IpmxCommon::GetTranslateFrameRate(info.frameRate);
    DeriveBitrate(commit);
    DeriveProfile(commit);

    VcuEncodeConfig_t& config = commit.expert.config;
    // Set from the target, so DeriveBitrate must run before this.
    config.maxBitrate = static_cast<uint32_t>(config.targetBitrate);
    config.picture.width = commit.width;
    config.picture.height = commit.height;
    // Whole frames per second, expressed as rate/1.
    config.picture.frameRate = {commit.rate, 1};
    config.picture.pixelAspect = {1, 1};
    const IpmxCommon::PicturePixelFormat_t pixel =
        IpmxCommon::ConvertToPicturePixelFormat(commit.outputChroma, commit.outputDepth, true);
    config.picture.pixelFormat = {static_cast<Cmf::PictureInfo_t::PixelFormat_e>(pixel.first), pixel.second};
    config.picture.scanType = Cmf::PictureInfo_t::SCAN_TYPE_PROGRESSIVE;
    config.autoBitrate = s.bitrateMode == BITRATE_MODE_AUTO;
    SW_LOG_DEBUG(m_Log, "Configure format: %s", PictureText(config.picture).c_str());
    return pixel.first != Cmf::PictureInfo_t::PIXEL_FORMAT_NONE && commit.width != 0 && commit.height != 0;
}

// The automatic rate applies only outside expert mode; otherwise Mbit/s are scaled to bit/s, e.g.
// 20 becomes 20000000. In expert mode the GOP length follows gopSize and a size of 0 disables it;
// outside it the GOP is enabled with length 0.
void AvcHevcEncoder::DeriveBitrate(Commit_t& commit)
{
    const Settings_t& s = commit.settings;
    VcuEncodeConfig_t& config = commit.expert.config;
    if (s.bitrateMode == BITRATE_MODE_AUTO && !commit.expert.expertMode) {
        config.targetBitrate = CaculateAutoBitrate(config.encodeMode == ENCODE_MODE_TABLE, s.codec == VIDEO_CODEC_H264,
                                                   commit.outputFormat);
    } else {
        // In 64 bits: expert rates above 2147 Mbit/s do not fit a 32-bit product.
        config.targetBitrate = static_cast<uint64_t>(s.bitrate) * US_PER_SECOND;
    }
    if (commit.expert.expertMode) {
        config.gopLength = config.gopSize;
        config.gopEnabled = config.gopLength != 0;
    } else {
        config.gopEnabled = true;
        config.gopLength = 0;
    }
}

void AvcHevcEncoder::DeriveProfile(Commit_t& commit)
{
    const bool h264 = commit.settings.codec == VIDEO_CODEC_H264;
    VcuEncodeConfig_t& config = commit.expert.config;
    Cmf::VideoCodecInfo_t::Tier_e tier = Cmf::VideoCodecInfo_t::TIER_NONE;
    if (commit.settings.profileMode == VIDEO_PROFILE_MODE_MANUAL) {
        config.profile = h264 ? config.avcProfile : config.hevcProfile;
        config.level = h264 ? config.avcLevel : config.hevcLevel;
        tier = config.hevcTier;
        if (config.level == Cmf::VideoCodecInfo_t::LEVEL_NONE) {
            // Level 0 is automatic: the lowest level that holds the picture, its rate and bit rate.
            bool highTier = tier == Cmf::VideoCodecInfo_t::TIER_HIGH;
            config.level =
                h264 ? GetAvcLevel(config.profile, commit.outputFormat, config.targetBitrate, 0)
                     : GetHevcLevelAndTier(highTier, config.profile, commit.outputFormat, config.targetBitrate,
                                           static_cast<int32_t>(config.numSlices), 0, 0, 0);
        }
    } else if (h264) {
        config.profile = GetAvcProfile(commit.outputChroma, commit.outputDepth, commit.outputFormat,
                                       config.targetBitrate, static_cast<int32_t>(config.numBFrames));
        config.level = GetAvcLevel(config.profile, commit.outputFormat, config.targetBitrate, 0);
    } else {
        bool highTier = false;
        config.profile = GetHevcProfile(commit.outputChroma, commit.outputDepth);
        config.level = GetHevcLevelAndTier(highTier, config.profile, commit.outputFormat, config.targetBitrate,
                                           static_cast<int32_t>(config.numSlices), 0, 0, 0);
        tier = highTier ? Cmf::VideoCodecInfo_t::TIER_HIGH : Cmf::VideoCodecInfo_t::TIER_MAIN;
        config.hevcTier = tier;
    }
    SW_LOG_DEBUG(m_Log, "profile info: %s %s %s", GetVideoProfileName(config.profile).c_str(),
                 GetVideoLevelName(config.level).c_str(), h264 ? "" : GetVideoTierName(tier).c_str());
}

// Only low-sync latency has a derived delay; any other mode sets the register to 0 and keeps the
// previous captureRatio and m_EncodeDelayUs. At 60 frames/s the period is 1000000 / 60 = 16666 us,
// and a ratio of 50 gives an input delay of 8333 us before the codec's fixed encode delay is
// added. A rate of 0 gives a period and input delay of 0.
void AvcHevcEncoder::DeriveDelay(Commit_t& commit)
{
    VcuEncodeConfig_t& config = commit.expert.config;
    if (config.latencyMode != VCU_LATENCY_MODE_LOW_SYNC) {
        m_IpmxFpgaHal.SetVcuVideoOutDelay(0);
        return;
    }
    // Mode 1 takes the ratio from the format; any other mode uses the expert ratio as a percent of
    // the frame period.
    const bool automatic = commit.expert.inputDelayMode == 1;
    const uint32_t ratio = automatic ? CaculateInputDelay(commit.outputFormat) : commit.expert.inputDelayRatio;
    const uint32_t period = commit.rate == 0 ? 0 : US_PER_SECOND / commit.rate;
    const uint32_t inputDelay = period * ratio / 100;
    const uint32_t encodeDelay =
        inputDelay + (commit.settings.codec == VIDEO_CODEC_H264 ? VCU_AVC_ENCODE_DELAY_US : VCU_HEVC_ENCODE_DELYA_US);
    commit.expert.captureRatio = ratio;
    // Stored for ReceiveEncodeDelay, which programs this value again once the encoder reports.
    m_EncodeDelayUs.store(encodeDelay);
    const uint32_t fpgaDelay = FpgaDelay(encodeDelay);
    SW_LOG_DEBUG(m_Log, "stream format %s, delay mode %s, input delay %d%%, encode delay %dus, fpga delay %d",
                 CommonInterface::GetDisplayTypeString(commit.outputFormat).c_str(), automatic ? "auto" : "manual",
                 static_cast<int>(ratio), static_cast<int>(encodeDelay), static_cast<int>(fpgaDelay));
    m_IpmxFpgaHal.SetVcuVideoOutDelay(fpgaDelay);
}

// Both dimensions must reach UHD: 3840x2160 and 4096x2160 select the UHD mode, 3840x1080 does not.
// The result of SetQos is not checked.
void AvcHevcEncoder::ConfigQos(const Commit_t& commit)
{
    const QosMode_e mode =
        commit.width >= UHD_WIDTH && commit.height >= UHD_HEIGHT ? QOS_MODE_ENCODE_UHD : QOS_MODE_BELOW_UHD;
    SW_LOG_DEBUG(m_Log, "configure qos, the qos mode is %u", static_cast<unsigned>(mode));
    (void)CommonInterface::SetQos(mode);
}

// Copies back only the derived fields, under m_Mutex. hevcTier is copied only for auto H.265, so a
// manual tier keeps the user's value. The profile, level and tier names stored here are the
// reported ones; the tier is empty for H.264.
void AvcHevcEncoder::StoreCommitted(const Commit_t& commit)
{
    XP::CMutexLocker lock(m_Mutex);
    const VcuEncodeConfig_t& from = commit.expert.config;
    VcuEncodeConfig_t& to = m_Expert->config;
    // What the commit derived; the expert values themselves stay as they are now, which is what
    // the commit took unless a parameter changed meanwhile (and then the next commit runs).
    to.targetBitrate = from.targetBitrate;
    to.maxBitrate = from.maxBitrate;
    to.gopEnabled = from.gopEnabled;
    to.gopLength = from.gopLength;
    to.profile = from.profile;
    to.level = from.level;
    to.picture = from.picture;
    to.autoBitrate = from.autoBitrate;
    if (commit.settings.profileMode != VIDEO_PROFILE_MODE_MANUAL && commit.settings.codec == VIDEO_CODEC_H265) {
        to.hevcTier = from.hevcTier;
    }
    m_Expert->captureRatio = commit.expert.captureRatio;
    // Read by WriteAccessUnit on the encoder's thread.
    m_LogFreq.store(from.logFreq);
    const bool h264 = commit.settings.codec == VIDEO_CODEC_H264;
    m_OutputProfile = GetVideoProfileName(from.profile);
    m_OutputLevel = GetVideoLevelName(from.level);
    m_OutputTier = h264 ? "" : GetVideoTierName(from.hevcTier);
}
