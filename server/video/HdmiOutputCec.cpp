// The HDMI output's CEC commands: the four standard ones, a typed frame and the rows of the
// custom-command list.
#include "video/HdmiOutput.h"

#include "csf/CRowS.h"
#include "csf/CServerDataEngine.h"
#include "hal/Lt9611uxcControlHal.h"
#include "video/EventValue.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cctype>

namespace {

constexpr const char* REQUESTER = "csf.server";
constexpr const char* RAW_CMD = "hdmiceccustomercmdRawCmd";
const CSF::COid OUTPUT_INST(".1");
// Row-status values that create a row.
constexpr int32_t ROW_CREATE_AND_GO = 4;
constexpr int32_t ROW_CREATE_AND_WAIT = 5;
// One byte every three characters: two digits and a separator.
constexpr size_t CEC_BYTE_STRIDE = 3;

// Gives the value 0 to 15 of one hexadecimal digit in either case, or -1 for any other character;
// the cast to unsigned char before std::tolower keeps negative char values out of its defined
// range.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const int lower = std::tolower(static_cast<unsigned char>(c));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

} // namespace

std::optional<std::vector<unsigned char>> HdmiOutput::ParseCecCommand(const std::string& text)
{
    std::vector<unsigned char> frame;
    // The separator character at pos + 2 is never examined, so any character separates. Worked
    // example: "40:44:65" has eight characters; pos 0 gives 0x40, pos 3 gives 0x44, and pos 6 has
    // two digits left, giving 0x65. "40:4" ends with one digit at pos 3, giving 0x04, while "4:04"
    // fails because ':' is not hexadecimal.
    for (size_t pos = 0; pos < text.size(); pos += CEC_BYTE_STRIDE) {
        // A byte is its two digits, or one digit that ends the text; anything else would send
        // a byte the user did not type.
        const size_t digits = std::min<size_t>(2, text.size() - pos);
        unsigned value = 0;
        for (size_t i = 0; i < digits; ++i) {
            const int digit = HexDigit(text[pos + i]);
            if (digit < 0) {
                return std::nullopt;
            }
            value = value << 4 | static_cast<unsigned>(digit);
        }
        // Checked before the push, so 16 bytes (47 characters) pass and a 17th byte, starting at
        // position 48, rejects the whole text.
        if (frame.size() == MAX_CEC_FRAME) {
            return std::nullopt;
        }
        frame.push_back(static_cast<unsigned char>(value));
    }
    // An empty text skips the loop and returns an empty frame, not nullopt, so the caller still
    // sends it.
    return frame;
}

// Returns false for names that are not CEC events, so the caller can route them elsewhere. The
// Apply variants ignore newVal and resend the value stored under OUTPUT_INST.
bool HdmiOutput::HandleCecEvent(const std::string& name, const std::string& newVal)
{
    if (name == "hdmioutputCecStandardCommand") {
        // Values outside 1 to 4 reach the default branch and are only logged.
        CecStandardCommandProcess(static_cast<Cec_e>(EventValue::Parse(newVal)));
    } else if (name == "hdmioutputCecStandardCommandApply") {
        const std::string stored =
            m_Engine.GetVar(REQUESTER, "hdmioutputCecStandardCommand", OUTPUT_INST).Val().ToString();
        CecStandardCommandProcess(static_cast<Cec_e>(EventValue::Parse(stored)));
    } else if (name == "hdmioutputCecCustomCommand") {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_DEBUG, "HandleEvent", "hdmioutputCecCustomCommand=%s", newVal.c_str());
        CecCustomCommandProcess(newVal);
    } else if (name == "hdmioutputCecCustomCommandApply") {
        CecCustomCommandProcess(m_Engine.GetVar(REQUESTER, "hdmioutputCecCustomCommand", OUTPUT_INST).Val().ToString());
    } else {
        return false;
    }
    return true;
}

// Power on and standby drive the LT9611UXC's CEC power; mute and restore volume drive its CEC
// audio mute.
void HdmiOutput::CecStandardCommandProcess(const Cec_e& command)
{
    switch (command) {
    case CEC_POWER_ON: m_Lt9611uxc.SetCecPower(Lt9611uxcControlHal::LT9611UXC_ENABLE); break;
    case CEC_STANDBY: m_Lt9611uxc.SetCecPower(Lt9611uxcControlHal::LT9611UXC_DISABLE); break;
    case CEC_MUTE: m_Lt9611uxc.SetCecAudioMute(Lt9611uxcControlHal::LT9611UXC_ENABLE); break;
    case CEC_RESTORE_VOLUME: m_Lt9611uxc.SetCecAudioMute(Lt9611uxcControlHal::LT9611UXC_DISABLE); break;
    default: SW_LOG_ERROR(m_Log, "CEC_DEFAULT."); break;
    }
}

void HdmiOutput::CecCustomCommandProcess(const std::string& text)
{
    const auto frame = ParseCecCommand(text);
    if (!frame) {
        SW_LOG_ERROR(m_Log, "CEC command \"%.64s\" is not up to 16 hexadecimal bytes (\"40:04\"), not sent",
                     text.c_str());
        return;
    }
    m_Lt9611uxc.SetCecCustomCommand(*frame);
}

CSF::CRet HdmiOutput::ExecuteOp(CSF::COpS& op, CSF::CTxnS& /*txn*/, CSF::CServerDataEngine& /*engine*/)
{
    const std::string label = op.Label();
    const std::string value = op.Value().ToString();
    SW_LOG_DEBUG(m_Log, "%s label = %s, inst = %s, value = %s", "HandleVars", label.c_str(), op.Inst().c_str(),
                 value.c_str());
    // The value is a row key. The text is copied under m_CecLock, and the frame is sent after the
    // lock is released, so the driver never runs while m_CecLock is held.
    if (label == "hdmioutputCecControlCmd") {
        std::string command;
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(m_CecLock);
            const auto it = m_CecCommands.find(value);
            if (it != m_CecCommands.end()) {
                command = it->second;
                found = true;
            }
        }
        if (!found) {
            SW_LOG_ERROR(m_Log, "Not found in the cmd map.");
            return CSF::CRet();
        }
        CecCustomCommandProcess(command);
    } else if (label == RAW_CMD) {
        std::lock_guard<std::mutex> lock(m_CecLock);
        const auto it = m_CecCommands.find(op.Inst().OidStr());
        if (it != m_CecCommands.end()) {
            it->second = value;
        }
    }
    return CSF::CRet();
}

CSF::CRet HdmiOutput::RecordRowCreate(CSF::CRowS& row, CSF::CTxnS& /*txn*/, CSF::CServerDataEngine& engine)
{
    // Only the row statuses 4 and 5 with a raw command create anything; any other row returns
    // without being recorded.
    const int32_t status = row.Value().ToInt32(0);
    const CSF::CParam& data = row.RowData();
    if ((status != ROW_CREATE_AND_GO && status != ROW_CREATE_AND_WAIT) || !data.KeyExists(RAW_CMD)) {
        return CSF::CRet();
    }
    {
        std::lock_guard<std::mutex> lock(m_CecLock);
        // Keyed by the row instance's OidStr, which is the same key ExecuteOp uses. A repeated
        // instance overwrites the earlier text.
        m_CecCommands[row.RowInst().OidStr()] = data[RAW_CMD].ToString();
    }
    (void)engine.InsertRow(CEC_LIST, m_Inst, row.RowInst(), data, CSF::CParam(), CSF::CParam());
    row.MarkRecorded();
    return CSF::CRet();
}

CSF::CRet HdmiOutput::RecordRowDestroy(CSF::COpS& op, CSF::CTxnS& /*txn*/, CSF::CServerDataEngine& engine)
{
    (void)engine.RemoveRow(CEC_LIST, m_Inst, op.Inst(), false);
    {
        std::lock_guard<std::mutex> lock(m_CecLock);
        m_CecCommands.erase(op.Inst().OidStr());
    }
    op.MarkRecorded(true);
    return CSF::CRet();
}

void HdmiOutput::UpdateCecVars()
{
    // Loads every row of the list at instance .0. Keys become OidStr so they match the row
    // handlers. A row without a raw command maps to "", which parses to an empty frame. Entries
    // already in the table are kept, not cleared.
    const CSF::CParam groups = m_Engine.GetGroups(REQUESTER, {CEC_LIST}, CSF::COid(".0")).Val();
    const CSF::CParam& rows = groups[CEC_LIST];
    std::lock_guard<std::mutex> lock(m_CecLock);
    for (size_t i = 0; i < rows.Length(); ++i) {
        m_CecCommands[CSF::COid(rows.GetKey(i)).OidStr()] = rows[i][RAW_CMD].ToString("");
    }
}
