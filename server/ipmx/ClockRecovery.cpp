/*
 * Drives the clock-recovery hardware from data-engine variables and from the receive format
 * reported through AdjustClock. Changes to output format, timing or seamless switching raise
 * m_Pending and schedule CommitConfig. CommitConfig reconfigures the HAL, resets a state machine
 * and starts a status event that publishes statistics. Each AdjustClock call with an unchanged
 * format steps that machine from reset, through waiting for input and settling, to adjusting,
 * where every call samples the hardware and records current, highest and lowest values. One mutex
 * guards settings, state and statistics, and HAL and engine calls run on copies outside it.
 */
#include "ipmx/ClockRecovery.h"

#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

// Unit-wide variables live at .0. The decoder's native format is read from .1 only in UpdateVars
// and is not followed as a sink.
const CSF::COid UNIT_INSTANCE(".0");
const CSF::COid DECODER_INSTANCE(".1");
constexpr char REQUESTER[] = "ClockRecovery";

// The followed variables of other groups, all at ".0".
const char* const UNIT_SINKS[] = {"inputselectionSeamlessSwitchingState", "outputVideoFormat",
                                  "outputVideoTimingStandard"};
// The own variables, at the instance.
const char* const OWN_SINKS[] = {"clockrecoveryBufferStepValue", "clockrecoveryAdjustValue", "clockrecoveryMaxDiff",
                                 "clockrecoveryClearStatusApply"};

// A decimal integer when the text is exactly one; otherwise "true"/"false" in any case give
// 1/0 and anything else leaves the value as it was.
uint32_t ParseValue(const std::string& text, uint32_t current)
{
    // errno is cleared so an overflow reported by strtoll is not confused with an earlier error.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The round trip through to_string accepts only canonical text: "42" and "-1" pass, and "-1"
    // becomes 4294967295. "+5", "007", " 5" and "5x" fall through to the boolean check.
    if (!text.empty() && end != nullptr && *end == '\0' && errno == 0 && std::to_string(value) == text) {
        return static_cast<uint32_t>(value);
    }
    std::string lower = text;
    // Lower-casing first lets "TRUE" and "False" parse too.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "true") {
        return 1;
    }
    if (lower == "false") {
        return 0;
    }
    return current;
}

void Raise(uint32_t& highest, uint32_t sample)
{
    highest = std::max(highest, sample);
}

void Lower(uint32_t& lowest, uint32_t sample)
{
    lowest = std::min(lowest, sample);
}

} // namespace

ClockRecovery::ClockRecovery(const CSF::COid& inst, CSF::CCsfServer& server, XP::CSchedule& schedule,
                             ClockRecoveryHal& hal)
    : CSF::IManagedEventSink("ClockRecovery"),
      m_Log(log4cpp::Category::getInstance("sw.clockrecovery")),
      m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_Hal(hal),
      m_Oid(inst)
{
    (void)server.RegCsfEventHandler(this);
    (void)m_Engine.CreateGroup(GROUP, m_Oid, this);
    RegisterSinks(true);
    // UpdateVars raises m_Pending, so the commit scheduled next has work to do.
    UpdateVars();
    // With delay 0, the first HAL configuration runs from the scheduler rather than inside the
    // constructor.
    m_CommitEvent = m_Schedule.AddEvent([this] { CommitConfig(); }, 0);
}

ClockRecovery::~ClockRecovery()
{
    {
        // Cancelled under the same lock that CommitConfig and RequestCommit hold when they swap
        // these events.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_StatusEvent.Cancel();
        m_CommitEvent.Cancel();
    }
    RegisterSinks(false);
    m_Engine.UnregCsfEventHandler(this);
    m_Engine.ForgetHandler(this);
    m_Engine.ForgetSink(this);
}

void ClockRecovery::RegisterSinks(bool reg)
{
    for (const char* name : UNIT_SINKS) {
        (void)(reg ? m_Engine.RegisterVarSink(name, this, UNIT_INSTANCE.OidStr())
                   : m_Engine.UnregisterVarSink(name, this, UNIT_INSTANCE.OidStr()));
    }
    for (const char* name : OWN_SINKS) {
        (void)(reg ? m_Engine.RegisterVarSink(name, this, m_Oid.OidStr())
                   : m_Engine.UnregisterVarSink(name, this, m_Oid.OidStr()));
    }
}

void ClockRecovery::UpdateVars()
{
    auto get = [this](const char* name, const CSF::COid& inst) {
        return m_Engine.GetVar(REQUESTER, name, inst).Val().ToUInt32(0);
    };
    const auto rcv = static_cast<DisplayType_e>(get("videodecodeNativeFormat", DECODER_INSTANCE));
    const auto out = static_cast<DisplayType_e>(get("outputVideoFormat", UNIT_INSTANCE));
    const auto seamless = static_cast<Enable_e>(get("inputselectionSeamlessSwitchingState", UNIT_INSTANCE));
    const uint32_t step = get("clockrecoveryBufferStepValue", m_Oid);
    const uint32_t adjust = get("clockrecoveryAdjustValue", m_Oid);
    const uint32_t maxDiff = get("clockrecoveryMaxDiff", m_Oid);
    {
        // The timing standards are not read here and keep their previous values.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_RcvDisplayType = rcv;
        m_OutDisplayType = out;
        m_Seamless = seamless;
        // The names map crosswise: clockrecoveryAdjustValue feeds stepLimit and
        // clockrecoveryBufferStepValue feeds adjustGain, the same mapping HandleEvent and
        // GetVolatileVal use.
        m_Config.stepLimit = adjust;
        m_Config.adjustGain = step;
        m_Config.maxDifference = maxDiff;
    }
    // Raised only after the values are stored, so a commit that takes the flag snapshots them.
    m_Pending.store(true, std::memory_order_release);
}

ClockRecovery::Settings_t ClockRecovery::Snapshot()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Callers pass this copy to the HAL, so hardware calls run without the mutex.
    return {m_RcvDisplayType, m_OutDisplayType, m_RcvTimingStd, m_OutTimingStd, m_Seamless, m_SenderClock, m_Config};
}

void ClockRecovery::CommitConfig()
{
    // exchange tests and clears the flag at once, so of several queued commits only the first
    // after a request reconfigures; the rest return here.
    if (!m_Pending.exchange(false, std::memory_order_acq_rel)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The status event stops before the HAL is reconfigured, so nothing is published during
        // it.
        m_StatusEvent.Cancel();
    }
    const Settings_t s = Snapshot();
    SW_LOG_INFO(m_Log, "configuring for format %u -> %u, timing %u -> %u", static_cast<unsigned>(s.rcvDisplayType),
                static_cast<unsigned>(s.outDisplayType), static_cast<unsigned>(s.rcvTimingStd),
                static_cast<unsigned>(s.outTimingStd));
    (void)m_Hal.ConfigClockByVideoFormat(0, s.rcvDisplayType, s.outDisplayType, s.rcvTimingStd, s.outTimingStd,
                                         s.senderClock, s.seamless);
    // Built outside the lock and swapped in under it; the second cancel drops any status event
    // another commit installed meanwhile.
    XP::CSchedule::CEvent status = m_Schedule.AddEvent([this] { UpdateStatus(); }, STATUS_PERIOD_MS, true);
    std::lock_guard<std::mutex> lock(m_Mutex);
    // RESET makes the next ConfigClockRecovery clear the statistics and wait for input again.
    m_State = STATE_RESET;
    m_StatusEvent.Cancel();
    m_StatusEvent = status;
}

void ClockRecovery::AdjustClock(DisplayType_e displayType, VideoTimingStandard_e timingStandard,
                                unsigned int senderClock)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The sender clock is stored on every call but never triggers a commit by itself; it
        // reaches the HAL at the next commit or adjustment snapshot.
        m_SenderClock = senderClock;
        if (displayType != m_RcvDisplayType || timingStandard != m_RcvTimingStd) {
            m_RcvDisplayType = displayType;
            m_RcvTimingStd = timingStandard;
            changed = true;
        }
    }
    if (changed) {
        m_Pending.store(true, std::memory_order_release);
        // A format or timing change reconfigures at once on the caller's thread, not through the
        // scheduler.
        CommitConfig();
    } else {
        ConfigClockRecovery();
    }
}

void ClockRecovery::ConfigClockRecovery()
{
    // State is read and advanced under the lock, then acted on outside it. Trace after a commit:
    // call 1 clears statistics (RESET to WAIT_INPUT), call 2 sees valid input (to SETTLE), and
    // call 3 only moves to ADJUST. Call 4 is the first to sample the hardware, and later calls
    // stay in ADJUST.
    uint32_t state = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        state = m_State;
        if (state == STATE_RESET) {
            ClearClockStatus();
            m_State = STATE_WAIT_INPUT;
        } else if (state == STATE_SETTLE) {
            m_State = STATE_ADJUST;
        }
    }
    if (state == STATE_WAIT_INPUT) {
        // The video receive channels of AV group 0 and of AV group 1.
        if (m_Hal.CheckInputValid(0) || m_Hal.CheckInputValid(3)) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Rechecked because a commit may have reset the state while the inputs were being
            // checked.
            if (m_State == STATE_WAIT_INPUT) {
                m_State = STATE_SETTLE;
            }
        }
    } else if (state == STATE_ADJUST) {
        const Settings_t s = Snapshot();
        (void)m_Hal.UpdateFreqAdjustValue();
        // Uses the snapshot's config, so tuning values changed by HandleEvent apply from the next
        // adjustment on.
        const ClockRecoveryStatus_t status = m_Hal.CheckUpdateVideoInput(false, s.config, false, s.rcvTimingStd,
                                                                         s.outTimingStd, s.senderClock, s.seamless);
        std::lock_guard<std::mutex> lock(m_Mutex);
        UpdateClockStatus(status);
    }
}

void ClockRecovery::ClearClockStatus()
{
    // Called only with m_Mutex held; it also withdraws any pending clear request.
    m_ClearRequest = false;
    m_Stats = Stats_t();
}

void ClockRecovery::UpdateClockStatus(const ClockRecoveryStatus_t& status)
{
    // A pending clear drops this sample along with the old statistics; the next sample starts new
    // current, highest and lowest values.
    if (m_ClearRequest) {
        ClearClockStatus();
        return;
    }
    m_Stats.current = status;
    Raise(m_Stats.highest.clockFreq, status.clockFreq);
    Raise(m_Stats.highest.rtcpVideoClock, status.rtcpVideoClock);
    Raise(m_Stats.highest.counter, status.counter);
    Lower(m_Stats.lowest.clockFreq, status.clockFreq);
    Lower(m_Stats.lowest.rtcpVideoClock, status.rtcpVideoClock);
    Lower(m_Stats.lowest.counter, status.counter);
}

void ClockRecovery::UpdateStatus()
{
    Stats_t stats;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Copied under the lock so the nine engine updates below run without it.
        stats = m_Stats;
    }
    const std::pair<const char*, uint32_t> values[] = {
        {"clockrecoveryCurrentRecoveryClock", stats.current.clockFreq},
        {"clockrecoveryCurrentRtcpClock", stats.current.rtcpVideoClock},
        {"clockrecoveryCurrentBufferLevel", stats.current.counter},
        {"clockrecoveryMaxRecoveryClock", stats.highest.clockFreq},
        {"clockrecoveryMaxRtcpClock", stats.highest.rtcpVideoClock},
        {"clockrecoveryMaxBufferLevel", stats.highest.counter},
        {"clockrecoveryMinRecoveryClock", stats.lowest.clockFreq},
        {"clockrecoveryMinRtcpClock", stats.lowest.rtcpVideoClock},
        {"clockrecoveryMinBufferLevel", stats.lowest.counter},
    };
    for (const auto& value : values) {
        (void)m_Engine.UpdateVar(value.first, m_Oid, std::to_string(value.second));
    }
}

void ClockRecovery::RequestCommit()
{
    // Raised before the event exists, so the scheduled commit cannot run and find nothing pending.
    m_Pending.store(true, std::memory_order_release);
    XP::CSchedule::CEvent commit = m_Schedule.AddEvent([this] { CommitConfig(); }, 0);
    std::lock_guard<std::mutex> lock(m_Mutex);
    // One waiting commit takes every request made before it runs, so only the newest is kept
    // and the destructor has a single event to cancel.
    m_CommitEvent.Cancel();
    m_CommitEvent = commit;
}

void ClockRecovery::HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                                const std::string& newVal, const CSF::CParam&)
{
    SW_LOG_DEBUG(m_Log, "%s label %s, inst %s, oldVal %s, newVal %s", "HandleEvent", name.c_str(),
                 inst.OidStr().c_str(), oldVal.c_str(), newVal.c_str());
    bool commit = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // An output format of 0, which includes text ParseValue cannot read, is ignored without a
        // commit.
        if (name == "outputVideoFormat") {
            const uint32_t value = ParseValue(newVal, 0);
            if (value != 0) {
                m_OutDisplayType = static_cast<DisplayType_e>(value);
                commit = true;
            }
        } else if (name == "outputVideoTimingStandard") {
            // Unreadable timing text becomes 0 and is still committed.
            m_OutTimingStd = static_cast<VideoTimingStandard_e>(ParseValue(newVal, 0));
            commit = true;
        } else if (name == "inputselectionSeamlessSwitchingState") {
            m_Seamless = static_cast<Enable_e>(ParseValue(newVal, m_Seamless));
            commit = true;
        } else if (name == "clockrecoveryBufferStepValue") {
            // Tuning values change only m_Config and cause no commit.
            m_Config.adjustGain = ParseValue(newVal, m_Config.adjustGain);
        } else if (name == "clockrecoveryAdjustValue") {
            m_Config.stepLimit = ParseValue(newVal, m_Config.stepLimit);
        } else if (name == "clockrecoveryMaxDiff") {
            m_Config.maxDifference = ParseValue(newVal, m_Config.maxDifference);
        } else if (name == "clockrecoveryClearStatusApply") {
            // Only flagged here; the statistics are cleared at the next adjustment sample or the
            // next reset.
            m_ClearRequest = true;
        }
    }
    // RequestCommit takes m_Mutex itself, and std::mutex is not recursive, so it runs only after
    // the scope above has released the lock.
    if (commit) {
        RequestCommit();
    }
}

CSF::CParam ClockRecovery::GetVolatileVal(const std::string& name, const CSF::COid&,
                                          const CSF::CServerDataEngine&) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Only the three tuning values are served live; any other name returns an empty CParam.
    if (name == "clockrecoveryBufferStepValue") {
        return CSF::CParam::FromUInt(m_Config.adjustGain);
    }
    if (name == "clockrecoveryAdjustValue") {
        return CSF::CParam::FromUInt(m_Config.stepLimit);
    }
    if (name == "clockrecoveryMaxDiff") {
        return CSF::CParam::FromUInt(m_Config.maxDifference);
    }
    return CSF::CParam();
}
