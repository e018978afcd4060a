/*
 * Drives an HDBaseT link through a memory-mapped register block and an I/O expander. The
 * constructor sets the transceiver mode and follows the HDMI connection status. After a settle
 * delay it enables RS-232, writes the enable, indicator and reset registers, applies the stored
 * PSE settings and starts a recurring status event. Each status tick reads the status register and
 * pixel clock, then publishes link state and speed. A connection-status change restarts that
 * timer, and client writes to the PSE variables go straight to the expander.
 */
#include "video/HdbtController.h"

#include "common/UnitTypes.h"
#include "common/VideoTypes.h"
#include "core/CommonInterface.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "hal/IMemAdapter.h"
#include "hal/Nca9555ControlHal.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <limits>

namespace {

constexpr char DB_AUTH_USER[] = "csf.server";
// Instance the connection-status sink is registered on.
const CSF::COid CONNECTION_INST(".1");
// Bits of REG_STATUS; both must be set for a nonzero speed to be published.
constexpr uint32_t STATUS_LINK_UP = 0x1;
constexpr uint32_t STATUS_LINK_ACTIVE = 0x2;
// Published link values: 1 means down, 2 means up.
constexpr uint32_t LINK_DOWN = 1;
constexpr uint32_t LINK_UP = 2;
constexpr uint64_t BITS_FACTOR = 24;

} // namespace

HdbtController::HdbtController(CSF::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& mem,
                               Nca9555ControlHal& expander)
    : m_Log(log4cpp::Category::getInstance("sw.hdbtController")),
      m_Engine(engine),
      m_Schedule(schedule),
      m_Mem(mem),
      m_Expander(expander),
      m_Inst(CSF::COid(0u))
{
    // The unit mode is read first, because it picks both the transceiver mode and the followed
    // variable.
    m_UnitMode = CommonInterface::GetUnitMode(m_Engine, m_Log);
    (void)m_Engine.CreateGroup("Hdbt", m_Inst, this, CSF::CParam(), CSF::CParam(), CSF::CParam());
    (void)m_Expander.InitIo();
    if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
        SetHdbtRxMode();
    } else {
        SetHdbtTxMode();
    }
    (void)m_Engine.RegisterVarSink(FollowedName(), this, CONNECTION_INST.OidStr());
    // The transceiver needs its mode lines settled before the RS-232 side is enabled.
    XP::CThread::Sleep(MODE_SETTLE_MS);
    (void)m_Expander.EnableRs232();
    // Order: enable, then the indicator shown as down, then reset written as 0. UpdateStatus sets
    // the indicator from then on.
    m_Mem.Write(REG_ENABLE, 1);
    m_Mem.Write(REG_LINK_INDICATOR, LINK_INDICATOR_DOWN);
    m_Mem.Write(REG_RESET, 0);
    UpdateVars();
    RestartStatus();
}

HdbtController::~HdbtController()
{
    (void)m_Engine.UnregisterVarSink(FollowedName(), this, CONNECTION_INST.OidStr());
    // Cancelled under m_EventLock, the same lock under which RestartStatus replaces the handle.
    std::lock_guard<std::mutex> lock(m_EventLock);
    m_StatusEvent.Cancel();
}

const char* HdbtController::FollowedName() const
{
    // A transmitter follows its HDMI input; any other mode follows its HDMI output.
    return m_UnitMode == UNIT_MODE_TRANSMITTER ? "hdmiinputConnectionStatus" : "hdmioutputConnectionStatus";
}

void HdbtController::RestartStatus()
{
    std::lock_guard<std::mutex> lock(m_EventLock);
    // Cancelling first leaves at most one status event scheduled.
    m_StatusEvent.Cancel();
    m_StatusEvent = m_Schedule.AddEvent([this] { UpdateStatus(); }, STATUS_MS, true);
}

CSF::CRet HdbtController::ExecuteOp(CSF::COpS& op, CSF::CTxnS&, CSF::CServerDataEngine&)
{
    const std::string label = op.Label();
    const uint32_t value = op.Value().ToUInt32(0);
    SW_LOG_DEBUG(m_Log, "%s(%u) %s HdbtController index %d", "ExecuteOp", 105u, label.c_str(), value);
    // Labels other than the two PSE ones do nothing.
    if (label == "hdbtPseEnable") {
        (void)m_Expander.PseSwitch(static_cast<Enable_e>(value));
    } else if (label == "hdbtPseModeSelect") {
        (void)m_Expander.PseModeSelect(static_cast<Nca9555ControlHal::PseMode_e>(value));
    }
    return CSF::CRet();
}

void HdbtController::HandleEvent(const std::string& label, const CSF::COid& inst, const std::string& oldVal,
                                 const std::string& newVal, const CSF::CParam&)
{
    SW_LOG_DEBUG(m_Log, "%s label %s, inst %s, oldVal %s, newVal %s", "HandleEvent", label.c_str(),
                 inst.OidStr().c_str(), oldVal.c_str(), newVal.c_str());
    if (label == "hdmiinputConnectionStatus" || label == "hdmioutputConnectionStatus") {
        RestartStatus();
    }
}

void HdbtController::UpdateVars()
{
    const int32_t enable = m_Engine.GetVar(DB_AUTH_USER, "hdbtPseEnable", m_Inst, true).Val().ToInt32(0);
    (void)m_Expander.PseSwitch(static_cast<Enable_e>(enable));
    const int32_t mode = m_Engine.GetVar(DB_AUTH_USER, "hdbtPseModeSelect", m_Inst, true).Val().ToInt32(0);
    (void)m_Expander.PseModeSelect(static_cast<Nca9555ControlHal::PseMode_e>(mode));
}

bool HdbtController::ComputeSpeed(uint32_t chroma, uint32_t depth, uint32_t pixelClock, uint32_t& speed)
{
    // Chroma factor as a fraction: 4:2:0 carries half, 4:2:2 two thirds of the full samples.
    uint64_t numerator = 0;
    uint64_t denominator = 1;
    // Chroma 1 and 4 carry full samples, 2 halves them and 3 takes two thirds.
    switch (chroma) {
    case 1:
    case 4: numerator = 1; break;
    case 2: numerator = 1, denominator = 2; break;
    case 3: numerator = 2, denominator = 3; break;
    default: return false;
    }
    uint64_t bits = 0;
    switch (depth) {
    case 1: bits = 8; break;
    case 2: bits = 10; break;
    case 3: bits = 12; break;
    default: return false;
    }
    // Exact integer arithmetic: 12 x 2^32 x 24 x 2 still fits in 64 bits.
    const uint64_t value = bits * pixelClock * BITS_FACTOR * numerator / denominator;
    speed = static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
    return true;
}

void HdbtController::UpdateStatus()
{
    const uint32_t status = m_Mem.Read(REG_STATUS);
    const uint32_t link = (status & STATUS_LINK_UP) != 0 ? LINK_UP : LINK_DOWN;
    const bool active = (status & STATUS_LINK_ACTIVE) != 0;
    const uint32_t chroma =
        m_Engine.GetVar(DB_AUTH_USER, "inputselectionActiveVideoChromaFormat", m_Inst, true).Val().ToUInt32(0);
    const uint32_t depth =
        m_Engine.GetVar(DB_AUTH_USER, "inputselectionActiveVideoColorDepth", m_Inst, true).Val().ToUInt32(0);
    uint32_t speed = 0;
    // A zero clock only checks the tables. An unknown chroma or depth returns before anything is
    // written, the indicator included.
    if (!ComputeSpeed(chroma, depth, 0, speed)) {
        return;
    }
    const uint32_t pixelClock = m_Mem.Read(REG_PIXEL_CLOCK);
    // Speed is published as 0 unless the link is both up and active.
    if (link == LINK_DOWN || !active) {
        m_Mem.Write(REG_LINK_INDICATOR, LINK_INDICATOR_DOWN);
        speed = 0;
    } else {
        m_Mem.Write(REG_LINK_INDICATOR, LINK_INDICATOR_UP);
        (void)ComputeSpeed(chroma, depth, pixelClock, speed);
    }
    (void)m_Engine.UpdateVar("hdbtConnectLinkSpeedStatus", m_Inst, std::to_string(speed), false, CSF::CParam(), true);
    (void)m_Engine.UpdateVar("hdbtConnectLinkStatus", m_Inst, std::to_string(link), false, CSF::CParam(), true);
}

void HdbtController::SetHdbtRxMode()
{
    (void)m_Expander.SetHdbtRxMode();
}

void HdbtController::SetHdbtTxMode()
{
    (void)m_Expander.SetHdbtTxMode();
}
