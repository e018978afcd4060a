// The receiver's IGMP filter table: the rows of "IpmxInputIgmp" mirrored in the desired filter
// lists of their channels, the rows clients create and destroy, and the table derived from a
// channel's source address in source-filter mode 1. Lists are edited under m_Mutex and reach
// the socket at the next commit.
#include "ipmx/IpmxInputSource.h"

#include "csf/COpS.h"
#include "csf/CRowS.h"
#include "csf/CServerDataEngine.h"
#include "ipmx/IpmxInputSourceLog.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

// Requester name sent with each table and variable read made in this file.
constexpr const char* REQUESTER = "csf.server";
constexpr int ROW_ACTIVE = 4;
constexpr int ROW_CREATE_AND_GO = 4;
constexpr int ROW_CREATE_AND_WAIT = 5;

// Filter rows g.p.t.1.a.b.c.d: digit 2 is the type, digit 1 the path.
unsigned int ChannelOfFilterRow(const CSF::COid& row)
{
    // Both digits are narrowed to unsigned char and combined into the channel id that is looked up
    // in m_Streams.
    return IpmxCommon::GetChannelId(static_cast<unsigned char>(row.GetDigitL(2)),
                                    static_cast<unsigned char>(row.GetDigitL(1)));
}

XP::CIpAddress SourceText(const std::string& text)
{
    const XP::CIpAddress address(text);
    // Text that does not parse becomes the address built from 0, so every caller hands one kind of
    // value to IsUsableSource and lets it decide.
    return address.IsValid() ? address : XP::CIpAddress(0u);
}

} // namespace

// Returns false for any address that is not unicast, after a debug line naming the calling
// function; the caller then skips or drops the entry.
bool IpmxInputSource::IsUsableSource(const XP::CIpAddress& address, const char* function) const
{
    // A source that is not unicast would only reach the kernel's filter (and a row of it
    // could never be deleted by a client, whose removal the validator refuses).
    if (!address.IsUnicast()) {
        IPMX_RX_LOG_TEXT(m_Log, XP::Log::LEVEL_DEBUG, "%s(): Source IP address is invalid, skipping", function);
        return false;
    }
    return true;
}

// Shared body of adding and removing. A non-null address sets the row's entry, keyed by the row's
// full instance text, so each row has at most one entry and a repeated add overwrites it. A null
// address erases the entry. A row whose channel has no stream is ignored.
void IpmxInputSource::SetFilterEntry(const CSF::COid& row, const XP::CIpAddress* address)
{
    XP::CMutexLocker lock(m_Mutex);
    auto it = m_Streams.find(ChannelOfFilterRow(row));
    if (it == m_Streams.end()) {
        return;
    }
    auto& list = it->second.desired.igmpFilterList;
    if (address != nullptr) {
        list[row.OidStr()] = *address;
    } else if (list.erase(row.OidStr()) == 0) {
        // Erasing a row that has no entry changes nothing, so the function returns before the
        // flags are set and the channel stays unmarked.
        return;
    }
    // Both the channel's flag and the receiver-wide m_Dirty are set; an add sets them even when
    // the address equals the old one.
    it->second.changed = true;
    m_Dirty = true;
}

void IpmxInputSource::AddIgmpFilterListEntry(const CSF::COid& row, const XP::CIpAddress& address)
{
    SetFilterEntry(row, &address);
}

void IpmxInputSource::RemoveIgmpFilterListEntry(const CSF::COid& row)
{
    SetFilterEntry(row, nullptr);
}

// Reacts to a new address written into an existing filter row. Only rows already in their
// channel's desired list are touched. An address that parses and is unicast replaces the entry,
// and any other value drops it.
void IpmxInputSource::HandleIgmpAddress(const CSF::COid& inst, const CSF::CParam& value)
{
    XP::CMutexLocker lock(m_Mutex);
    auto it = m_Streams.find(ChannelOfFilterRow(inst));
    if (it == m_Streams.end() || it->second.desired.igmpFilterList.count(inst.OidStr()) == 0) {
        return;
    }
    const XP::CIpAddress address = SourceText(value.ToString(""));
    if (IsUsableSource(address, "HandleIgmpAddress")) {
        AddIgmpFilterListEntry(inst, address);
    } else {
        RemoveIgmpFilterListEntry(inst);
    }
}

void IpmxInputSource::ProcessIgmpFilterList(const IpConfig_t& config)
{
    // Only source-filter mode 1 derives the table from the channel's source address; in any other
    // mode the rows stay as clients made them.
    if (config.igmpSourceFilterMode != 1) {
        return;
    }
    const std::string suffix = config.rowInst + ".%";
    const CSF::CParam table = m_Engine
                                  .GetVarTable(REQUESTER, std::vector<std::string>{"ipmxinputigmpIpAddress" + suffix,
                                                                                   "ipmxinputigmpRowStatus" + suffix})
                                  .Val();
    // The keys of the row-status column are the instances of the channel's existing rows. Each one
    // is removed from the engine and from the desired list, so the channel ends with at most one
    // derived row.
    const CSF::CParam& rows = table["ipmxinputigmpRowStatus"];
    for (size_t i = 0; i < rows.Length(); ++i) {
        const CSF::COid row(rows.GetKey(i));
        (void)m_Engine.RemoveRow(IGMP_LIST, m_GroupInst, row);
        RemoveIgmpFilterListEntry(row);
    }
    // With no unicast source, the channel keeps the empty list left by the removal above.
    if (!IsUsableSource(config.sourceIpAddress, "ProcessIgmpFilterList")) {
        return;
    }
    const std::string address = config.sourceIpAddress.ToString();
    const CSF::COid row(config.rowInst + "." + address);
    IPMX_RX_LOG_TEXT(m_Log, XP::Log::LEVEL_DEBUG, "%s(): Inserting new row with inst %s, IP %s",
                     "ProcessIgmpFilterList", row.c_str(), address.c_str());
    CSF::CParam data(CSF::CParam::TYPE_OBJECT);
    data["ipmxinputigmpIpAddress"] = CSF::CParam(address);
    // The derived row is stored directly with status ROW_ACTIVE, not with the create statuses that
    // RecordRowCreate looks for.
    data["ipmxinputigmpRowStatus"] = CSF::CParam(std::to_string(ROW_ACTIVE));
    (void)m_Engine.InsertRow(IGMP_LIST, m_GroupInst, row, data);
    AddIgmpFilterListEntry(row, config.sourceIpAddress);
}

// Fills the desired lists from every stored row under m_GroupInst. Rows with an unusable address
// stay in the engine but get no entry, and rows whose channel has no stream are dropped by
// SetFilterEntry.
void IpmxInputSource::LoadIgmpFilterList()
{
    const std::string suffix = m_GroupInst.OidStr() + ".%";
    const CSF::CParam table = m_Engine
                                  .GetVarTable(REQUESTER, std::vector<std::string>{"ipmxinputigmpRowStatus" + suffix,
                                                                                   "ipmxinputigmpIpAddress" + suffix})
                                  .Val();
    const CSF::CParam& rows = table["ipmxinputigmpRowStatus"];
    for (size_t i = 0; i < rows.Length(); ++i) {
        const std::string key = rows.GetKey(i);
        const XP::CIpAddress address = SourceText(table["ipmxinputigmpIpAddress"][key].ToString(""));
        if (IsUsableSource(address, "LoadIgmpFilterList")) {
            AddIgmpFilterListEntry(CSF::COid(key), address);
        }
    }
}

// Record step of a client's row creation. For the two create statuses, the row is entered in the
// engine now and an undo entry marked created is kept, so UndoRefusedFilterEdits can take it out
// if the transaction is refused. Any other status records nothing and still succeeds.
CSF::CRet IpmxInputSource::RecordRowCreate(CSF::CRowS& row, CSF::CTxnS& txn, CSF::CServerDataEngine& engine)
{
    (void)txn;
    const int status = row.Value().ToInt32(0);
    if (status == ROW_CREATE_AND_GO || status == ROW_CREATE_AND_WAIT) {
        (void)engine.InsertRow(IGMP_LIST, m_GroupInst, row.RowInst(), row.RowData(), CSF::CParam(), CSF::CParam());
        row.MarkRecorded();
        XP::CMutexLocker lock(m_Mutex);
        m_RowUndo.push_back({row.RowInst(), true, CSF::CParam()});
    }
    return CSF::CRet();
}

// Execute step of a row creation. The row's prior entry, or its absence, goes onto m_FilterUndo
// before the new address is set, so a refusal restores exactly that. A missing address column
// returns success without marking the op executed. An unusable address marks it executed with no
// list change.
CSF::CRet IpmxInputSource::ExecuteRowCreate(CSF::CRowS& row, CSF::CTxnS& txn, CSF::CServerDataEngine& engine)
{
    (void)txn;
    (void)engine;
    const CSF::CParam& data = static_cast<const CSF::CRowS&>(row).RowData();
    if (!data.IsObject() || data["ipmxinputigmpIpAddress"].IsNull()) {
        IPMX_RX_LOG_TEXT(m_Log, XP::Log::LEVEL_ERROR, "%s() ipmxinputigmpIpAddress not found", "ExecuteRowCreate");
        return CSF::CRet();
    }
    const XP::CIpAddress address = SourceText(data["ipmxinputigmpIpAddress"].ToString(""));
    if (IsUsableSource(address, "ExecuteRowCreate")) {
        XP::CMutexLocker lock(m_Mutex);
        auto it = m_Streams.find(ChannelOfFilterRow(row.RowInst()));
        if (it != m_Streams.end()) {
            const auto& list = it->second.desired.igmpFilterList;
            auto old = list.find(row.RowInst().OidStr());
            // The address slot holds 0 when no entry existed; for that case only the existed flag
            // is read back.
            m_FilterUndo.push_back({it->first, row.RowInst().OidStr(), old != list.end(),
                                    old != list.end() ? old->second : XP::CIpAddress(0u)});
        }
        AddIgmpFilterListEntry(row.RowInst(), address);
    }
    row.MarkExecuted();
    return CSF::CRet();
}

// Both columns are read before the row is removed, so the undo entry can re-insert the row with
// the same address and status.
CSF::CRet IpmxInputSource::RecordRowDestroy(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine)
{
    (void)txn;
    CSF::CParam data(CSF::CParam::TYPE_OBJECT);
    for (const char* name : {"ipmxinputigmpIpAddress", "ipmxinputigmpRowStatus"}) {
        data[name] = engine.GetVar(REQUESTER, name, op.Inst()).Val();
    }
    (void)engine.RemoveRow(IGMP_LIST, m_GroupInst, op.Inst());
    op.MarkRecorded();
    XP::CMutexLocker lock(m_Mutex);
    m_RowUndo.push_back({op.Inst(), false, data});
    return CSF::CRet();
}

// Only an entry that exists is saved for undo; removing a row that has no entry changes no list.
CSF::CRet IpmxInputSource::ExecuteRowDestroy(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine)
{
    (void)txn;
    (void)engine;
    {
        XP::CMutexLocker lock(m_Mutex);
        auto it = m_Streams.find(ChannelOfFilterRow(op.Inst()));
        if (it != m_Streams.end()) {
            const auto& list = it->second.desired.igmpFilterList;
            auto old = list.find(op.Inst().OidStr());
            if (old != list.end()) {
                m_FilterUndo.push_back({it->first, old->first, true, old->second});
            }
        }
        RemoveIgmpFilterListEntry(op.Inst());
    }
    op.MarkExecuted();
    return CSF::CRet();
}

// The parameter server keeps rows its record handler entered or took out, so the rows go back
// too; the engine is called without the mutex.
void IpmxInputSource::UndoRefusedFilterEdits()
{
    // Swapping moves the recorded rows out and leaves m_RowUndo empty for the next transaction,
    // under the same lock as the list restore.
    std::vector<RowUndo_t> rows;
    {
        XP::CMutexLocker lock(m_Mutex);
        rows.swap(m_RowUndo);
        UndoFilterEntries();
    }
    // Reverse order undoes the latest record first. A row created and then destroyed in one
    // transaction is re-inserted with its saved data and then removed, leaving it absent as
    // before.
    for (auto undo = rows.rbegin(); undo != rows.rend(); ++undo) {
        if (undo->created) {
            (void)m_Engine.RemoveRow(IGMP_LIST, m_GroupInst, undo->row);
        } else {
            (void)m_Engine.InsertRow(IGMP_LIST, m_GroupInst, undo->row, undo->data);
        }
    }
}

// Runs with m_Mutex held by its caller. Walking newest first means that when one row was edited
// twice, the oldest saved value is written last and wins.
void IpmxInputSource::UndoFilterEntries()
{
    for (auto undo = m_FilterUndo.rbegin(); undo != m_FilterUndo.rend(); ++undo) {
        StreamConfig_t& entry = m_Streams[undo->channelId];
        if (undo->existed) {
            entry.desired.igmpFilterList[undo->key] = undo->address;
        } else {
            entry.desired.igmpFilterList.erase(undo->key);
        }
    }
    // Cleared so the entries of a refused transaction are not replayed by a later one.
    m_FilterUndo.clear();
}
