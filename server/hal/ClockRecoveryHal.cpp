/*
 * Recovers the output video clock of the video logic from the input stream's clock.
 * ConfigClockByVideoFormat records the formats, loads the output-to-input clock ratio M/N into the
 * logic through SetRcvClockRatio, and makes an initial clock setting through
 * CheckUpdateVideoInput. Later calls with initial false move the clock toward the target in steps
 * bounded by a limit. The ratio, the last programmed clock, the accepted RTCP offset and the
 * correction from UpdateFreqAdjustValue live in members shared by these calls, so the ratio must
 * be set before any clock is computed: while m_RatioN is 0 the computed clock is 0.
 */
#include "hal/ClockRecoveryHal.h"

#include "hal/VideoInputFpgaHal.h"
#include "ipmx/IpmxCommon.h"
#include "xp/CThread.h"

#include <log4cpp/Category.hh>

#include <algorithm>

namespace {

// REG_RATIO_N and REG_RATIO_M take effect through a 1-then-0 pulse on REG_RATIO_LOAD. The monitor
// pair selects a channel, then reads its level. REG_FREQ_COUNTERS holds two 16-bit counts.
constexpr uint32_t REG_RATIO_N = 0x91A40;
constexpr uint32_t REG_RATIO_M = 0x91A44;
constexpr uint32_t REG_RATIO_LOAD = 0x91A48;
constexpr uint32_t REG_RATIO_EQUAL = 0x91A4C;
constexpr uint32_t REG_MONITOR_SELECT = 0x92090;
constexpr uint32_t REG_MONITOR_LEVEL = 0x92094;
constexpr uint32_t REG_GENERATOR_RESET = 0x9A018;
constexpr uint32_t REG_FREQ_COUNTERS = 0x9A0C8;

// The logic's video clock of a format: (baseClock / rateDivisor) * 1000 / clockDivider.
uint32_t NominalClock(DisplayType_e format, VideoTimingStandard_e standard)
{
    const IpmxCommon::VideoClockInfo_t clock = IpmxCommon::GetVideoClockInfo(format, standard);
    if (clock.rateDivisor == 0 || clock.clockDivider == 0) {
        return 0;
    }
    // The division by rateDivisor comes first and truncates. For example, baseClock 1485,
    // rateDivisor 10 and clockDivider 1 give 148 * 1000 = 148000. A zero divisor gives 0 instead
    // of a division fault.
    return static_cast<uint32_t>(uint64_t{clock.baseClock / clock.rateDivisor} * 1000 / clock.clockDivider);
}

uint32_t Distance(uint32_t a, uint32_t b)
{
    return a > b ? a - b : b - a;
}

} // namespace

ClockRecoveryHal::ClockRecoveryHal(IMemAdapter& memAdapter, VideoInputFpgaHal& videoInputFpgaHal)
    : m_Log(log4cpp::Category::getInstance("sollwind.clockrecoveryfpgahal")), m_MemAdapter(memAdapter),
      m_VideoInputFpgaHal(videoInputFpgaHal)
{
}

ClockRecoveryHal::~ClockRecoveryHal() = default;

bool ClockRecoveryHal::CheckInputValid(uint32_t channel)
{
    // The lock spans the select write and the level read, so no other access can change the
    // selected channel between them.
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    m_MemAdapter.Write(REG_MONITOR_SELECT, channel);
    return m_MemAdapter.Read(REG_MONITOR_LEVEL) > INPUT_VALID_LEVEL;
}

uint32_t ClockRecoveryHal::UpdateFreqAdjustValue()
{
    const uint32_t first = m_MemAdapter.Read(REG_FREQ_COUNTERS);
    const uint32_t second = m_MemAdapter.Read(REG_FREQ_COUNTERS);
    // Upper half of the second read minus lower half of the first read. For example, 0x00F0 -
    // 0x0100 gives -16: the stored correction is -16 clamped to the limit, and the return value is
    // the unclamped 16.
    const int32_t difference = static_cast<int32_t>(second >> 16) - static_cast<int32_t>(first & 0xFFFF);
    m_FreqAdjustValue = std::clamp(difference, -FREQ_ADJUST_LIMIT, FREQ_ADJUST_LIMIT);
    return static_cast<uint32_t>(difference < 0 ? -difference : difference);
}

uint32_t ClockRecoveryHal::GetClockScaleFactor(uint32_t a, uint32_t b)
{
    if (a == 0 || b == 0) {
        return 0;
    }
    const uint32_t larger = std::max(a, b);
    const uint32_t smaller = std::min(a, b);
    const uint32_t quotient = larger / smaller;
    const double fraction = static_cast<double>(larger) / smaller - quotient;
    // Rounds larger/smaller to the nearest integer, with .5 rounding up, whatever the argument
    // order. For example, 100/30 gives 3, 100/40 (2.5) gives 3, and a zero argument gives 0.
    return fraction >= 0.5 ? quotient + 1 : quotient;
}

uint32_t ClockRecoveryHal::GetClockAdjustValue(DisplayType_e displayType, uint32_t value)
{
    // Step limit by display type: above 52 it is unchanged, 40..52 halves it, 16..39 divides it by
    // 3, and below 16 divides it by 4. For example, 300 at type 20 gives 100.
    if (displayType > 52) {
        return value;
    }
    if (displayType >= 40) {
        return value / 2;
    }
    if (displayType >= 16) {
        return value / 3;
    }
    return value / 4;
}

void ClockRecoveryHal::SetRcvClockRatio(DisplayType_e inputFormat, DisplayType_e outputFormat,
                                        VideoTimingStandard_e inputTimingStd, VideoTimingStandard_e outputTimingStd)
{
    unsigned inputNum = 0;
    unsigned inputDen = 0;
    unsigned outputNum = 0;
    unsigned outputDen = 0;
    IpmxCommon::GetTranslateFrameRateRatio(IpmxCommon::GetTranslateVideoInfo(inputFormat).frameRate, inputNum,
                                           inputDen);
    IpmxCommon::GetTranslateFrameRateRatio(IpmxCommon::GetTranslateVideoInfo(outputFormat).frameRate, outputNum,
                                           outputDen);
    const IpmxCommon::VideoTimingInfo_t input = IpmxCommon::GetVideoTimingInfo(inputFormat, inputTimingStd);
    const IpmxCommon::VideoTimingInfo_t output = IpmxCommon::GetVideoTimingInfo(outputFormat, outputTimingStd);
    // M/N = (outNum*inDen*outV*outH) / (inNum*outDen*inV*inH), reduced by their GCD. For example,
    // with equal frame rates, input totals 2200x1125 and output 1650x750, M = 1 and N = 2. If both
    // products are 0, the previous ratio is kept.
    const uint64_t a = uint64_t{outputNum} * inputDen * output.vTotal * output.hTotal;
    const uint64_t b = uint64_t{inputNum} * outputDen * input.vTotal * input.hTotal;
    const uint64_t g = IpmxCommon::GetGreatestCommonDivisor(a, b);
    if (g != 0) {
        m_RatioM = static_cast<uint32_t>(a / g);
        m_RatioN = static_cast<uint32_t>(b / g);
    }
    m_Log.debug("%s() inputFormat:%u outputFormat:%u ratioM:%u ratioN:%u", __func__,
                static_cast<uint32_t>(inputFormat), static_cast<uint32_t>(outputFormat), m_RatioM, m_RatioN);

    IMemAdapter::ScopedLock lock(m_MemAdapter);
    m_MemAdapter.Write(REG_RATIO_N, m_RatioN);
    m_MemAdapter.Write(REG_RATIO_M, m_RatioM);
    m_MemAdapter.Write(REG_RATIO_LOAD, 1);
    m_MemAdapter.Write(REG_RATIO_LOAD, 0);
    // Tells the logic whether input and output clocks are equal, for example after M = N = 1.
    m_MemAdapter.Write(REG_RATIO_EQUAL, m_RatioM == m_RatioN ? 1 : 0);
}

void ClockRecoveryHal::ResetVideoOutput()
{
    // The window's lock is not held across the wait: it would stall every register access
    // of the process for 200 ms.
    m_MemAdapter.Write(REG_GENERATOR_RESET, 1);
    XP::CThread::Sleep(OUTPUT_RESET_MS);
    m_MemAdapter.Write(REG_GENERATOR_RESET, 0);
}

void ClockRecoveryHal::ProgramClock(uint32_t clock)
{
    if (clock == 0) {
        // A zero clock is passed on with scale 0.
        m_VideoInputFpgaHal.SetJpegVideoClock(0, GENERATOR_REFERENCE, 0);
    } else {
        // The generator runs near 148.5 MHz and divides down to the wanted clock.
        const uint32_t scale = GetClockScaleFactor(GENERATOR_CLOCK, clock);
        // The generator is programmed at scale * clock. For example, if GENERATOR_CLOCK is
        // 148500000 and the clock is 74250000, scale is 2. m_LastClockFreq records the requested
        // clock, not the scaled one.
        m_VideoInputFpgaHal.SetJpegVideoClock(scale * clock, GENERATOR_REFERENCE, scale);
    }
    m_LastClockFreq = clock;
}

ClockRecoveryStatus_t ClockRecoveryHal::CheckUpdateVideoInput(bool initial, ClockRecoveryConfig_t config,
                                                              bool changed, VideoTimingStandard_e inputTimingStd,
                                                              VideoTimingStandard_e outputTimingStd,
                                                              uint32_t rtcpVideoClock, Enable_e clockMode)
{
    const uint32_t rcvClockFreq = NominalClock(m_InputFormat, inputTimingStd);
    const uint32_t limit = GetClockAdjustValue(m_OutputFormat, config.stepLimit);
    // The first setting uses no correction. After that, the last value from UpdateFreqAdjustValue
    // is multiplied by adjustGain in 64 bits.
    const int64_t freqAdjustValue = initial ? 0 : int64_t{m_FreqAdjustValue} * config.adjustGain;

    int64_t freqDifference = 0;
    int64_t adjust = 0;
    if (rtcpVideoClock != 0) {
        freqDifference = int64_t{rtcpVideoClock} - rcvClockFreq;
        const int64_t magnitude = freqDifference < 0 ? -freqDifference : freqDifference;
        if (magnitude <= config.maxDifference) {
            adjust = int64_t{rtcpVideoClock} + freqAdjustValue;
            m_FreqDifference = static_cast<int32_t>(freqDifference);
        } else {
            // Too far from the nominal clock to be trusted: keep the last accepted offset.
            adjust = int64_t{rcvClockFreq} + m_FreqDifference + freqAdjustValue;
        }
    } else {
        // Without an RTCP clock, the remembered offset is dropped, so a later rejected RTCP value
        // falls back to the plain nominal clock.
        m_FreqDifference = 0;
        adjust = int64_t{rcvClockFreq} + freqAdjustValue;
    }
    uint32_t adjustClock =
        m_RatioN == 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(adjust) * m_RatioM / m_RatioN);

    uint32_t candidate = 0;
    if (clockMode == ENABLE_ON) {
        // In ENABLE_ON mode recovery is bypassed and the output format's nominal clock is used as
        // is.
        adjustClock = NominalClock(m_OutputFormat, outputTimingStd);
        candidate = adjustClock;
    } else if (initial && (changed || clockMode == ENABLE_OFF)) {
        candidate = adjustClock;
    } else {
        const uint32_t distance = Distance(m_LastClockFreq, adjustClock);
        // rcvClockFreq is divided by 10000 before multiplying by 6. For example, 148500000 gives
        // 89100.
        const uint32_t threshold = rcvClockFreq / 10000 * 6;
        // A jump beyond the threshold is taken at once. A jump within limit is taken too. A jump
        // in between moves limit units toward the target: last 148500000, target 148500500 and
        // limit 100 give 148500100.
        if (distance > threshold) {
            m_Log.debug("%s() Error state - big clock diff. rcvClockFreq:%u rtcpVideoClock:%u freqDifference:%d "
                        "freqAdjustValue:%d adjustClock:%u adjustClockLimited:%u m_LastClockFreq:%u",
                        __func__, rcvClockFreq, rtcpVideoClock, static_cast<int32_t>(freqDifference),
                        static_cast<int32_t>(freqAdjustValue), adjustClock, adjustClock, m_LastClockFreq);
            candidate = adjustClock;
        } else if (distance <= limit) {
            candidate = adjustClock;
        } else {
            candidate = adjustClock > m_LastClockFreq ? m_LastClockFreq + limit : m_LastClockFreq - limit;
        }
    }

    if (!initial) {
        // Periodic updates write the generator only when the clock changes.
        if (candidate != m_LastClockFreq) {
            ProgramClock(candidate);
        }
    } else {
        ProgramClock(candidate);
        m_Log.info("%s() rcvClockFreq:%u rtcpVideoClock:%u freqDifference:%d freqAdjustValue:%d adjustClock:%u "
                   "adjustClockLimited:%u",
                   __func__, rcvClockFreq, rtcpVideoClock, static_cast<int32_t>(freqDifference),
                   static_cast<int32_t>(freqAdjustValue), adjustClock, candidate);
        // After an initial setting with a changed format or mode, the output generator is reset so
        // it restarts on the new clock.
        if (changed || clockMode == ENABLE_OFF) {
            ResetVideoOutput();
        }
    }
    // Returns the programmed clock, the RTCP clock and the upper 16-bit count of
    // REG_FREQ_COUNTERS.
    return {m_LastClockFreq, rtcpVideoClock, m_MemAdapter.Read(REG_FREQ_COUNTERS) >> 16};
}

ClockRecoveryStatus_t ClockRecoveryHal::ConfigClockByVideoFormat(uint32_t /*unused*/, DisplayType_e inputFormat,
                                                                 DisplayType_e outputFormat,
                                                                 VideoTimingStandard_e inputTimingStd,
                                                                 VideoTimingStandard_e outputTimingStd,
                                                                 uint32_t rtcpVideoClock, Enable_e clockMode)
{
    // Computed before the members are overwritten, because it compares against the previous format
    // and mode. ENABLE_OFF always counts as a change.
    const bool changed = outputFormat != m_OutputFormat || clockMode != m_ClockMode || clockMode == ENABLE_OFF;
    m_InputFormat = inputFormat;
    m_OutputFormat = outputFormat;
    m_ClockMode = clockMode;
    SetRcvClockRatio(inputFormat, outputFormat, inputTimingStd, outputTimingStd);
    return CheckUpdateVideoInput(true, FORMAT_CHANGE_CONFIG, changed, inputTimingStd, outputTimingStd,
                                 rtcpVideoClock, clockMode);
}
