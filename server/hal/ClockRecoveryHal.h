#pragma once
// Receiver-side pixel-clock recovery of the JPEG XS video path. The sender reports its video
// clock in RTCP and the logic offers a pair of 16-bit counters that show how the output drifts
// against the input; from both the driver derives the clock of the JPEG XS video clock
// generator, limits each step, and keeps the clock-ratio block on the output : input pixel
// rate ratio.
#include "common/UnitTypes.h"
#include "common/VideoTypes.h"
#include "hal/IMemAdapter.h"

#include <cstdint>

class VideoInputFpgaHal;

namespace log4cpp {
class Category;
}

struct ClockRecoveryConfig_t {
    uint32_t stepLimit = 0;     // base of the largest clock step per update
    uint32_t adjustGain = 0;    // multiplier of the frequency-adjust value
    uint32_t maxDifference = 0; // largest trusted |reported - nominal| clock, Hz
};

struct ClockRecoveryStatus_t {
    uint32_t clockFreq = 0;      // clock programmed after the update (0: generator off)
    uint32_t rtcpVideoClock = 0; // the reported clock the update was given
    uint32_t counter = 0;        // upper counter of the frequency-adjust register
    bool operator==(const ClockRecoveryStatus_t&) const = default;
};

class ClockRecoveryHal {
public:
    static constexpr int32_t FREQ_ADJUST_LIMIT = 200;
    static constexpr uint32_t GENERATOR_CLOCK = 148500000;   // the generator's multiplied clock
    static constexpr uint32_t GENERATOR_REFERENCE = 200000000;
    static constexpr uint32_t INPUT_VALID_LEVEL = 10;
    static constexpr uint32_t OUTPUT_RESET_MS = 200;
    static constexpr ClockRecoveryConfig_t FORMAT_CHANGE_CONFIG{30, 30, 0x600000};

    ClockRecoveryHal(IMemAdapter& memAdapter, VideoInputFpgaHal& videoInputFpgaHal);
    ~ClockRecoveryHal();
    ClockRecoveryHal(const ClockRecoveryHal&) = delete;
    ClockRecoveryHal& operator=(const ClockRecoveryHal&) = delete;

    // True when the receive monitor sees the channel's level above 10.
    bool CheckInputValid(uint32_t channel);
    // Derives the frequency-adjust value from the counters and keeps it clamped to +-200;
    // returns the magnitude before clamping.
    uint32_t UpdateFreqAdjustValue();
    // The larger divided by the smaller, halves rounded up; 0 when either is 0.
    static uint32_t GetClockScaleFactor(uint32_t a, uint32_t b);
    // The largest step per update for an output format: a share of the value that shrinks
    // with the format's size.
    static uint32_t GetClockAdjustValue(DisplayType_e displayType, uint32_t value);
    void SetRcvClockRatio(DisplayType_e inputFormat, DisplayType_e outputFormat, VideoTimingStandard_e inputTimingStd,
                          VideoTimingStandard_e outputTimingStd);
    // Blocks for 200 ms.
    void ResetVideoOutput();
    // One recovery update. The initial update (after a format change) programs the generator
    // whatever it held; later ones only move it, by limited steps.
    ClockRecoveryStatus_t CheckUpdateVideoInput(bool initial, ClockRecoveryConfig_t config, bool changed,
                                                VideoTimingStandard_e inputTimingStd,
                                                VideoTimingStandard_e outputTimingStd, uint32_t rtcpVideoClock,
                                                Enable_e clockMode);
    // A new format pair: ratio, clock, and an output reset when the output format or the
    // clock mode changed (always in clock mode 2).
    ClockRecoveryStatus_t ConfigClockByVideoFormat(uint32_t unused, DisplayType_e inputFormat,
                                                   DisplayType_e outputFormat, VideoTimingStandard_e inputTimingStd,
                                                   VideoTimingStandard_e outputTimingStd, uint32_t rtcpVideoClock,
                                                   Enable_e clockMode);

private:
    // Switches the generator to clock e (0 switches it off) and remembers it.
    void ProgramClock(uint32_t clock);

    log4cpp::Category& m_Log;
    IMemAdapter& m_MemAdapter;
    VideoInputFpgaHal& m_VideoInputFpgaHal;
    int32_t m_FreqAdjustValue = 0;
    uint32_t m_LastClockFreq = 0;
    int32_t m_FreqDifference = 0;
    DisplayType_e m_InputFormat = DISPLAY_TYPE_NONE;
    DisplayType_e m_OutputFormat = DISPLAY_TYPE_NONE;
    Enable_e m_ClockMode = ENABLE_NONE;
    uint32_t m_RatioM = 1;
    uint32_t m_RatioN = 1;
};
