#pragma once
// Driver of the logic's PTP timer block: the epoch counter (the unit's PTP time, advancing by
// a fixed increment on a clock derived from the 200 MHz reference by an M/N ratio) and two RTP
// media timers (timer 0 at 90 kHz, timer 1 at 48 kHz), each derived from the reference by its
// own M/N and kept in phase with the epoch counter: retuned to follow the epoch clock's
// correction, aligned hard by offset and phase, or slewed by a temporary ratio. It reaches the
// registers only through the callbacks given to init, relative to the block's base.
//
// No lock: the stack calls it from its main loop under its API lock; only the sample offset
// (two atomic words) is also read from the host's thread. Messages go to standard output; the
// "INFO:" and "WARNING:" lines only while verbose (the default until the device port clears
// it). Operations return 0 on success and the codes their lines name otherwise; a refused
// call writes no register. Without a base (or callbacks) every access prints a warning and
// fails (-1; reads give 0xDEADDEAD); an operation whose register write fails returns 1.
#include "ptp_stack/src/arch/ptp_reg_access.h"

#include <atomic>
#include <cstdint>

class ptp_api_class {
public:
    static constexpr uint32_t TIMER_COUNT = 2;
    static constexpr uint32_t MODE_INDEPENDENT = 2;

    void init(ptp_reg_read_fnc_t read, ptp_reg_write_fnc_t write, uint32_t base);
    void set_verbose(bool verbose) { m_Verbose = verbose; }
    bool get_verbose() const { return m_Verbose; }
    // Counter mode of a timer; only 2 (independent) is usable. Ignored for another timer.
    void set_timer_mode(uint32_t timer, uint32_t mode);
    // Per timer: scale its M/N towards requestedN in steps of tolerance.
    void set_timer_n_limit(uint32_t timer, bool limit, uint32_t requestedN, double tolerance);

    // Nanoseconds per epoch clock cycle, 1-255 (1 outside). Stored only.
    int set_epoch_timer_increment(int ns);
    // Loads the epoch counter; 1 for nanoseconds of a whole second or more.
    int set_epoch_time(uint32_t seconds, uint32_t nanoseconds, bool flag);
    // Steps the epoch counter by a signed amount; 1 before an increment is set.
    int add_sub_epoch_time(int32_t seconds, int32_t nanoseconds);
    // Sets the epoch clock to the nearest M/N of the reference and retunes both RTP timers to
    // it; 1 for a frequency above the reference.
    int set_epoch_timer_freq(double frequency, double* actual, double* error);

    // 0; 1 for a number other than 0 and 1; 2 when the timer is not in mode 2.
    int select_timer(int n);
    // Tunes the selected timer; with lock it follows the epoch clock's correction (1 while
    // unlocked); with store the request becomes the timer's nominal frequency.
    int set_timer_freq(double frequency, bool lock, bool store, double* actual, double* error);
    int set_all_timer_freqs(bool lock);
    // Captures the epoch time and the selected timer's label and works out the timer value at
    // its next tick and the reference cycles to it. 2 without a selected timer, 1 while
    // unlocked or before the timer's frequency was set.
    int timer_set_adj_precalc(bool correct, uint32_t* time, uint32_t* phase, uint32_t* timeLabel, double* error);
    // The RTP value of the next tick of a timer of the frequency after the given epoch time
    // (low 32 bits), reference cycles to it, and the rounding error in ns. 1 for a frequency
    // that is not positive.
    int calc_rtp_val_phase(uint32_t seconds, uint32_t nanoseconds, double frequency, uint32_t* time, uint32_t* phase,
                           double* error);
    // Hard alignment of the selected timer (1 when the capture fails) and of both timers.
    int setup_timer_ofs_phase();
    int setup_all_timer_ofs_phase();
    // Slews the selected timer back into phase: 0 started, 1 offset above max, 2 adjustment
    // running, 3 capture failed, 4 max too large, 5 no timer selected, 6 nothing to do.
    int adjust_timer_offset(int maxNs);
    // Slews both timers (aligning hard a timer whose offset is too large); returns timer 0's
    // code shifted left 16 OR timer 1's shifted left 8. Flag bit n prints timer n's result.
    int adjust_all_timer_offsets(int maxNs, uint32_t flags);

    // Lock status 1 retunes both timers to the epoch clock and aligns them hard.
    void set_lock_status(uint32_t status);
    uint32_t get_lock_status() const { return m_LockStatus; }
    void set_sample_offset(int32_t seconds, int32_t nanoseconds);
    void get_sample_offset(int32_t* seconds, int32_t* nanoseconds) const;

    // M/N approximating value (0 to 1) by continued-fraction convergents, to a relative error
    // of 2^-precision; with limitN scaled towards the requested N, which is replaced by the
    // result. error = |M/N - value|. A value outside 0-1 gives 0/1.
    void double_to_ratio(double value, bool limitN, double tolerance, uint32_t* m, uint32_t* n, double* error);

    // The epoch seconds, read consistently (at most 65536 attempts).
    uint32_t get_ptp_seconds();
    // "days hh:mm:ss" in a static buffer, overwritten by the next call.
    static const char* display_seconds(uint32_t seconds);

    int int_write_reg(uint32_t offset, uint32_t value);
    int int_read_reg(uint32_t offset, uint32_t* value);
    static double dabs(double value);

private:
    // The register offsets of one RTP timer.
    struct TimerRegs_t {
        uint32_t captureSeconds;
        uint32_t captureNanoseconds;
        uint32_t captureControl;
        uint32_t m;
        uint32_t n;
        uint32_t ratioStrobe;
        uint32_t offset;
        uint32_t timeLabel;
        uint32_t phase;
        uint32_t status;
        uint32_t adjustM;
        uint32_t adjustN;
        uint32_t adjustStrobe;
        uint32_t adjustLength;
        uint32_t index;
    };
    struct Capture_t {
        uint32_t seconds;
        uint32_t nanoseconds;
    };

    static TimerRegs_t RegsOf(uint32_t timer);
    int Strobe(uint32_t offset);
    const char* TimeText();
    double LockedRequest(double frequency);
    bool CaptureSelected(Capture_t& capture, uint32_t& timeLabel);
    void CorrectCapture(Capture_t& capture);
    int SlewStart(double differenceNs, bool negative);
    int AlignTimer(uint32_t timer);
    int AdjustOne(uint32_t timer, int maxNs, uint32_t flags);
    bool Initialised() const;

    ptp_reg_write_fnc_t m_Write = nullptr;
    ptp_reg_read_fnc_t m_Read = nullptr;
    bool m_Verbose = true;
    uint32_t m_TimerMode[TIMER_COUNT] = {MODE_INDEPENDENT, MODE_INDEPENDENT};
    uint32_t m_Base = 0;
    double m_ReferenceHz = 200000000.0;
    uint32_t m_RatioPrecision = 32;
    double m_TimerHz[TIMER_COUNT] = {90000.0, 48000.0};
    uint32_t m_LockStatus = 0;
    bool m_NLimit[TIMER_COUNT] = {false, false};
    uint32_t m_RequestedN[TIMER_COUNT] = {0, 0};
    double m_NTolerance[TIMER_COUNT] = {0.1, 0.1};
    uint32_t m_LastSeconds[2] = {0, 0};
    uint32_t m_EpochIncrement = 0;
    double m_EpochRatio = -1.0;
    bool m_FrequencySet[TIMER_COUNT] = {false, false};
    uint32_t m_EpochM = 0;
    uint32_t m_EpochN = 0;
    uint32_t m_TimerM[TIMER_COUNT] = {0, 0};
    uint32_t m_TimerN[TIMER_COUNT] = {0, 0};
    TimerRegs_t m_Selected = {};
    Capture_t m_PreviousCapture[TIMER_COUNT] = {};
    bool m_SelectedNLimit = false;
    uint32_t m_SelectedRequestedN = 0;
    double m_SelectedTolerance = 0.1;
    bool m_TimerSelected = false;
    std::atomic<int32_t> m_SampleOffsetSeconds{0};
    std::atomic<int32_t> m_SampleOffsetNanoseconds{0};
};
