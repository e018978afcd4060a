/*
 * Watches the video path on a schedule, switched by the statusmonitorState variable of the
 * StatusMonitor group. Writes to that variable are tracked per transaction: the first op saves the
 * committed state, a refused transaction restores it, and a commit with a change queues
 * CommitConfig. CommitConfig starts a repeating check while the state is STATE_RUNNING and cancels
 * it otherwise. Each check logs changes in the active input's lock status and video format.
 * Depending on the unit mode read at construction, it also logs changes in the encoder or decoder
 * error fields read from the FPGA memory window.
 */
#include "services/StatusMonitor.h"

#include "common/VideoTypes.h"
#include "core/CommonInterface.h"
#include "csf/CCsfServer.h"
#include "csf/CDbThread.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "hal/FpgaMemAdapter.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

// One watched error field: a 32-bit register of the logic window, the bits that count, and the
// message logged with the last seen and the new masked value.
struct Field_t {
    uint32_t offset;
    uint32_t mask;
    const char* message;
};

// Index ranges into FIELDS: encoder entries 0 to 2 and decoder entries 3 to 11, together all
// twelve listed. m_LastSeen uses the same indexes.
constexpr size_t ENCODER_FIRST = 0;
constexpr size_t ENCODER_COUNT = 3;
constexpr size_t DECODER_FIRST = 3;
constexpr size_t DECODER_COUNT = 9;

// Entries that share an offset must be adjacent for CheckFields to read that register once. Each
// mask keeps only the bits compared, with their shift kept; 0x0000FF00, for example, compares bits
// 8 to 15.
constexpr Field_t FIELDS[StatusMonitor::FIELD_COUNT] = {
    // Encoder side.
    {0x91014, 0xFFFFFFFF, "JPEG XS rtp mux error from 0x%x to 0x%x"},
    {0x91020, 0xFFFFFFFF, "VCU rtp mux error from 0x%x to 0x%x"},
    {0x9021C, 0x000000FF, "RTP output copy overflow error from 0x%x to 0x%x"},
    // Decoder side.
    {0x91A20, 0xFFFFFFFF, "JPEG XS rtp input have sequence error from 0x%x to 0x%x"},
    {0x91A28, 0x0000FF00, "JPEG XS rtp input buffer have overflow error from 0x%x to 0x%x"},
    {0x91A18, 0xFFFFFFFF, "JPEG XS codestream have error from 0x%x to 0x%x"},
    {0x91894, 0xFFFFFFFF, "JPEG XS decoder output have error from 0x%x to 0x%x"},
    {0x91EB4, 0x00000F00, "VCU rtp input have sequence error from 0x%x to 0x%x"},
    {0x91EB4, 0x0000000F, "VCU rtp input have RTP overflow error from 0x%x to 0x%x"},
    {0x99224, 0xFFFFFFFF, "VCU rtp input have Ring buffer overflow error from 0x%x to 0x%x"},
    {0x99228, 0xFFFFFFFF, "VCU rtp input have Ring buffer underflow error from 0x%x to 0x%x"},
    {0x9915C, 0x00000F00, "VCU rtp input have Ring buffer sequence error from 0x%x to 0x%x"},
};

constexpr uint32_t INPUT_LOCKED = 1;
constexpr uint32_t SOURCE_HDMI = 1;
constexpr uint32_t SOURCE_USB_C = 2;
constexpr uint32_t SOURCE_IP = 3;
constexpr uint32_t IP_GROUP_JPEG_XS = 1;

const char* LockName(uint32_t status)
{
    return status == INPUT_LOCKED ? "Lock" : "Unlock";
}

} // namespace

StatusMonitor::StatusMonitor(CSF::CCsfServer& server, XP::CSchedule& schedule)
    : m_Engine(server.GetDataEngine()),
      m_Schedule("SW-StatusMonitor"),
      m_ScheduleThread(std::make_unique<CSF::CDbThread>(
          m_Engine, [this] { return m_Schedule.ProcessSchedule(); }, XP::CThread::GetPriority(), "SW-StatusMon")),
      m_CheckEvent(),
      m_MemAdapter(FpgaMemAdapter::Instance()),
      m_UnitMode(UNIT_MODE_INVALID),
      m_Oid(".0"),
      m_State(0),
      m_Changed(false),
      m_CommittedState(0),
      m_InTxn(false),
      m_InputStatus(0),
      m_InputFormat(0),
      m_LastSeen(),
      m_Log(log4cpp::Category::getInstance("statusMonitor"))
{
    (void)schedule;
    (void)server.RegCsfEventHandler(this);
    (void)m_Engine.CreateGroup("StatusMonitor", m_Oid, this);
    // With additivity off, these messages stay out of the parent categories' appenders.
    m_Log.setAdditivity(false);
    (void)m_ScheduleThread->Run();
    // The unit mode is read once, and UpdateStatus chooses encoder or decoder checks from it for
    // the object's lifetime.
    m_UnitMode = CommonInterface::GetUnitMode(m_Engine, m_Log);
    // UpdateVars marks the state changed, so the CommitConfig queued next applies the stored state
    // at start.
    UpdateVars();
    (void)m_Schedule.AddEvent(XP::CFunctor<void()>(this, &StatusMonitor::CommitConfig), 0, false);
}

// The schedule is stopped before its thread is cancelled, and the repeating check event is
// cancelled last.
StatusMonitor::~StatusMonitor()
{
    m_Schedule.Stop();
    m_ScheduleThread->Cancel();
    m_CheckEvent.Cancel();
}

void StatusMonitor::HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                                const std::string& newVal, const CSF::CParam& value)
{
    (void)value;
    SW_LOG_DEBUG(m_Log, "%s label %s, inst %s, oldVal %s, newVal %s", "HandleEvent", name.c_str(),
                 inst.OidStr().c_str(), oldVal.c_str(), newVal.c_str());
}

// Reads the variable at instance .0 and yields the default 0 when the value does not convert.
uint32_t StatusMonitor::ReadVar(const char* name)
{
    return m_Engine.GetVar(CSF::CServerDataEngine::OWNER_REQUESTER, name, m_Oid).Val().ToUInt32(0);
}

void StatusMonitor::UpdateVars()
{
    const uint32_t state = ReadVar("statusmonitorState");
    std::lock_guard<std::mutex> lock(m_Lock);
    m_State = state;
    m_CommittedState = state;
    m_Changed = true;
}

// Only statusmonitorState is handled. The first op of a transaction saves the state in effect so
// that a refusal can restore it, and m_Changed is set only when the value differs.
CSF::CRet StatusMonitor::ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine)
{
    (void)txn;
    (void)engine;
    if (op.Label() != "statusmonitorState") {
        return CSF::CRet();
    }
    const uint32_t state = op.Value().ToUInt32(0);
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_InTxn) {
        m_CommittedState = m_State;
        m_InTxn = true;
    }
    if (state != m_State) {
        m_State = state;
        m_Changed = true;
    }
    return CSF::CRet();
}

void StatusMonitor::HandleCsfEvent(CsfEvent_e event)
{
    bool commit = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // On refusal the state is rolled back to the saved one; both a refusal and a commit end
        // the transaction.
        if (event == CSF_EVENT_TXN_REFUSED && m_InTxn) {
            m_State = m_CommittedState;
        }
        if (event == CSF_EVENT_TXN_REFUSED || event == CSF_EVENT_COMMIT) {
            m_InTxn = false;
        }
        commit = event == CSF_EVENT_COMMIT && m_Changed;
    }
    // CommitConfig is queued here, after m_Lock is released, so that it runs on the schedule
    // thread.
    if (commit) {
        (void)m_Schedule.AddEvent(XP::CFunctor<void()>(this, &StatusMonitor::CommitConfig), 0, false);
    }
}

// The pending change is consumed under the lock. The old repeating check is always cancelled, and
// a new one every CHECK_INTERVAL_MS is added only for STATE_RUNNING.
void StatusMonitor::CommitConfig()
{
    uint32_t state = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Changed) {
            return;
        }
        m_Changed = false;
        state = m_State;
    }
    m_CheckEvent.Cancel();
    if (state == STATE_RUNNING) {
        m_CheckEvent =
            m_Schedule.AddEvent(XP::CFunctor<void()>(this, &StatusMonitor::UpdateStatus), CHECK_INTERVAL_MS, true);
    }
}

void StatusMonitor::UpdateStatus()
{
    InputStatusMonitor();
    // Any unit mode other than transmitter, an invalid one included, runs the decoder checks.
    if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
        EncoderStatusMonitor();
    } else {
        DecoderStatusMonitor();
    }
}

void StatusMonitor::InputStatusMonitor()
{
    const uint32_t status = ReadVar("inputselectionActiveInputStatus");
    const uint32_t format = ReadVar("inputselectionActiveVideoFormat");
    // The first check compares against the initial 0, so a locked input or a nonzero format is
    // logged once after start.
    if (status != m_InputStatus) {
        SW_LOG_DEBUG(m_Log, "%s input lock status is from %s to %s", GetInputSourceString().c_str(),
                     LockName(m_InputStatus), LockName(status));
    }
    if (format != m_InputFormat) {
        SW_LOG_DEBUG(m_Log, "%s input video format is from %s to %s", GetInputSourceString().c_str(),
                     CommonInterface::GetDisplayTypeString(static_cast<DisplayType_e>(m_InputFormat)).c_str(),
                     CommonInterface::GetDisplayTypeString(static_cast<DisplayType_e>(format)).c_str());
    }
    m_InputStatus = status;
    m_InputFormat = format;
}

// Example: the decoder range is 3 to 11. Index 7 reads 0x91EB4, and index 8 has the same offset,
// so it reuses that word with mask 0x0000000F. The nine decoder fields therefore take eight reads.
void StatusMonitor::CheckFields(size_t first, size_t count)
{
    uint32_t offset = 0;
    uint32_t word = 0;
    bool haveWord = false;
    for (size_t i = first; i < first + count; ++i) {
        const Field_t& field = FIELDS[i];
        // Two fields of one register come from a single read.
        if (!haveWord || field.offset != offset) {
            offset = field.offset;
            word = m_MemAdapter.Read(offset);
            haveWord = true;
        }
        const uint32_t value = word & field.mask;
        // Logs only on a change, with the previous masked value first and the new one second.
        if (value != m_LastSeen[i]) {
            m_Log.error(field.message, m_LastSeen[i], value);
        }
        m_LastSeen[i] = value;
    }
}

void StatusMonitor::EncoderStatusMonitor()
{
    CheckFields(ENCODER_FIRST, ENCODER_COUNT);
}

void StatusMonitor::DecoderStatusMonitor()
{
    CheckFields(DECODER_FIRST, DECODER_COUNT);
}

void StatusMonitor::OutputStatusMonitor()
{
}

std::string StatusMonitor::GetInputSourceString()
{
    // Values 0, 4, 255 and 256 read as UNKNOWN. For source 3, the IP group picks JPEG-XS or VCU,
    // and any unlisted value gives an empty string.
    switch (ReadVar("inputselectionActiveSrc")) {
    case 0:
    case 4:
    case 255:
    case 256: return "UNKNOWN";
    case SOURCE_HDMI: return "HDMI";
    case SOURCE_USB_C: return "USB-C";
    case SOURCE_IP: return ReadVar("inputselectionIpGroup") == IP_GROUP_JPEG_XS ? "JPEG-XS" : "VCU";
    default: return "";
    }
}
