/*
 * Writes the video process block's registers through a shared register window: output timing, the
 * output clock generator, source selections, a generator reset pulse, frame-rate conversion and
 * two buffer addresses. SetClockGenerate derives the clock generator's M and N in a local helper
 * from the mode and the two formats, then writes them and pulses a load. Multi-register and
 * read-modify-write sequences hold the window's lock, and ResetVideoGenerator deliberately does
 * not.
 */
#include "hal/VideoProcessFpgaHal.h"

#include "hal/VideoParamBlock.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

constexpr uint32_t REG_JPEGXS_ADDRESS_LOW = 0x900C0;
constexpr uint32_t REG_JPEGXS_ADDRESS_HIGH = 0x900C4;
constexpr uint32_t REG_RATE_CONVERSION = 0x97170;
constexpr uint32_t REG_RATE_CONVERSION_STEP = 0x97174;
constexpr uint32_t REG_TPG_MODE = 0x9A00C;
constexpr uint32_t REG_OUTPUT_SELECTION = 0x9A010;
constexpr uint32_t REG_INPUT_SELECTION = 0x9A014;
constexpr uint32_t REG_GENERATOR_RESET = 0x9A018;
constexpr uint32_t REG_THUMBNAIL_SELECTION = 0x9A01C;
constexpr uint32_t REG_CLOCK_M = 0x9A030;
constexpr uint32_t REG_CLOCK_N = 0x9A034;
constexpr uint32_t REG_CLOCK_LOAD = 0x9A038;
constexpr uint32_t REG_CLOCK_MODE = 0x9A03C;
constexpr uint32_t REG_OUTPUT_PARAMS = 0x9A050;
constexpr uint32_t REG_FRAME_ADDRESS_LOW = 0x9A0A0;
constexpr uint32_t REG_FRAME_ADDRESS_HIGH = 0x9A0D0;

constexpr uint32_t REFERENCE_CLOCK = 200000000;
constexpr uint32_t GENERATOR_RESET_MS = 200;

constexpr uint32_t RATE_KEEP_MASK = 0x80000000;
constexpr uint32_t RATE_CONVERSION_ON = 0x40000000;
constexpr uint32_t RATE_LOAD = 0x20000000;
constexpr uint32_t RATE_STEP_BASE = 5;

// M and N of the output clock generator.
void ComputeClockGenerate(VideoProcessFpgaHal::GenerateClockMode_e mode, DisplayType_e inputFormat,
                          DisplayType_e outputFormat, VideoTimingStandard_e inputTimingStd,
                          VideoTimingStandard_e outputTimingStd, uint32_t& m, uint32_t& n)
{
    // M and N are both 1 in this mode.
    if (mode == VideoProcessFpgaHal::GENERATE_CLOCK_SAME) {
        m = 1;
        n = 1;
        return;
    }
    // Zero divisors give M = 0 instead of dividing. Example: baseClock 148500, rateDivisor 1 and
    // clockDivider 4 give M = 148500 * 1000 / 4 = 37125000 against N = 200000000.
    if (mode == VideoProcessFpgaHal::GENERATE_CLOCK_REFERENCE) {
        // The logic's four-pixel video clock of the output format against the 200 MHz reference.
        const IpmxCommon::VideoClockInfo_t clock = IpmxCommon::GetVideoClockInfo(outputFormat, outputTimingStd);
        const uint64_t perDivisor = clock.rateDivisor ? clock.baseClock / clock.rateDivisor : 0;
        m = clock.clockDivider ? static_cast<uint32_t>(perDivisor * 1000 / clock.clockDivider) : 0;
        n = REFERENCE_CLOCK;
        return;
    }
    // Ratio of the output pixel rate to the input pixel rate, reduced.
    const VideoFrameRate_e inputRate = IpmxCommon::GetTranslateVideoInfo(inputFormat).frameRate;
    const VideoFrameRate_e outputRate = IpmxCommon::GetTranslateVideoInfo(outputFormat).frameRate;
    unsigned inputNum = 0;
    unsigned inputDen = 0;
    unsigned outputNum = 0;
    unsigned outputDen = 0;
    IpmxCommon::GetTranslateFrameRateRatio(inputRate, inputNum, inputDen);
    IpmxCommon::GetTranslateFrameRateRatio(outputRate, outputNum, outputDen);
    const IpmxCommon::VideoTimingInfo_t input = IpmxCommon::GetVideoTimingInfo(inputFormat, inputTimingStd);
    const IpmxCommon::VideoTimingInfo_t output = IpmxCommon::GetVideoTimingInfo(outputFormat, outputTimingStd);
    // The first operand is widened to 64 bits, so the products of rates and totals do not wrap at
    // 32 bits.
    const uint64_t a = static_cast<uint64_t>(outputNum) * inputDen * output.vTotal * output.hTotal;
    const uint64_t b = static_cast<uint64_t>(inputNum) * outputDen * input.vTotal * input.hTotal;
    const uint64_t g = IpmxCommon::GetGreatestCommonDivisor(a, b);
    // A zero divisor writes M = N = 0 instead of dividing by it.
    if (g == 0) {
        m = 0;
        n = 0;
        return;
    }
    // Only the reduced values are narrowed to 32 bits.
    m = static_cast<uint32_t>(a / g);
    n = static_cast<uint32_t>(b / g);
}

} // namespace

VideoProcessFpgaHal::VideoProcessFpgaHal(IMemAdapter& memAdapter)
    : m_MemAdapter(memAdapter), m_Log(log4cpp::Category::getInstance("sollwind.VideoProcessFpgaHal"))
{
}

VideoProcessFpgaHal::~VideoProcessFpgaHal() = default;

void VideoProcessFpgaHal::SetVideoParamRegister(const IpmxCommon::VideoTimingInfo_t& timing)
{
    VideoParamBlock::Write(m_MemAdapter, REG_OUTPUT_PARAMS, timing);
}

void VideoProcessFpgaHal::SetClockGenerate(GenerateClockMode_e mode, DisplayType_e inputFormat,
                                           DisplayType_e outputFormat, VideoTimingStandard_e inputTimingStd,
                                           VideoTimingStandard_e outputTimingStd)
{
    SW_LOG_DEBUG(m_Log,
                 "mode = %u videoInputFormat = %u videoOutputFormat = %u videoInputTimingStd = %u "
                 "videoOutputTimingStd = %u",
                 static_cast<uint32_t>(mode), static_cast<uint32_t>(inputFormat), static_cast<uint32_t>(outputFormat),
                 static_cast<uint32_t>(inputTimingStd), static_cast<uint32_t>(outputTimingStd));
    uint32_t m = 0;
    uint32_t n = 0;
    ComputeClockGenerate(mode, inputFormat, outputFormat, inputTimingStd, outputTimingStd, m, n);
    SW_LOG_DEBUG(m_Log, "clockGenM = %u clockGenN = %u", m, n);

    // One lock hold covers M, N, the load pulse and the mode, so the sequence cannot be
    // interleaved with other writes.
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    m_MemAdapter.Write(REG_CLOCK_M, m);
    m_MemAdapter.Write(REG_CLOCK_N, n);
    // The load is pulsed after both M and N are written, and the mode is written only after the
    // load.
    m_MemAdapter.Write(REG_CLOCK_LOAD, 1);
    m_MemAdapter.Write(REG_CLOCK_LOAD, 0);
    m_MemAdapter.Write(REG_CLOCK_MODE, mode);
}

void VideoProcessFpgaHal::SetTpgMode(VideoTpgMode_e mode)
{
    m_MemAdapter.Write(REG_TPG_MODE, mode);
}

void VideoProcessFpgaHal::SetVideoInputSelection(VideoInputSelection_e selection)
{
    m_MemAdapter.Write(REG_INPUT_SELECTION, selection);
}

void VideoProcessFpgaHal::SetVideoThumbnailInputSelection(VideoInputSelection_e selection)
{
    m_MemAdapter.Write(REG_THUMBNAIL_SELECTION, selection);
}

void VideoProcessFpgaHal::SetVideoOutputSelection(VideoOutputChannel_e channel, VideoOutputSelection_e selection)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    // This is a read-modify-write under the lock. Channel 0 owns bits 3-0 and channel 1 owns bits
    // 7-4, and the other channel's field is written back as read. Example: register 0x21, channel
    // 1, selection 3 gives 0x31.
    uint32_t value = m_MemAdapter.Read(REG_OUTPUT_SELECTION);
    if (channel == VIDEO_OUTPUT_CHANNEL_0) {
        value = (value & ~0xFu) | selection;
    } else if (channel == VIDEO_OUTPUT_CHANNEL_1) {
        value = (value & ~0xF0u) | static_cast<uint32_t>(selection) << 4;
    }
    m_MemAdapter.Write(REG_OUTPUT_SELECTION, value);
}

void VideoProcessFpgaHal::ResetVideoGenerator()
{
    // The window's lock is not held across the pulse: it would stall every other register
    // access of the process for the whole 200 ms.
    m_MemAdapter.Write(REG_GENERATOR_RESET, 1);
    // The caller is blocked for the full 200 ms between the two writes.
    XP::CThread::Sleep(GENERATOR_RESET_MS);
    m_MemAdapter.Write(REG_GENERATOR_RESET, 0);
}

void VideoProcessFpgaHal::SetFrameRateCvtInFrmBufRd(VideoFrameRate_e firstRate, VideoFrameRate_e secondRate)
{
    const uint32_t a = IpmxCommon::GetTranslateFrameRate(firstRate);
    const uint32_t b = IpmxCommon::GetTranslateFrameRate(secondRate);
    uint32_t step = RATE_STEP_BASE;
    uint32_t conversion = 0;
    // Equal rates leave step at 5 and conversion off. Otherwise the integer ratio of larger to
    // smaller goes into bits 8 and up. Example: translated rates 60 and 30 give step 5 | 2 << 8 =
    // 0x205.
    if (a != b) {
        const uint32_t larger = a > b ? a : b;
        const uint32_t smaller = a > b ? b : a;
        step |= (smaller ? larger / smaller : 0) << 8;
        conversion = RATE_CONVERSION_ON;
    }
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    // Bit 31 of the current value is kept. The conversion flag goes in bit 30, the first rate in
    // the low bits and the second at bit 16. The word is written once with the load bit 29 set,
    // once without, and then the step is written.
    const uint32_t value = (m_MemAdapter.Read(REG_RATE_CONVERSION) & RATE_KEEP_MASK) | conversion | a | b << 16;
    m_MemAdapter.Write(REG_RATE_CONVERSION, value | RATE_LOAD);
    m_MemAdapter.Write(REG_RATE_CONVERSION, value);
    m_MemAdapter.Write(REG_RATE_CONVERSION_STEP, step);
}

void VideoProcessFpgaHal::SetVideoFrameAddress(uint64_t address)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    // The high word is written before the low word, both in one lock hold.
    m_MemAdapter.Write(REG_FRAME_ADDRESS_HIGH, static_cast<uint32_t>(address >> 32));
    m_MemAdapter.Write(REG_FRAME_ADDRESS_LOW, static_cast<uint32_t>(address));
}

void VideoProcessFpgaHal::SetJpegXsReservedAddress(uint64_t address)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    // The high word is written first and the low word last, both in one lock hold.
    m_MemAdapter.Write(REG_JPEGXS_ADDRESS_HIGH, static_cast<uint32_t>(address >> 32));
    m_MemAdapter.Write(REG_JPEGXS_ADDRESS_LOW, static_cast<uint32_t>(address));
}
