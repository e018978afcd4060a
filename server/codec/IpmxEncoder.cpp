/*
 * Implements the transmitter's JPEG XS encoder service. Setters record values through Store, which
 * marks the service changed only on a real difference. CommitConfig turns those values into a core
 * configuration through BuildConfig and writes the IPMX block's line width and output timestamp
 * rate before configuring the core. SetState and SetInputTimingStd leave the flag alone: the first
 * writes the output enable at once, and the second only feeds the status. GetStatus combines the
 * core's rates with the stored settings and a clock reading filtered by hysteresis and shared
 * across the process.
 */
#include "codec/IpmxEncoder.h"

#include "codec/TicoxsCommon.h"
#include "core/CommonInterface.h"
#include "hal/IpmxFpgaHal.h"
#include "ipmx/IpmxCommon.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

// Last clock value reported by any encoder in the process. It starts at 0, so the first reading
// that differs from 0 by more than CLOCK_HYSTERESIS is reported.
std::atomic<uint32_t> IpmxEncoder::s_LastReportedClock{0};

IpmxEncoder::IpmxEncoder(IpmxFpgaHal& ipmxFpgaHal)
    : m_IpmxFpgaHal(ipmxFpgaHal), m_Log(log4cpp::Category::getInstance("sw.IpmxEncoder"))
{
}

template <typename T>
void IpmxEncoder::Store(T& field, T value)
{
    if (field != value) {
        field = value;
        m_Changed = true;
    }
}

void IpmxEncoder::SetState(bool state)
{
    // Written to the IPMX block at once and not kept here. It marks nothing changed, so it needs
    // no commit.
    m_IpmxFpgaHal.SetVideoOutputEnable(VIDEO_OUTPUT, state);
}

void IpmxEncoder::SetCodec(VideoCodec_e codec)
{
    Store(m_Codec, codec);
}

void IpmxEncoder::SetInputChromaFormat(VideoChromaFormat_e chroma)
{
    Store(m_InputChromaFormat, chroma);
}

void IpmxEncoder::SetInputColorDepth(VideoColorDepth_e depth)
{
    Store(m_InputColorDepth, depth);
}

void IpmxEncoder::SetColorMode(VideoColorMode_e mode)
{
    Store(m_ColorMode, mode);
}

void IpmxEncoder::SetChromaFormat(VideoChromaFormat_e chroma)
{
    Store(m_ChromaFormat, chroma);
}

void IpmxEncoder::SetColorDepth(VideoColorDepth_e depth)
{
    Store(m_ColorDepth, depth);
}

void IpmxEncoder::SetBitrateMode(VideoBitrateMode_e mode)
{
    Store(m_BitrateMode, mode);
}

void IpmxEncoder::SetProfileMode(VideoProfileMode_e mode)
{
    // The JPEG XS profile follows from the codec and the chroma format.
    (void)mode;
}

void IpmxEncoder::SetBitsPerPixel(VideoBpp_e bpp)
{
    Store(m_BitsPerPixel, bpp);
}

void IpmxEncoder::SetBitrate(int32_t bitrate)
{
    SW_LOG_DEBUG(m_Log, "%d", bitrate);
    Store(m_Bitrate, bitrate);
}

void IpmxEncoder::SetInputFormat(DisplayType_e format)
{
    Store(m_InputFormat, format);
}

void IpmxEncoder::SetInputTimingStd(VideoTimingStandard_e timing)
{
    // The core does not depend on the timing standard; only the status shows it.
    m_InputTimingStd = timing;
}

void IpmxEncoder::SetInputColorimetery(Colorimetry_e colorimetry)
{
    Store(m_InputColorimetry, colorimetry);
}

void IpmxEncoder::SetFormatMode(ModeAutoManual_e mode)
{
    Store(m_FormatMode, mode);
}

void IpmxEncoder::SetManualFormat(DisplayType_e format)
{
    Store(m_ManualFormat, format);
}

void IpmxEncoder::GetStatus(Status_t& status)
{
    TicoxsEncoder::Status_t rates;
    m_Encoder.GetStatus(rates);
    // Status is 1 only while the core's output rate reaches ENCODING_RATE, otherwise 2. Both rates
    // are passed on as read.
    status.status = rates.outputRate >= ENCODING_RATE ? 1 : 2;
    status.inputBitrate = rates.inputRate;
    status.outputBitrate = rates.outputRate;
    status.outputFormat = CommonInterface::GetOutputFormat(m_InputFormat, m_FormatMode, m_ManualFormat);
    status.outputTimingStd = CommonInterface::GetOutputVideoTimingStd(m_InputTimingStd, m_FormatMode);
    status.outputChromaFormat =
        CommonInterface::GetOutputChromaFormat(m_InputChromaFormat, m_ColorMode, m_ChromaFormat);
    status.outputColorDepth = CommonInterface::GetOutputColorDepth(m_InputColorDepth, m_ColorMode, m_ColorDepth);
    // The profile string follows the output chroma format. Level and sublevel are reported as the
    // same fixed values whatever was configured.
    status.profile = TicoxsCommon::GetProfileString(status.outputChromaFormat);
    status.level = TicoxsCommon::GetLevelString(TicoxsCommon::LEVEL_4K_2);
    status.sublevel = TicoxsCommon::GetSubLevelString(TicoxsCommon::SUBLEVEL_4BPP);
    status.measuredClock = GetOutputMeasuredClock();
}

uint32_t IpmxEncoder::GetOutputMeasuredClock()
{
    const uint32_t reading = m_IpmxFpgaHal.GetVideoTxClock();
    const uint32_t last = s_LastReportedClock.load();
    // The absolute difference is formed without unsigned wrap. For example, last 1000 and reading
    // 900 give 100.
    const uint32_t difference = reading > last ? reading - last : last - reading;
    // Only a move larger than CLOCK_HYSTERESIS replaces the reported value; smaller moves keep
    // returning the last one. Because the value is static, one encoder's reading changes what
    // every encoder reports.
    if (difference > CLOCK_HYSTERESIS) {
        s_LastReportedClock.store(reading);
        return reading;
    }
    return last;
}

void IpmxEncoder::ResetReportedClock()
{
    // Back to 0, so the next GetOutputMeasuredClock reports any reading more than CLOCK_HYSTERESIS
    // away from 0.
    s_LastReportedClock.store(0);
}

void IpmxEncoder::Stop()
{
    m_Encoder.Reset();
    // Marking the service changed after the reset makes the next CommitConfig reconfigure the core
    // even when no setting moved.
    m_Changed = true;
}

void IpmxEncoder::CommitConfig()
{
    if (!m_Changed) {
        return;
    }
    // Set again before the work: a commit that does not get through leaves it for the next.
    m_Encoder.Reset();
    m_Changed = true;
    IpmxCommon::VideoInfo_t info;
    TicoxsEncoder::Config_t config = BuildConfig(info);
    // Line width and timestamp rate come from the output format BuildConfig chose, so they are
    // written only after it fills info.
    m_IpmxFpgaHal.SetPixelsPerline(info.width);
    m_IpmxFpgaHal.SetVideoTimestampIpmxOutput(info.frameRate);
    (void)m_Encoder.Configure(config);
    // Cleared whatever Configure returned. Nothing is retried until a setter or Stop marks the
    // service changed again.
    m_Changed = false;
}

TicoxsEncoder::Config_t IpmxEncoder::BuildConfig(IpmxCommon::VideoInfo_t& info)
{
    const VideoChromaFormat_e chroma =
        CommonInterface::GetOutputChromaFormat(m_InputChromaFormat, m_ColorMode, m_ChromaFormat);
    // The core encodes at most 10 bits per component.
    const VideoColorDepth_e depth = IpmxCommon::GetTranslateSupportedColorDepth(
        CommonInterface::GetOutputColorDepth(m_InputColorDepth, m_ColorMode, m_ColorDepth));
    // The output format follows the format mode: it comes from the input format or the manual
    // format, as CommonInterface decides.
    const DisplayType_e format = CommonInterface::GetOutputFormat(m_InputFormat, m_FormatMode, m_ManualFormat);
    info = IpmxCommon::GetTranslateVideoInfo(format);
    double bitsPerPixel = 0.0;
    unsigned bitrateMbps = 0;
    // Bits per pixel and Mbps are derived together from the bitrate mode, bitrate, bits-per-pixel
    // setting and output format. They feed the budget, the level and the header below.
    IpmxCommon::GetOutputBppAndBitrateMbps(m_BitrateMode, m_Bitrate, m_BitsPerPixel, format, bitsPerPixel, bitrateMbps);

    TicoxsEncoder::Config_t config;
    config.width = info.width;
    config.height = info.height;
    config.colorMode = TicoxsCommon::GetTranslateColorMode(chroma);
    config.bitDepth = static_cast<uint16_t>(IpmxCommon::GetTranslateColorDepth(depth));
    config.weightType = TicoxsCommon::GetTranslateWeightType(m_WeightType);
    config.csProfile = TicoxsCommon::GetTranslateCsProfile(m_Codec);
    // Budget in bytes per frame: width × bpp × height / 8. For example, 1920 × 4 × 1080 × 0.125 =
    // 1,036,800. The double is truncated when converted.
    config.budget = static_cast<uint32_t>(static_cast<double>(info.width) * bitsPerPixel * info.height * 0.125);
    // The profile code follows the chroma-format setting even while the colour mode follows the input.
    config.profile = TicoxsCommon::GetProfile(m_ChromaFormat, config.csProfile);
    // The level is chosen from the computed bits per pixel and the output format.
    config.level = TicoxsCommon::GetLevel(bitsPerPixel, format);
    SW_LOG_AT(m_Log, XP::Log::LEVEL_DEBUG, "CommitConfig", "bpp:%lf budget:%u bitrate:%uMbps colorimetry:%u",
              bitsPerPixel, config.budget, bitrateMbps, static_cast<unsigned>(m_InputColorimetry));
    (void)IpmxCommon::ConstructCodeStreamHeaderData(bitrateMbps, format, 0, config.profile, config.level, chroma,
                                                    config.bitDepth, m_InputColorimetry, config.header);
    return config;
}
