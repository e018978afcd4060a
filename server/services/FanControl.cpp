/*
 * Sets the fan step either from temperature readings or from the client's manual percentage. Each
 * temperature reading goes through BandOf in GetFanSpeed, which calls the driver only when the
 * step changes. Client writes to the control mode or the percentage arrive through ExecuteOp
 * inside a transaction. The first write of a transaction saves the committed settings; a commit
 * event schedules CommitConfig to apply dirty settings, and a refused transaction restores the
 * saved copy. A change of mode moves the temperature subscription at once, and a repeating event
 * publishes the fan speed percentage.
 */
#include "services/FanControl.h"

#include "csf/CCsfServer.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "services/Temperature.h"
#include "xp/CSchedule.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <string>

namespace {

// Lower bound and width of each band, in hundredths of a degree, and its step. Widths are
// compared on the 16-bit difference, so a reading below a band's lower bound wraps far
// above its width.
struct Band_t {
    uint16_t lower;
    uint16_t width;
    FanControlHal::FanWorkMode_e mode;
};
constexpr Band_t BANDS[] = {
    {1, 3499, FanControlHal::FAN_WORK_MODE_1},
    {3700, 1100, FanControlHal::FAN_WORK_MODE_2},
    {5000, 800, FanControlHal::FAN_WORK_MODE_3},
    {6000, 700, FanControlHal::FAN_WORK_MODE_4},
};
constexpr int16_t FULL_SPEED_FROM = 6800;

// Built the same way for both Subscribe and Unsubscribe, from this object and GetFanSpeed.
Temperature::Subscriber_t Subscriber(FanControl* fan)
{
    return Temperature::Subscriber_t(fan, &FanControl::GetFanSpeed);
}

} // namespace

FanControl::FanControl(CSF::CCsfServer& server, XP::CSchedule& schedule, FanControlHal& fanControlHal,
                       Temperature& temperature)
    : m_Log(log4cpp::Category::getInstance("sw.FanControl")),
      m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_Oid(".0"),
      m_FanControlHal(fanControlHal),
      m_Temperature(temperature),
      m_Settings(),
      m_WorkMode(FanControlHal::FAN_WORK_MODE_2),
      m_Committed(),
      m_InTxn(false)
{
    (void)server.RegCsfEventHandler(this);
    (void)m_Engine.CreateGroup("FanSpeed", m_Oid, this);
    // Matches the initial m_WorkMode, so GetFanSpeed touches the driver only once a band gives a
    // different step.
    m_FanControlHal.SetFanSpeed(FanControlHal::FAN_WORK_MODE_2);
    // Subscribes even though no settings have been written yet, because the default control mode
    // (1) is automatic.
    m_Temperature.Subscribe(Subscriber(this));
    (void)m_Schedule.AddEvent(XP::CFunctor<void()>(this, &FanControl::UpdateFanSpeed), STATUS_INTERVAL_MS, true);
}

FanControl::~FanControl()
{
    m_Temperature.Unsubscribe(Subscriber(this));
}

// Bands are [1,3500], [3700,4800], [5000,5800] and [6000,6700], each inclusive, with step 5 from
// 6800 up. Readings of 3501 to 3699 fall in a gap and return false.
bool FanControl::BandOf(int16_t temperature, FanControlHal::FanWorkMode_e& mode)
{
    for (const Band_t& band : BANDS) {
        // Example: 4000 against the band at 3700 gives 300, which is within 1100, so the step is
        // FAN_WORK_MODE_2. Against the band at 5000, 4000 wraps to 64536 and does not match. A
        // reading of -500 wraps to 65036 and matches no band.
        const auto offset = static_cast<uint16_t>(static_cast<uint16_t>(temperature) - band.lower);
        if (offset <= band.width) {
            mode = band.mode;
            return true;
        }
    }
    // Reached for readings in the gaps and at or below 0 as well, and only readings of 6800 or
    // more pass here.
    if (temperature >= FULL_SPEED_FROM) {
        mode = FanControlHal::FAN_WORK_MODE_5;
        return true;
    }
    return false;
}

// Labels other than the two settings are acknowledged and ignored. A value is stored in m_Settings
// straight away, and the fan is driven from it only after the commit.
CSF::CRet FanControl::ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine)
{
    (void)txn;
    (void)engine;
    SW_LOG_DEBUG(m_Log, "%s(%u) %s", "ExecuteOp", static_cast<unsigned>(__LINE__), op.Label().c_str());
    const bool isMode = op.Label() == "fanspeedControlMode";
    if (!isMode && op.Label() != "fanspeedPercentage") {
        return CSF::CRet();
    }
    const uint32_t value = op.Value().ToUInt32(0);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The first write of a transaction snapshots the committed settings so that DropPending
        // can restore them.
        if (!m_InTxn) {
            m_Committed = m_Settings;
            m_InTxn = true;
        }
        if (isMode) {
            // Dirty is set only by a real change, so writing the current value again, such as a
            // percentage of 20 over 20, schedules no driver call at commit.
            m_Settings.dirty |= m_Settings.controlMode != static_cast<int32_t>(value);
            m_Settings.controlMode = static_cast<int32_t>(value);
        } else {
            m_Settings.dirty |= m_Settings.percentage != value;
            m_Settings.percentage = value;
        }
    }
    // The subscription follows the pending mode before the commit. A switch to manual stops band
    // updates at once, while the fan stays at its last step until CommitConfig runs.
    if (isMode) {
        ReSubscribe();
    }
    return CSF::CRet();
}

CSF::CParam FanControl::GetVolatileVal(const std::string& name, const CSF::COid& inst,
                                       const CSF::CServerDataEngine& engine) const
{
    (void)inst;
    (void)engine;
    // Returns m_Settings, so values written in a transaction that is still open are shown before
    // their commit.
    std::lock_guard<std::mutex> lock(m_Lock);
    if (name == "fanspeedControlMode") {
        return CSF::CParam::FromInt(m_Settings.controlMode);
    }
    if (name == "fanspeedPercentage") {
        return CSF::CParam::FromUInt(m_Settings.percentage);
    }
    return CSF::CParam();
}

void FanControl::HandleCsfEvent(CsfEvent_e event)
{
    if (event == CSF_EVENT_TXN_REFUSED) {
        DropPending();
        return;
    }
    // Events other than refusal and commit are ignored.
    if (event != CSF_EVENT_COMMIT) {
        return;
    }
    bool dirty = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_InTxn = false;
        dirty = m_Settings.dirty;
    }
    // CommitConfig runs once on the schedule thread with no delay. Calling the driver there keeps
    // it off the parameter server's thread.
    if (dirty) {
        (void)m_Schedule.AddEvent(XP::CFunctor<void()>(this, &FanControl::CommitConfig), 0, false);
    }
}

void FanControl::DropPending()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // With no open transaction there is nothing to restore. A second refusal, or a refusal
        // after a commit, changes nothing.
        if (!m_InTxn) {
            return;
        }
        // Restores the dirty flag too, so a refused change does not reach the driver. ReSubscribe
        // then puts the subscription back to the restored mode.
        m_Settings = m_Committed;
        m_InTxn = false;
    }
    ReSubscribe();
}

void FanControl::CommitConfig()
{
    Settings_t settings;
    FanControlHal::FanWorkMode_e mode = FanControlHal::FAN_WORK_MODE_2;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Checked again under the lock because the dirty flag may already have been cleared by an
        // earlier CommitConfig.
        if (!m_Settings.dirty) {
            return;
        }
        settings = m_Settings;
        mode = m_WorkMode;
        m_Settings.dirty = false;
    }
    if (settings.controlMode == CONTROL_MODE_MANUAL) {
        m_FanControlHal.SetFanSpeedManual(settings.percentage);
    } else {
        // Automatic mode applies the last step the bands chose, not a fresh reading.
        m_FanControlHal.SetFanSpeed(mode);
    }
}

void FanControl::ReSubscribe()
{
    // The mode is read under the lock, but the temperature component is called without holding it.
    int32_t controlMode = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        controlMode = m_Settings.controlMode;
    }
    m_Temperature.Unsubscribe(Subscriber(this));
    if (controlMode != CONTROL_MODE_MANUAL) {
        m_Temperature.Subscribe(Subscriber(this));
    }
}

void FanControl::GetFanSpeed(int16_t temperature)
{
    FanControlHal::FanWorkMode_e mode = FanControlHal::FAN_WORK_MODE_2;
    // In a gap between bands, or at 0 or below, the step is left as it is.
    if (!BandOf(temperature, mode)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // An unchanged step makes no driver call, so repeated readings in one band cost nothing.
        if (mode == m_WorkMode) {
            return;
        }
        m_WorkMode = mode;
    }
    m_FanControlHal.SetFanSpeed(mode);
}

// Runs every STATUS_INTERVAL_MS and publishes the driver's percentage as a decimal string.
void FanControl::UpdateFanSpeed()
{
    (void)m_Engine.UpdateVar("fanspeedStatus", m_Oid, std::to_string(m_FanControlHal.GetFanSpeedPercentage()));
}

// Calls the driver directly without updating m_WorkMode or the settings. GetFanSpeed keeps
// comparing against the previous step, and the next band change or commit replaces this speed.
void FanControl::ControlFanSpeed(FanControlHal::FanWorkMode_e mode)
{
    m_FanControlHal.SetFanSpeed(mode);
}

void FanControl::ControlFanSpeedManual(unsigned percent)
{
    m_FanControlHal.SetFanSpeedManual(percent);
}
