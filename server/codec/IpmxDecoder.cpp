/*
 * Implements the receiver's JPEG XS decoder service. Each setter records its value through Store,
 * which raises the changed flag only on a real difference. CommitConfig acts on that flag once: it
 * either writes the IPMX video parameters and restarts the core, or resets the core. GetStatus
 * reads the core's registers and pairs them with the stored native and output settings, so its
 * output-side fields reflect the last values set, whether committed or not.
 */
#include "codec/IpmxDecoder.h"

#include "codec/TicoxsCommon.h"
#include "core/CommonInterface.h"
#include "hal/IpmxFpgaHal.h"
#include "ipmx/IpmxCommon.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

IpmxDecoder::IpmxDecoder(IpmxFpgaHal& ipmxFpgaHal)
    : m_IpmxFpgaHal(ipmxFpgaHal), m_Log(log4cpp::Category::getInstance("sw.IpmxDecoder"))
{
}

template <typename T>
void IpmxDecoder::Store(T& field, T value)
{
    // Setting a field to the value it already holds leaves the flag as it was. Any difference sets
    // the flag until the next CommitConfig clears it.
    if (field != value) {
        field = value;
        m_Changed = true;
    }
}

void IpmxDecoder::Stop()
{
    m_Decoder.Reset();
}

void IpmxDecoder::SetState(bool state)
{
    SW_LOG_DEBUG(m_Log, "set state %d", state ? 1 : 0);
    Store(m_State, state);
}

void IpmxDecoder::SetNativeChromaFormat(VideoChromaFormat_e chroma)
{
    Store(m_NativeChromaFormat, chroma);
}

void IpmxDecoder::SetNativeColorDepth(VideoColorDepth_e depth)
{
    Store(m_NativeColorDepth, depth);
}

void IpmxDecoder::SetColorMode(VideoColorMode_e mode)
{
    Store(m_ColorMode, mode);
}

void IpmxDecoder::SetChromaFormat(VideoChromaFormat_e chroma)
{
    Store(m_ChromaFormat, chroma);
}

void IpmxDecoder::SetColorDepth(VideoColorDepth_e depth)
{
    Store(m_ColorDepth, depth);
}

void IpmxDecoder::SetNativeFormat(DisplayType_e format)
{
    Store(m_NativeFormat, format);
}

void IpmxDecoder::SetNativeTimingStd(VideoTimingStandard_e timing)
{
    Store(m_NativeTimingStd, timing);
}

void IpmxDecoder::SetFormatMode(ModeAutoManual_e mode)
{
    Store(m_FormatMode, mode);
}

void IpmxDecoder::SetManualFormat(DisplayType_e format)
{
    Store(m_ManualFormat, format);
}

void IpmxDecoder::CommitConfig()
{
    if (!m_Changed) {
        return;
    }
    // State is read at commit time. A decoder switched off is only stopped, with no register
    // writes. Switching it back on marks the decoder changed, so the next commit reprograms
    // everything.
    if (m_State) {
        ConfigJpegVideo();
        ResetDecoder();
    } else {
        Stop();
    }
    // Cleared whatever Configure returned. The next CommitConfig does nothing until a setter
    // stores a different value.
    m_Changed = false;
}

void IpmxDecoder::ConfigJpegVideo()
{
    IpmxCommon::VideoTimingInfo_t timing = IpmxCommon::GetVideoTimingInfo(m_NativeFormat, m_NativeTimingStd);
    VideoChromaFormat_e chroma = VIDEO_CHROMA_NONE;
    VideoColorDepth_e depth = VIDEO_COLOR_DEPTH_NONE;
    CommonInterface::GetTranslateInputVideoChromaFormat(m_NativeChromaFormat, m_NativeColorDepth, chroma, depth);
    // Shift binds tighter than or: the chroma code fills the low bits and the depth code sits 4
    // bits up. For example, chroma code 2 and depth code 1 give 0x12.
    timing.pixelFormat = IpmxCommon::GetTranslateChromaFormatValue(chroma) | IpmxCommon::GetTranslateColorDepth(depth)
                                                                                 << 4;
    m_IpmxFpgaHal.SetJpegVideoParamRegister(timing);
}

void IpmxDecoder::ResetDecoder()
{
    SW_LOG_DEBUG(m_Log, "%s()", "ResetDecoder");
    // The core restarts from reset. Its configuration takes the size and frame rate of the native
    // format only, never the manual output format.
    Stop();
    const IpmxCommon::VideoInfo_t info = IpmxCommon::GetTranslateVideoInfo(m_NativeFormat);
    TicoxsDecoder::Config_t config;
    config.width = info.width;
    config.height = info.height;
    config.frameRate = IpmxCommon::GetTranslateFrameRate(info.frameRate);
    config.mode = CONFIG_MODE;
    config.option = CONFIG_OPTION;
    config.flags = CONFIG_FLAGS;
    (void)m_Decoder.Configure(config);
}

void IpmxDecoder::FillHealth(const TicoxsDecoder::Status_t& core, Status_t& status)
{
    // Healthy needs no error, an error count unchanged since the previous call, a valid stream and
    // a nonzero rate. For example, a count moving from 5 to 6 makes one pass unhealthy, and the
    // next pass at 6 is healthy again. The count is stored on every call, so the first call
    // compares against 0.
    const bool healthy = core.error == 0 && core.errorCount == m_LastErrorCount && core.valid && core.bitrate != 0;
    status.status = healthy ? 1 : 2;
    status.inputBitrate = healthy ? core.bitrate : 0;
    m_LastErrorCount = core.errorCount;
}

void IpmxDecoder::GetStatus(Status_t& status)
{
    TicoxsDecoder::Status_t core;
    m_Decoder.GetStatus(core);
    FillHealth(core, status);
    status.width = core.width;
    status.height = core.height;
    IpmxCommon::GetTranslateScanTypeAndFrameRate(core.frameRateWord, status.scanType, status.frameRate);
    status.streamColorDepth = IpmxCommon::GetTranslateColorDepth(static_cast<unsigned short>(core.bitDepth));
    status.streamChromaFormat = TicoxsCommon::GetTranslateChromaFormat(core.colorMode);
    // A nonzero FIP profile reports codec value 4; otherwise the codec is JPEG XS.
    status.codec = core.fipProfile != 0 ? static_cast<VideoCodec_e>(4) : VIDEO_CODEC_JPEGXS;
    // Depends on the stream depth and chroma translated on the lines just above, so those must be
    // filled first.
    status.outputBitrate =
        IpmxCommon::GetTranslateBitrate(core.pixelRate, status.streamColorDepth, status.streamChromaFormat);
    status.outputFormat = CommonInterface::GetOutputFormat(m_NativeFormat, m_FormatMode, m_ManualFormat);
    status.outputTimingStd = CommonInterface::GetOutputVideoTimingStd(m_NativeTimingStd, m_FormatMode);
    status.outputChromaFormat =
        CommonInterface::GetOutputChromaFormat(m_NativeChromaFormat, m_ColorMode, m_ChromaFormat);
    status.outputColorDepth = CommonInterface::GetOutputColorDepth(m_NativeColorDepth, m_ColorMode, m_ColorDepth);
    // The convert fields repeat the output calculation, starting from the chroma and depth the
    // stream carries (the same translation ConfigJpegVideo uses). The output fields above start
    // from the native values instead.
    VideoChromaFormat_e carriedChroma = VIDEO_CHROMA_NONE;
    VideoColorDepth_e carriedDepth = VIDEO_COLOR_DEPTH_NONE;
    CommonInterface::GetTranslateInputVideoChromaFormat(m_NativeChromaFormat, m_NativeColorDepth, carriedChroma,
                                                        carriedDepth);
    status.convertOutputChromaFormat =
        CommonInterface::GetOutputChromaFormat(carriedChroma, m_ColorMode, m_ChromaFormat);
    status.convertOutputColorDepth = CommonInterface::GetOutputColorDepth(carriedDepth, m_ColorMode, m_ColorDepth);
}
