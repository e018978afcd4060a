/*
 * Models the PTP timer block: a 10 ns-step epoch counter and two timer counters, each stepping at
 * M/N of the 200 MHz reference, scaled by the oscillator error, with the fraction of a step
 * carried exactly in a remainder. Every public call takes m_Lock and first runs AdvanceLocked,
 * which brings all counters up to the clock source's now. Writes are stored by offset from BASE. A
 * 0-to-1 edge on bit 0 of a strobe register, or a write into a timer's window, then acts on the
 * counters. Reads of the seconds and capture registers are computed.
 */
#include "simlogic/PtpTimerBlock.h"

#include "simlogic/RealtimeClock.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace SimLogic {

namespace {

// Offsets from the block's base.
constexpr uint32_t REG_SET_SECONDS = 0x20;
constexpr uint32_t REG_SET_NANOSECONDS = 0x24;
constexpr uint32_t REG_SET_STROBE = 0x28;
constexpr uint32_t REG_EPOCH_M = 0x30;
constexpr uint32_t REG_EPOCH_N = 0x34;
constexpr uint32_t REG_RATIO_STROBE = 0x38;
constexpr uint32_t REG_ADD_SECONDS = 0x40;     // signed
constexpr uint32_t REG_ADD_NANOSECONDS = 0x44; // signed
constexpr uint32_t REG_ADD_STROBE = 0x48;
constexpr uint32_t REG_SECONDS = 0x50;
constexpr uint32_t REG_SECONDS_HIGH = 0x54; // bits 47-32 of the seconds
// Per RTP timer, relative to its T.
constexpr uint32_t TIMER_T[PtpTimerBlock::TIMER_COUNT] = {0x90, 0xD0};
constexpr int32_t T_CAPTURE_SECONDS = -0x0C;
constexpr int32_t T_CAPTURE_NANOSECONDS = -0x08;
constexpr int32_t T_CAPTURE_CONTROL = -0x04;
constexpr int32_t T_M = 0x00;
constexpr int32_t T_N = 0x04;
constexpr int32_t T_RATIO_STROBE = 0x08;
constexpr int32_t T_OFFSET = 0x0C;
constexpr int32_t T_LABEL = 0x10;
constexpr int32_t T_PHASE = 0x14;
constexpr int32_t T_STATUS = 0x1C;
constexpr int32_t T_LAST = 0x2C;

constexpr uint32_t PHASE_LOAD = 0x80000000U;
constexpr int64_t NS_PER_S = 1000000000;
constexpr int64_t EPOCH_INCREMENT_NS = 10;
// One reference cycle of 200 MHz.
constexpr uint64_t REFERENCE_CYCLE_NS = 5;
constexpr int64_t PPT = 1000000000000LL;
// Long gaps are counted in pieces so that the products stay inside 128 bits.
constexpr uint64_t MAX_STEP_NS = 1ULL << 30;

} // namespace

PtpTimerBlock::PtpTimerBlock(std::shared_ptr<ClockSource> clock) : m_Clock(std::move(clock)), m_LastNs(m_Clock->NowNs())
{
    // M of 1 and N of 2 give one 10 ns step per two 5 ns cycles, so the epoch runs at the clock's
    // rate: 1000 ns elapsed gives 100 steps, or 1000 ns of epoch.
    m_Epoch.m = 1;
    m_Epoch.n = 2;
}

std::unique_ptr<ILogicModel> PtpTimerBlock::Create(const nlohmann::json& options, std::string& error)
{
    auto block = std::make_unique<PtpTimerBlock>(std::make_shared<RealtimeClock>());
    const auto it = options.find("oscillator_ppb");
    if (it != options.end()) {
        if (!it->is_number_integer() || std::llabs(it->get<int64_t>()) >= 1000000000) {
            error = std::string(MODEL_NAME) + ": \"oscillator_ppb\" must be a whole number of parts per billion";
            return nullptr;
        }
        block->SetOscillatorError(static_cast<double>(it->get<int64_t>()) * 1e-9);
    }
    const auto offset = options.find("offset_ns");
    if (offset != options.end()) {
        // Within a day either way: enough for any lab, and far from the counter's limits.
        if (!offset->is_number_integer() || std::llabs(offset->get<int64_t>()) >= MAX_START_OFFSET_NS) {
            error = std::string(MODEL_NAME) + ": \"offset_ns\" must be a whole number of nanoseconds within a day";
            return nullptr;
        }
        block->StartAtClockPlus(offset->get<int64_t>());
    }
    return block;
}

void PtpTimerBlock::StartAtClockPlus(int64_t offsetNs)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    AdvanceLocked();
    // The epoch is set to the clock's now plus the offset; the epoch counter's remainder is left
    // as it is.
    m_EpochNs = static_cast<__int128>(m_LastNs) + offsetNs;
}

void PtpTimerBlock::SetOscillatorError(double error)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    AdvanceLocked();
    const double ppt = std::round(error * static_cast<double>(PPT));
    // The error is clamped to between 1-PPT and PPT, so RatePerNs stays between 1 and 2*PPT and
    // never stops or reverses the counters. Time before the call has already been counted at the
    // old rate.
    m_ErrorPpt =
        static_cast<int64_t>(std::fmax(std::fmin(ppt, static_cast<double>(PPT)), static_cast<double>(1 - PPT)));
}

PtpTimerBlock::Epoch_t PtpTimerBlock::Epoch()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    AdvanceLocked();
    return EpochLocked();
}

uint32_t PtpTimerBlock::TimerCount(uint32_t timer)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    AdvanceLocked();
    return timer < TIMER_COUNT ? m_TimerCount[timer] : 0;
}

std::string PtpTimerBlock::Name() const
{
    return MODEL_NAME;
}

std::vector<ILogicModel::Claim_t> PtpTimerBlock::Claims() const
{
    return {{BASE, SIZE}};
}

uint32_t PtpTimerBlock::Read(uint32_t offset)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    AdvanceLocked();
    return ReadLocked(offset - BASE);
}

void PtpTimerBlock::Write(uint32_t offset, uint32_t value)
{
    const uint32_t rel = offset - BASE;
    std::lock_guard<std::mutex> lock(m_Lock);
    AdvanceLocked();
    // The edge is judged against the previously stored value, so bit 0 must be written back to 0
    // before the next strobe acts.
    const bool rising = (Reg(rel) & 1U) == 0 && (value & 1U) != 0;
    m_Registers[rel] = value;
    uint32_t timer = 0;
    int32_t fromT = 0;
    // Registers in a timer's window act only through WriteTimerLocked, never as global strobes.
    if (TimerRegister(rel, timer, fromT)) {
        WriteTimerLocked(timer, fromT, value, rising);
    } else if (rising) {
        StrobeLocked(rel);
    }
}

void PtpTimerBlock::StrobeLocked(uint32_t rel)
{
    switch (rel) {
    case REG_SET_STROBE:
        m_EpochNs = static_cast<__int128>(Reg(REG_SET_SECONDS)) * NS_PER_S + Reg(REG_SET_NANOSECONDS);
        m_Epoch.remainder = 0;
        break;
    case REG_RATIO_STROBE: SetRatioLocked(m_Epoch, Reg(REG_EPOCH_M), Reg(REG_EPOCH_N)); break;
    case REG_ADD_STROBE:
        // Both fields are signed, and one 10 ns increment is taken off: adding 1 s and 0 ns moves
        // the epoch forward 999999990 ns.
        m_EpochNs += static_cast<__int128>(static_cast<int32_t>(Reg(REG_ADD_SECONDS))) * NS_PER_S +
                     static_cast<int32_t>(Reg(REG_ADD_NANOSECONDS)) - EPOCH_INCREMENT_NS;
        break;
    default: break;
    }
}

void PtpTimerBlock::WriteTimerLocked(uint32_t timer, int32_t fromT, uint32_t value, bool rising)
{
    const uint32_t t = TIMER_T[timer];
    if (fromT == T_CAPTURE_CONTROL && rising) {
        const Epoch_t now = EpochLocked();
        // The label is the timer's count plus its offset register at the moment of the edge.
        m_Capture[timer] = {static_cast<uint32_t>(now.seconds), now.nanoseconds,
                            m_TimerCount[timer] + Reg(t + T_OFFSET)};
    } else if (fromT == T_RATIO_STROBE && rising) {
        SetRatioLocked(m_Timer[timer], Reg(t + T_M), Reg(t + T_N));
    } else if (fromT == T_PHASE) {
        if (value & PHASE_LOAD) {
            LoadPhaseLocked(timer, value & ~PHASE_LOAD);
        }
        // The phase register is cleared after every write, so it always reads 0 and a load acts
        // once per write.
        m_Registers[t + T_PHASE] = 0;
    }
}

uint32_t PtpTimerBlock::ReadLocked(uint32_t rel)
{
    if (rel == REG_SECONDS) {
        return static_cast<uint32_t>(EpochLocked().seconds);
    }
    // These are bits 47:32 of the seconds: 0x100000005 seconds reads 5 from the low register and 1
    // here.
    if (rel == REG_SECONDS_HIGH) {
        return static_cast<uint32_t>(EpochLocked().seconds >> 32) & 0xFFFFU;
    }
    uint32_t timer = 0;
    int32_t fromT = 0;
    if (TimerRegister(rel, timer, fromT)) {
        switch (fromT) {
        case T_CAPTURE_SECONDS: return m_Capture[timer].seconds;
        case T_CAPTURE_NANOSECONDS: return m_Capture[timer].nanoseconds;
        case T_LABEL: return m_Capture[timer].label;
        case T_STATUS: return 0;
        default: break;
        }
    }
    return Reg(rel);
}

bool PtpTimerBlock::TimerRegister(uint32_t rel, uint32_t& timer, int32_t& fromT) const
{
    for (uint32_t i = 0; i < TIMER_COUNT; ++i) {
        const int32_t d = static_cast<int32_t>(rel) - static_cast<int32_t>(TIMER_T[i]);
        // Timer 0's window is 0x84-0xBC and timer 1's is 0xC4-0xFC; fromT is the offset from that
        // timer's T.
        if (d >= T_CAPTURE_SECONDS && d <= T_LAST) {
            timer = i;
            fromT = d;
            return true;
        }
    }
    return false;
}

uint32_t PtpTimerBlock::Reg(uint32_t rel) const
{
    const auto it = m_Registers.find(rel);
    return it == m_Registers.end() ? 0 : it->second;
}

PtpTimerBlock::Epoch_t PtpTimerBlock::EpochLocked() const
{
    __int128 seconds = m_EpochNs / NS_PER_S;
    __int128 rest = m_EpochNs % NS_PER_S;
    // Floor division keeps the nanoseconds in 0..999999999: an epoch of -1 ns gives seconds of -1
    // and 999999999 ns.
    if (rest < 0) {
        rest += NS_PER_S;
        seconds -= 1;
    }
    return {static_cast<uint64_t>(seconds), static_cast<uint32_t>(rest)};
}

uint64_t PtpTimerBlock::RatePerNs() const
{
    return static_cast<uint64_t>(PPT + m_ErrorPpt);
}

void PtpTimerBlock::AdvanceLocked()
{
    const uint64_t now = m_Clock->NowNs();
    // A clock that stands still or steps back counts nothing, and m_LastNs stays put so the same
    // span is not counted twice when the clock moves on.
    if (now <= m_LastNs) {
        return;
    }
    uint64_t elapsed = now - m_LastNs;
    m_LastNs = now;
    while (elapsed > 0) {
        // A piece of at most 2^30 ns, times M (under 2^32), times a rate under 2^41, stays below
        // 2^103, which leaves room in 128 bits for the remainder.
        const uint64_t piece = elapsed < MAX_STEP_NS ? elapsed : MAX_STEP_NS;
        elapsed -= piece;
        m_EpochNs += static_cast<__int128>(StepsLocked(m_Epoch, piece)) * EPOCH_INCREMENT_NS;
        for (uint32_t i = 0; i < TIMER_COUNT; ++i) {
            m_TimerCount[i] += static_cast<uint32_t>(StepsLocked(m_Timer[i], piece));
        }
    }
}

uint64_t PtpTimerBlock::StepsLocked(Counter_t& counter, uint64_t elapsedNs) const
{
    // A zero M or N stops the counter and keeps its remainder.
    if (counter.m == 0 || counter.n == 0) {
        return 0;
    }
    // Steps = elapsed / 5 ns x M / N x (1 + error), kept exact with the remainder.
    const unsigned __int128 denominator = static_cast<unsigned __int128>(REFERENCE_CYCLE_NS) * counter.n * PPT;
    // Progress is counted in units where one step is 5 x N x PPT. With M of 1, N of 2 and no
    // error, 1000 ns gives 1e15 against a denominator of 1e13: 100 steps and no remainder.
    const unsigned __int128 progress =
        counter.remainder + static_cast<unsigned __int128>(elapsedNs) * counter.m * RatePerNs();
    counter.remainder = progress % denominator;
    return static_cast<uint64_t>(progress / denominator);
}

void PtpTimerBlock::SetRatioLocked(Counter_t& counter, uint32_t m, uint32_t n)
{
    // The fraction of the cycle in progress carries over, so that frequent ratio changes (a
    // servo steering) do not lose time.
    long double fraction = 0;
    if (counter.n != 0) {
        fraction = static_cast<long double>(counter.remainder) /
                   static_cast<long double>(static_cast<unsigned __int128>(REFERENCE_CYCLE_NS) * counter.n * PPT);
    }
    counter.m = m;
    counter.n = n;
    const unsigned __int128 denominator = static_cast<unsigned __int128>(REFERENCE_CYCLE_NS) * n * PPT;
    // The old remainder, as a fraction of the old denominator, is scaled to the new one: half a
    // step under N of 2 stays half a step under N of 4. A new N of 0 clears it, and the clamp
    // keeps rounding from reaching a full step.
    counter.remainder = n != 0 ? static_cast<unsigned __int128>(fraction * static_cast<long double>(denominator)) : 0;
    if (n != 0 && counter.remainder >= denominator) {
        counter.remainder = denominator - 1;
    }
}

void PtpTimerBlock::LoadPhaseLocked(uint32_t timer, uint32_t cycles)
{
    Counter_t& counter = m_Timer[timer];
    if (counter.m == 0 || counter.n == 0) {
        return;
    }
    const unsigned __int128 denominator = static_cast<unsigned __int128>(REFERENCE_CYCLE_NS) * counter.n * PPT;
    // toTick is the progress that the given reference cycles add, so leaving the denominator minus
    // toTick makes the counter step exactly when those cycles have passed.
    const unsigned __int128 toTick =
        static_cast<unsigned __int128>(cycles) * REFERENCE_CYCLE_NS * counter.m * RatePerNs();
    if (toTick == 0) {
        // Zero cycles leave the remainder one unit short of a step, so any progress ticks at once.
        counter.remainder = denominator - 1;
    } else {
        // A delay of a full step or more is held to one full step from now.
        counter.remainder = toTick >= denominator ? 0 : denominator - toTick;
    }
}

} // namespace SimLogic
