// AvcHevcDecoder: the commit, starting and stopping the input and the codec, the stream
// descriptions the parser reports, the input recording and the video parameters and QoS mode of
// the native format.
#include "codec/AvcHevcDecoder.h"

#include "cmf/Fragment.h"
#include "cmf/VideoAccessUnit.h"
#include "codec/VcuDecoder.h"
#include "codec/VcuDecoderInput.h"
#include "core/CommonInterface.h"
#include "ipmx/IpmxCommon.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

// ConfigQos counts a native format as UHD only when its width reaches this value and its height
// reaches UHD_HEIGHT, so 3840x1080 stays below UHD.
constexpr uint32_t UHD_WIDTH = 3840;
constexpr uint32_t UHD_HEIGHT = 2160;
// Frames per second that IgnoreFirstPictures assumes when the reported frame rate has a zero
// numerator or denominator.
constexpr uint64_t DEFAULT_RATE = 60;

using FragmentFunctor = XP::CFunctor<void(const Cmf::Fragment&)>;
using AuFunctor = XP::CFunctor<void(const Cmf::VideoAccessUnit&)>;
using PictureFunctor = XP::CFunctor<void(const Cmf::Picture&)>;
using IgnoreFunctor = XP::CFunctor<void(unsigned int)>;
using Hdr10Functor = XP::CFunctor<void(const Hdr10Meta_t&)>;

// Stream info counts as usable only with a nonzero width and height and a pixel format;
// AcceptStreamInfo stores info that is not usable only in the fragment modes.
bool Usable(const Cmf::VideoCodecInfo_t& info)
{
    return info.picture.width != 0 && info.picture.height != 0 &&
           info.picture.pixelFormat.format != Cmf::PictureInfo_t::PIXEL_FORMAT_NONE;
}

} // namespace

// Works in two independent phases. The first takes and clears both changed flags; if either was
// set, it stops the input and the codec, corrects the settings and restarts only the input when
// the state is on. The codec is started later, by ReceiveStreamInfo. The second phase reprograms
// the video parameters and QoS only when the native format changed.
void AvcHevcDecoder::CommitConfig()
{
    bool restart = false;
    bool state = false;
    {
        std::lock_guard<std::mutex> lock(m_SettingsMutex);
        // The flags are cleared here, before the restart, so a change that arrives during the
        // restart sets them again and is picked up by the next commit.
        restart = m_Changed || m_ExpertChanged;
        m_Changed = false;
        m_ExpertChanged = false;
        state = m_Settings.state;
    }
    if (restart) {
        XP::CMutexLocker control(m_ControlMutex);
        // The input stops first, which also closes any record, so nothing new is fed while the
        // decoder is released.
        StopInput();
        StopCodec();
        // Runs while both the input and the codec are stopped, so the StartInput below configures
        // the parser and the input with the corrected values.
        CorrectConfig();
        if (state) {
            // Raised before the input starts, so it is already set when the first data flows.
            m_PrivateCtlPending.store(true, std::memory_order_release);
            StartInput();
        }
    }
    Settings_t settings;
    bool native = false;
    {
        std::lock_guard<std::mutex> lock(m_SettingsMutex);
        native = m_NativeChanged;
        m_NativeChanged = false;
        // A copy is taken so that ConfigVideo and ConfigQos, which write to the hardware and QoS,
        // run outside the settings lock.
        settings = m_Settings;
    }
    if (native) {
        ConfigVideo(settings);
        ConfigQos(settings);
    }
}

// Takes the row for the decode mode and copies its split, latency, probe, forward and assemble
// values into the settings. In expert mode the sink buffer count and FIFO thresholds come from the
// expert parameters and the function returns early without logging; otherwise they come from the
// row.
void AvcHevcDecoder::CorrectConfig()
{
    uint32_t decodeMode = 0;
    bool split = false;
    {
        std::lock_guard<std::mutex> lock(m_SettingsMutex);
        Settings_t& s = m_Settings;
        const ModeCorrection_t c = CorrectionOf(s.decodeMode);
        s.decoder.splitInput = c.splitInput;
        s.decoder.latencyMode = c.latencyMode;
        // Only rows that take their caching from the parameter pass srcQueueCachingMs on; mode 1,
        // for example, gets 0 whatever the parameter holds.
        s.decoder.srcQueueCachingMs = c.cachingFromParameter ? s.srcQueueCachingMs : 0;
        s.parser.bFrameProbeWindowUs = c.bFrameProbeWindowUs;
        s.parser.forwardAfterProbe = c.forwardAfterProbe;
        s.input.assemble = c.assemble;
        if (s.expertMode) {
            s.decoder.sinkBufNum = s.sinkBufNumParameter;
            s.output.fifoLow = s.fifoLowParameter;
            s.output.fifoHigh = s.fifoHighParameter;
            return;
        }
        s.decoder.sinkBufNum = c.sinkBufNum;
        s.output.fifoLow = c.fifoLow;
        s.output.fifoHigh = c.fifoHigh;
        decodeMode = s.decodeMode;
        split = c.splitInput;
    }
    SW_LOG_DEBUG(m_Log, "correct config, decode mode %d, split au mode %d", static_cast<int>(decodeMode),
                 split ? 1 : 0);
}

void AvcHevcDecoder::ConfigVideo(const Settings_t& s)
{
    SW_LOG_DEBUG(m_Log, "configure video stream format %s params %d %d %d to fpga",
                 CommonInterface::GetDisplayTypeString(s.nativeFormat).c_str(), static_cast<int>(s.nativeTimingStd),
                 static_cast<int>(s.nativeChroma), static_cast<int>(s.nativeDepth));
    // Timing comes from the native format and timing standard; only its pixelFormat is replaced
    // before the register write.
    IpmxCommon::VideoTimingInfo_t timing = IpmxCommon::GetVideoTimingInfo(s.nativeFormat, s.nativeTimingStd);
    VideoChromaFormat_e chroma = VIDEO_CHROMA_NONE;
    VideoColorDepth_e depth = VIDEO_COLOR_DEPTH_NONE;
    CommonInterface::GetTranslateInputVideoChromaFormat(s.nativeChroma, s.nativeDepth, chroma, depth);
    const uint32_t depthCode = static_cast<uint16_t>(IpmxCommon::GetTranslateColorDepth(depth));
    // Chroma value in the low four bits, depth code above them: a chroma value of 2 with a depth
    // code of 1 gives 0x12. The cast keeps only 16 bits of the depth code.
    timing.pixelFormat = IpmxCommon::GetTranslateChromaFormatValue(chroma) | (depthCode << 4);
    m_IpmxFpgaHal.SetVcuVideoParamRegister(timing);
}

void AvcHevcDecoder::ConfigQos(const Settings_t& s)
{
    const IpmxCommon::VideoInfo_t info = IpmxCommon::GetTranslateVideoInfo(s.nativeFormat);
    // The format table answers an unknown type with a 4K row: no known format is not 4K.
    const bool known = s.nativeFormat != DISPLAY_TYPE_NONE && s.nativeFormat <= DISPLAY_TYPE_MAX;
    // Both dimensions must reach the UHD thresholds.
    const bool uhd = known && info.width >= UHD_WIDTH && info.height >= UHD_HEIGHT;
    const QosMode_e mode = uhd ? QOS_MODE_DECODE_UHD : QOS_MODE_BELOW_UHD;
    SW_LOG_DEBUG(m_Log, "configure qos, the qos mode is %u", static_cast<unsigned>(mode));
    (void)CommonInterface::SetQos(mode);
}

// Does nothing while the input runs. The record is opened before the input starts, so its
// subscription exists before the first data; the parser is configured before the input, which
// feeds it.
void AvcHevcDecoder::StartInput()
{
    if (m_InputRunning) {
        SW_LOG_DEBUG(m_Log, "ignore starting input");
        return;
    }
    Settings_t settings;
    {
        std::lock_guard<std::mutex> lock(m_SettingsMutex);
        settings = m_Settings;
    }
    if (settings.recordInput) {
        OpenRecord(settings);
    }
    m_Parser->Configure(settings.parser);
    m_Input->Configure(settings.input);
    m_Input->Start();
    m_InputRunning = true;
}

// Does nothing while the input is stopped. The record closes only after the input has stopped.
void AvcHevcDecoder::StopInput()
{
    if (!m_InputRunning) {
        SW_LOG_DEBUG(m_Log, "ignore stoping input");
        return;
    }
    m_Input->Stop();
    m_InputRunning = false;
    CloseRecord();
}

void AvcHevcDecoder::OpenRecord(const Settings_t& settings)
{
    SW_LOG_DEBUG(m_Log, "Open input record file: %s", settings.recordPath.c_str());
    // Remembered so that CloseRecord unsubscribes the same source even if the decode mode changes
    // while the record is open.
    m_RecordFragments = IsFragmentMode(settings.decodeMode);
    {
        // A path that does not open leaves the stream failed, and the writes are dropped.
        std::lock_guard<std::mutex> lock(m_RecordMutex);
        m_Record.clear();
        // The path is resolved through DeviceRoot, and any existing file is truncated.
        m_Record.open(XP::DeviceRoot::Resolve(settings.recordPath), std::ios::binary | std::ios::trunc);
    }
    if (m_RecordFragments) {
        SW_LOG_DEBUG(m_Log, "Subscribe Fragment");
        m_Input->SubscribeFragment(FragmentFunctor(this, &AvcHevcDecoder::WriteFragment));
    } else {
        SW_LOG_DEBUG(m_Log, "Subscribe Access Unit");
        m_Parser->SubscribeAccessUnit(AuFunctor(this, &AvcHevcDecoder::WriteAccessUnit));
    }
    m_RecordOpen = true;
}

// Unsubscribes before closing, then closes under the record lock, so a write in progress finishes
// first; a second call does nothing.
void AvcHevcDecoder::CloseRecord()
{
    if (!m_RecordOpen) {
        return;
    }
    SW_LOG_DEBUG(m_Log, "Close input record file");
    if (m_RecordFragments) {
        SW_LOG_DEBUG(m_Log, "Unsubscribe Fragment");
        if (m_Input) {
            m_Input->UnsubscribeFragment(FragmentFunctor(this, &AvcHevcDecoder::WriteFragment));
        }
    } else {
        SW_LOG_DEBUG(m_Log, "Unsubscribe Access Unit");
        m_Parser->UnsubscribeAccessUnit(AuFunctor(this, &AvcHevcDecoder::WriteAccessUnit));
    }
    {
        std::lock_guard<std::mutex> lock(m_RecordMutex);
        m_Record.close();
    }
    m_RecordOpen = false;
}

// Writes the raw fragment bytes under the record lock; once a write fails the stream is not good,
// and every later write is skipped.
void AvcHevcDecoder::WriteFragment(const Cmf::Fragment& fragment)
{
    std::lock_guard<std::mutex> lock(m_RecordMutex);
    if (m_Record.is_open() && m_Record.good()) {
        m_Record.write(reinterpret_cast<const char*>(fragment.GetData()),
                       static_cast<std::streamsize>(fragment.GetSize()));
    }
}

// Same as WriteFragment, for the access units the parser delivers.
void AvcHevcDecoder::WriteAccessUnit(const Cmf::VideoAccessUnit& unit)
{
    std::lock_guard<std::mutex> lock(m_RecordMutex);
    if (m_Record.is_open() && m_Record.good()) {
        m_Record.write(reinterpret_cast<const char*>(unit.GetData()), static_cast<std::streamsize>(unit.GetSize()));
    }
}

// The output is configured and started before the decoder is set up. m_CodecRunning is set only
// when setup succeeds, so the next stream info tries again.
void AvcHevcDecoder::StartCodec()
{
    if (m_CodecRunning) {
        SW_LOG_DEBUG(m_Log, "ignore starting codec");
        return;
    }
    VcuDecodeOutputConfig_t output;
    {
        std::lock_guard<std::mutex> lock(m_SettingsMutex);
        output = m_Settings.output;
    }
    m_Output->Configure(output);
    m_Output->Start();
    if (SetUpCodec()) {
        m_CodecRunning = true;
        SW_LOG_DEBUG(m_Log, "start codec");
    } else {
        SW_LOG_ERROR(m_Log, "Failed to setup codec");
    }
}

// Does nothing unless the codec runs. The output stops before the decoder is released;
// TearDownCodec also resets the stream description.
void AvcHevcDecoder::StopCodec()
{
    if (!m_CodecRunning) {
        SW_LOG_DEBUG(m_Log, "ignore stoping codec");
        return;
    }
    m_Output->Stop();
    TearDownCodec();
    m_CodecRunning = false;
    SW_LOG_DEBUG(m_Log, "stop codec");
}

// Stops the output and the decoder but keeps the decoder, its subscriptions and m_CodecRunning.
void AvcHevcDecoder::PauseCodec()
{
    m_Output->Stop();
    if (m_Decoder) {
        (void)m_Decoder->Stop();
    }
    SW_LOG_DEBUG(m_Log, "pause codec");
}

// Takes the codec and the B-frame flag from the stored stream description; only AVC and HEVC are
// set up. The decoder is fed by the input's fragments in the fragment modes and by the parser's
// access units otherwise, and it sends pictures and ignore counts to the output and HDR10 metadata
// back here.
bool AvcHevcDecoder::SetUpCodec()
{
    HcCodec_e codec = HC_CODEC_NONE;
    bool hasBFrames = false;
    {
        XP::CMutexLocker stream(m_StreamMutex);
        codec = m_Stream.codec;
        hasBFrames = m_Stream.hasBFrames;
    }
    if (codec != HC_CODEC_AVC && codec != HC_CODEC_HEVC) {
        SW_LOG_WARN(m_Log, "Ignore Set Up unsupported codec %d", static_cast<int>(codec));
        return false;
    }
    VcuDecodeConfig_t config;
    uint32_t decodeMode = 0;
    {
        std::lock_guard<std::mutex> lock(m_SettingsMutex);
        m_Settings.decoder.bFramesPresent = hasBFrames;
        // Records the mode the decoder was subscribed under, so ReleaseDecoder unsubscribes the
        // same source after a later expert write changes decodeMode.
        m_Settings.activeDecodeMode = m_Settings.decodeMode;
        config = m_Settings.decoder;
        decodeMode = m_Settings.decodeMode;
    }
    // Any previous decoder is unsubscribed and drained before the new one replaces it.
    ReleaseDecoder();
    m_Decoder = std::make_unique<VcuDecoder>(codec == HC_CODEC_AVC ? Vcu::CODEC_AVC : Vcu::CODEC_HEVC);
    m_Decoder->Configure(config);
    if (IsFragmentMode(decodeMode)) {
        m_Input->SubscribeFragment(FragmentFunctor(m_Decoder.get(), &VcuDecoder::PutFragment));
    } else {
        m_Parser->SubscribeAccessUnit(AuFunctor(m_Decoder.get(), &VcuDecoder::PutAu));
    }
    m_Decoder->Subscribe(PictureFunctor(m_Output.get(), &VcuDecoderOutput::ReceivePicture));
    m_Decoder->SubscribeIgnoreFrame(IgnoreFunctor(m_Output.get(), &VcuDecoderOutput::SetIgnoreFrameNumber));
    m_Decoder->SubscribeHdr10Meta(Hdr10Functor(this, &AvcHevcDecoder::ReceiveHdr10Meta));
    SW_LOG_DEBUG(m_Log, "set up codec %u", static_cast<unsigned>(codec));
    return true;
}

// Cuts the data source first so nothing new reaches the decoder, drains it, removes its output and
// HDR10 subscriptions, then destroys it. Does nothing without a decoder.
void AvcHevcDecoder::ReleaseDecoder()
{
    if (!m_Decoder) {
        return;
    }
    uint32_t activeMode = 0;
    {
        std::lock_guard<std::mutex> lock(m_SettingsMutex);
        activeMode = m_Settings.activeDecodeMode;
    }
    if (IsFragmentMode(activeMode)) {
        // The input is gone only at the end of destruction, with its reader joined.
        if (m_Input) {
            m_Input->UnsubscribeFragment(FragmentFunctor(m_Decoder.get(), &VcuDecoder::PutFragment));
        }
    } else {
        m_Parser->UnsubscribeAccessUnit(AuFunctor(m_Decoder.get(), &VcuDecoder::PutAu));
    }
    (void)m_Decoder->Drain();
    m_Decoder->Unsubscribe(PictureFunctor(m_Output.get(), &VcuDecoderOutput::ReceivePicture));
    m_Decoder->UnsubscribeIgnoreFrame(IgnoreFunctor(m_Output.get(), &VcuDecoderOutput::SetIgnoreFrameNumber));
    m_Decoder->UnsubscribeHdr10Meta(Hdr10Functor(this, &AvcHevcDecoder::ReceiveHdr10Meta));
    m_Decoder.reset();
}

void AvcHevcDecoder::TearDownCodec()
{
    ReleaseDecoder();
    XP::CMutexLocker stream(m_StreamMutex);
    // Resetting the description makes the next stream info differ from it, so even a stream
    // identical to the last one is accepted and starts the codec again.
    m_Stream.codecInfo.picture.width = 0;
    m_Stream.codecInfo.picture.height = 0;
    m_Stream.codecInfo.picture.pixelFormat.format = Cmf::PictureInfo_t::PIXEL_FORMAT_NONE;
    m_Stream.codec = HC_CODEC_NONE;
    m_Stream.gopMode = HC_STREAM_GOP_MODE_NONE;
    m_Stream.hasBFrames = false;
    m_Stream.iFrameFound = false;
}

// Stops at duplicate or unusable info. Otherwise it starts the codec under the control lock, sends
// the private control, hands dimensioned codec info to the decoder and sets how many first
// pictures the output ignores.
void AvcHevcDecoder::ReceiveStreamInfo(const VideoStreamInfo_t& info)
{
    bool fragmentMode = false;
    {
        std::lock_guard<std::mutex> lock(m_SettingsMutex);
        fragmentMode = IsFragmentMode(m_Settings.decodeMode);
    }
    if (!AcceptStreamInfo(info, fragmentMode)) {
        return;
    }
    {
        XP::CMutexLocker control(m_ControlMutex);
        StartCodec();
    }
    SendPrivateCtl();
    if (info.codecInfo.picture.width != 0 && info.codecInfo.picture.height != 0) {
        XP::CMutexLocker control(m_ControlMutex);
        if (m_Decoder) {
            m_Decoder->SetCodecInfo(info.codecInfo);
        }
    }
    IgnoreFirstPictures(info, fragmentMode);
}

bool AvcHevcDecoder::AcceptStreamInfo(const VideoStreamInfo_t& info, bool fragmentMode)
{
    {
        XP::CMutexLocker stream(m_StreamMutex);
        SW_LOG_DEBUG(m_Log, "receive codec info: %s, codec %d, bf %d",
                     Cmf::GetVideoCodecInfoString(info.codecInfo).c_str(), static_cast<int>(info.codec),
                     info.hasBFrames ? 1 : 0);
        // Info equal to the stored description in all five fields is a duplicate and changes
        // nothing.
        if (!(info.codecInfo != m_Stream.codecInfo) && info.codec == m_Stream.codec &&
            info.gopMode == m_Stream.gopMode && info.hasBFrames == m_Stream.hasBFrames &&
            info.iFrameFound == m_Stream.iFrameFound) {
            return false;
        }
        const bool usable = Usable(info.codecInfo);
        if (!usable) {
            SW_LOG_DEBUG(m_Log, "unsupport codec info");
        }
        if (usable || fragmentMode) {
            // The settings lock is taken here inside the stream lock.
            m_Stream = {info.codecInfo, info.codec, info.gopMode, info.hasBFrames, info.iFrameFound};
            std::lock_guard<std::mutex> lock(m_SettingsMutex);
            m_Settings.decoder.codecInfo = info.codecInfo;
            m_Settings.output.bFramesPresent = info.hasBFrames ? 1 : 0;
            m_Settings.output.iFrameFound = info.iFrameFound ? 1 : 0;
            m_Settings.output.frameRateNumerator = info.codecInfo.picture.frameRate.numerator;
            m_Settings.output.frameRateDenominator = info.codecInfo.picture.frameRate.denominator;
            return true;
        }
    }
    // Nothing to decode yet, but the peer is asked for a new group of pictures all the same.
    SendPrivateCtl();
    return false;
}

// Only after an I-frame is found. The frame rate is integer-divided, so 60000/1001 gives 59; with
// an ignore time of 500 ms that is 59 * 500 / 1000 = 29 pictures.
void AvcHevcDecoder::IgnoreFirstPictures(const VideoStreamInfo_t& info, bool fragmentMode)
{
    if (!info.iFrameFound) {
        return;
    }
    const Cmf::PictureInfo_t::Rational_t& rate = info.codecInfo.picture.frameRate;
    const uint64_t perSecond =
        rate.numerator == 0 || rate.denominator == 0 ? DEFAULT_RATE : uint64_t{rate.numerator} / rate.denominator;
    const uint64_t ms = fragmentMode ? IGNORE_MS_FRAGMENT_MODES : IGNORE_MS_ACCESS_UNIT_MODES;
    m_Output->SetIgnoreFrameNumber(static_cast<unsigned int>(perSecond * ms / 1000));
}
