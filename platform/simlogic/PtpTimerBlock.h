#pragma once
// Behavioural model of the logic's PTP timer block (window offsets 0x90A00-0x90AFF): the epoch
// counter and the two RTP media timers, all counting on a 200 MHz reference taken from a
// clock source with an oscillator error the test chooses.
//
// The epoch counter adds 10 ns per cycle of 200 MHz x M/N, so it advances 2 x M/N x (1 +
// oscillator error) nanoseconds per nanosecond of the source (M/N is 1/2 at reset: nominal
// rate). Set, signed add and ratio strobes act on the 0-to-1 edge; the cycle that takes an add
// does not count its own increment, so an add of x + 10 ns moves the counter by x. The current
// seconds read with their companion word (the seconds' bits 47-32). Each RTP timer counts at
// 200 MHz x M/N of its own (stopped until tuned); its capture control latches the epoch time
// and the timer's count plus its timestamp offset on 1; a phase load (bit 31) puts the
// timer's next tick that many reference cycles ahead and reads back 0; adjustment registers
// are kept but no slew runs, so the status reads 0. Every other offset of the range reads back
// what was written. Counters move in exact integer steps, so a SimClock gives repeatable
// values; ratio changes keep the fraction of the cycle in progress.
//
// Any thread; one lock guards the state; it calls nothing outside while holding it.
#include "simlogic/ClockSource.h"
#include "simlogic/ILogicModel.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace SimLogic {

class PtpTimerBlock : public ILogicModel {
public:
    static constexpr const char* MODEL_NAME = "ptp-timer";
    static constexpr uint32_t BASE = 0x90A00;
    static constexpr uint32_t SIZE = 0x100;
    static constexpr uint32_t TIMER_COUNT = 2;

    struct Epoch_t {
        uint64_t seconds;
        uint32_t nanoseconds;
    };

    explicit PtpTimerBlock(std::shared_ptr<ClockSource> clock);

    // Factory for the registry, on the machine's realtime clock. Option "oscillator_ppb": the
    // reference's frequency error in parts per billion (signed, default 0); option "offset_ns":
    // the epoch starts that far from the clock (signed, within a day) instead of at 0.
    static std::unique_ptr<ILogicModel> Create(const nlohmann::json& options, std::string& error);
    static constexpr int64_t MAX_START_OFFSET_NS = 86400LL * 1000000000LL;

    // The epoch counter holds the clock's time plus offsetNs from now on (a unit whose time was
    // set, off by that much).
    void StartAtClockPlus(int64_t offsetNs);

    // The reference's fractional frequency error (40e-6 runs 40 ppm fast), to 1e-12; from now on.
    void SetOscillatorError(double error);
    // What the epoch counter holds now (seconds floored for a negative counter).
    Epoch_t Epoch();
    // A timer's raw count now, without its timestamp offset.
    uint32_t TimerCount(uint32_t timer);

    std::string Name() const override;
    std::vector<Claim_t> Claims() const override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

private:
    // A counter stepping once per M/N of a reference cycle; the remainder is the progress
    // towards its next step, in units of which one step takes Denominator().
    struct Counter_t {
        uint32_t m = 0;
        uint32_t n = 0;
        unsigned __int128 remainder = 0;
    };
    struct Capture_t {
        uint32_t seconds = 0;
        uint32_t nanoseconds = 0;
        uint32_t label = 0;
    };

    void AdvanceLocked();
    uint64_t StepsLocked(Counter_t& counter, uint64_t elapsedNs) const;
    void SetRatioLocked(Counter_t& counter, uint32_t m, uint32_t n);
    void LoadPhaseLocked(uint32_t timer, uint32_t cycles);
    void StrobeLocked(uint32_t rel);
    bool TimerRegister(uint32_t rel, uint32_t& timer, int32_t& fromT) const;
    void WriteTimerLocked(uint32_t timer, int32_t fromT, uint32_t value, bool rising);
    uint32_t ReadLocked(uint32_t rel);
    uint32_t Reg(uint32_t rel) const;
    Epoch_t EpochLocked() const;
    uint64_t RatePerNs() const;

    const std::shared_ptr<ClockSource> m_Clock;
    std::mutex m_Lock;
    std::map<uint32_t, uint32_t> m_Registers; // by offset from BASE
    uint64_t m_LastNs;
    int64_t m_ErrorPpt = 0; // parts per 10^12
    __int128 m_EpochNs = 0;
    Counter_t m_Epoch;
    Counter_t m_Timer[TIMER_COUNT];
    uint32_t m_TimerCount[TIMER_COUNT] = {0, 0};
    Capture_t m_Capture[TIMER_COUNT];
};

} // namespace SimLogic
