#include "video/EdidController.h"

#include "core/CommonInterface.h"
#include "csf/CCsfServer.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "hal/Lt8668sxControlHal.h"
#include "video/EdidFiles.h"
#include "xp/CFs.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

constexpr const char* REQUESTER = "csf.server";
const CSF::COid UPLOAD_LIST_INST(".0");
const CSF::COid HPD_FLAG_INST(".1");

int DownloadThreadPriority()
{
    return XP::CThread::GetValidPriority(XP::CThread::POLICY_OTHER, 2);
}

} // namespace

EdidController::EdidController(const CSF::COid& inst, CSF::CCsfServer& server, XP::CSchedule& schedule,
                               Lt8668sxControlHal& lt8668sx, Lt9611uxcControlHal& lt9611uxc)
    : CSF::IManagedEventSink("<CNotSet>"),
      m_Log(Log()),
      m_Inst(inst),
      m_UploadRow(CSF::COid::Str2Oid(UPLOAD_ROW_NAME, false)),
      m_Engine(server.GetDataEngine()),
      m_DownloadThread(
          m_Engine, [this] { return ApplyRemoteEdidThreadFunc(); }, DownloadThreadPriority(), "SW-EdidDownload"),
      m_Schedule(schedule),
      m_Lt8668sx(lt8668sx),
      m_Lt9611uxc(lt9611uxc),
      m_Download(std::make_unique<XP::CRemoteDownload>(
          Log(), XP::CRemoteDownload::Options_t{DOWNLOAD_DIR, {"-t", "1", "-T", "10"}, "SW-EdidFtpGet", true},
          [this](const FtpThreadArgs& winner) { TakeOverDownload(winner); }, nullptr))
{
    m_UnitMode = CommonInterface::GetUnitMode(m_Engine, m_Log);
    if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
        m_Operations["edidApplyEdid"] = [this](const CSF::COid& row) { HandleApplyEdid(row); };
        m_Operations["edidDeleteEdid"] = [this](const CSF::COid& row) { HandleDeleteEdid(row); };
    }
    (void)m_Engine.CreateGroup(GROUP, m_Inst, this);
    (void)m_Engine.CreateList(LIST, m_Inst, this);
    (void)m_Engine.RegisterVarSink("hdmioutputHpdFlag", this, HPD_FLAG_INST.OidStr());
    (void)m_Engine.InsertRow(CSF::CCsfServer::UPLOAD_LIST, UPLOAD_LIST_INST, m_UploadRow);
    (void)m_Engine.RegisterVarSink("uploadProcessFile", this, m_UploadRow.OidStr());
    InitializeEdidList();
    StartUp();
}

EdidController::~EdidController()
{
    StopApplyThread();
    {
        // A request that holds the lock has already started the thread; any later one sees the mark.
        std::lock_guard<std::mutex> lock(m_RequestLock);
        m_DownloadClosed = true;
    }
    m_DownloadThread.Cancel();
    m_Download->Close();
    (void)m_Engine.UnregisterVarSink("hdmioutputHpdFlag", this, HPD_FLAG_INST.OidStr());
    (void)m_Engine.UnregisterVarSink("uploadProcessFile", this, m_UploadRow.OidStr());
    m_Engine.ForgetHandler(this);
    std::lock_guard<std::mutex> lock(m_EventLock);
    m_Closing = true;
    for (auto& event : m_Posted) {
        event.Cancel();
    }
}

void EdidController::StartUp()
{
    const std::string last = m_Engine.GetVar(REQUESTER, "edidLastAppliedEdid", m_Inst).Val().ToString("");
    if (last.empty()) {
        Post([this] { RestoreDefaultEdid(); });
        return;
    }
    const std::string chipCode = GetProductCode(m_Lt8668sx.ReadEdid());
    const CSF::COid row(last);
    const std::string rowCode = RowValue("edidinfolistProductCode", row);
    if (!rowCode.empty() && rowCode != chipCode) {
        SW_LOG_DEBUG(m_Log, "Edid changed, reapply");
        Post([this, row] { HandleApplyEdid(row); });
    }
}

void EdidController::Post(std::function<void()> work)
{
    std::lock_guard<std::mutex> lock(m_EventLock);
    if (m_Closing) {
        return;
    }
    // The handles are kept only so that destruction can cancel what is still pending.
    std::erase_if(m_Posted, [](const XP::CSchedule::CEvent& e) { return !e.IsPending(); });
    m_Posted.push_back(m_Schedule.AddEvent(std::move(work), 0, false));
}

CSF::CRet EdidController::ExecuteOp(CSF::COpS& op, CSF::CTxnS& /*txn*/, CSF::CServerDataEngine& /*engine*/)
{
    const std::string label = op.Label();
    const std::string value = op.Value().ToString();
    const auto it = m_Operations.find(label);
    if (it != m_Operations.end()) {
        SW_LOG_DEBUG(m_Log, "%s = %s", label.c_str(), value.c_str());
        const Operation_t operation = it->second;
        const CSF::COid row(value);
        Post([operation, row] { operation(row); });
        op.MarkExecuted(true);
        return CSF::CRet();
    }
    if (label == "edidRemoteFtpPath") {
        HandleRemoteEdid(value);
        return CSF::CRet();
    }
    SW_LOG_ERROR(m_Log, "No handler registered for op: %s", label.c_str());
    return CSF::CRet();
}

void EdidController::HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                                 const std::string& newVal, const CSF::CParam& /*value*/)
{
    SW_LOG_AT(m_Log, XP::Log::LEVEL_DEBUG, "HandleEvent", "label %s, inst %s, oldVal %s, newVal %s", name.c_str(),
              inst.OidStr().c_str(), oldVal.c_str(), newVal.c_str());
    if (newVal != "1") {
        return;
    }
    if (name == "uploadProcessFile") {
        CheckFile(false);
    } else if (name == "hdmioutputHpdFlag") {
        Post([this] { UpdateDownStreamEdid(); });
    }
}

std::string EdidController::RowValue(const char* column, const CSF::COid& row)
{
    return m_Engine.GetVar(REQUESTER, column, row).Val().ToString("");
}

void EdidController::SetLastApplied(const std::string& row)
{
    // Saved: the next start decides from it whether the chip holds the right EDID.
    (void)m_Engine.UpdateVar("edidLastAppliedEdid", m_Inst, row, true);
}

void EdidController::SetState(EdidHandleEventState_e state)
{
    (void)m_Engine.UpdateVar("edidHandleEventState", m_Inst, std::to_string(state));
}

CSF::COid EdidController::GetRowInst(uint32_t group, const std::string& name) const
{
    return m_Inst + CSF::COid(group) + CSF::COid::Str2Oid(name, false);
}

std::string EdidController::GroupFile(uint32_t group, const std::string& name)
{
    const std::string folder = GetGroupFolder(group);
    const std::string target = EdidFiles::FileInFolder(folder, name);
    if (target.empty()) {
        SW_LOG_ERROR(m_Log, "EDID name \"%s\" does not name a file in %s, refused", name.c_str(), folder.c_str());
    }
    return target;
}

// ---- upload --------------------------------------------------------------------------------

void EdidController::CheckFile(bool remote)
{
    const std::string path = RowValue("uploadFilePath", m_UploadRow);
    const std::string name = EdidFiles::NameOf(RowValue("uploadFileName", m_UploadRow));
    std::lock_guard<std::mutex> lock(m_StoreLock);
    const std::string target = GroupFile(EDID_GROUP_UPLOAD, name);
    if (target.empty()) {
        (void)XP::CFs::DelFile(XP::DeviceRoot::Resolve(path));
        (void)m_Engine.UpdateVar("uploadFileStatus", m_UploadRow,
                                 std::to_string(CSF::CCsfServer::FILE_STATUS_CANNOT_OPEN));
        return;
    }
    if (!ValidateEdidFile(path, name, remote)) {
        return;
    }
    if (!XP::CFs::MoveFile(XP::DeviceRoot::Resolve(path), XP::DeviceRoot::Resolve(target))) {
        // Not stored (a name longer than the file system takes, a full disk): nothing is listed,
        // and neither the upload nor what a half-done copy left stays behind.
        SW_LOG_ERROR(m_Log, "Cannot move %s to %s", path.c_str(), target.c_str());
        (void)XP::CFs::DelFile(XP::DeviceRoot::Resolve(path));
        (void)XP::CFs::DelFile(XP::DeviceRoot::Resolve(target));
        (void)m_Engine.UpdateVar("uploadFileStatus", m_UploadRow,
                                 std::to_string(CSF::CCsfServer::FILE_STATUS_CANNOT_OPEN));
        return;
    }
    AddEdid(EDID_GROUP_UPLOAD, name, GetInfoFromEdid(Image_t(EdidFiles::ReadImage(target))));
    // Said last, so that a client told of the upload finds it listed.
    (void)m_Engine.UpdateVar("uploadFileStatus", m_UploadRow, std::to_string(CSF::CCsfServer::FILE_STATUS_ACCEPTED));
}

bool EdidController::ValidateEdidFile(const std::string& path, const std::string& name, bool remote)
{
    SW_LOG_AT(m_Log, XP::Log::LEVEL_DEBUG, "ValidateEdidFile", "Uploaded edid name is: %s", name.c_str());
    auto refuse = [&](CSF::CCsfServer::FileStatus_e status, bool remove) {
        if (remove) {
            (void)XP::CFs::DelFile(XP::DeviceRoot::Resolve(path));
        }
        (void)m_Engine.UpdateVar("uploadFileStatus", m_UploadRow, std::to_string(status));
        return false;
    };
    if (path.empty()) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, "ValidateEdidFile", "File path is empty");
        return refuse(CSF::CCsfServer::FILE_STATUS_PATH_EMPTY, false);
    }
    if (!RowValue("edidinfolistFileName", GetRowInst(EDID_GROUP_UPLOAD, name)).empty()) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, "ValidateEdidFile", "File already exist");
        return refuse(remote ? CSF::CCsfServer::FILE_STATUS_ACCEPTED : CSF::CCsfServer::FILE_STATUS_ALREADY_EXISTS,
                      true);
    }
    bool opened = false;
    const std::vector<unsigned char> bytes = EdidFiles::ReadImage(path, &opened);
    if (!opened) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, "ValidateEdidFile", "Cannot open file");
        return refuse(CSF::CCsfServer::FILE_STATUS_CANNOT_OPEN, true);
    }
    if (!IsValidImage(Image_t(bytes))) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_DEBUG, "ValidateEdidFile", "Upload edid file has an invalid format, deleted.");
        return refuse(CSF::CCsfServer::FILE_STATUS_INVALID_FORMAT, true);
    }
    SW_LOG_AT(m_Log, XP::Log::LEVEL_DEBUG, "ValidateEdidFile", "Upload edid file valid");
    return true;
}

// ---- table apply, restore, delete ------------------------------------------------------------

void EdidController::HandleApplyEdid(const CSF::COid& row)
{
    std::lock_guard<std::mutex> lock(m_StoreLock);
    SetState(EDID_STATE_IN_PROGRESS);
    const uint32_t group = row.GetDigitL(1);
    if (GetGroupFolder(group).empty()) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, "HandleApplyEdid", "Edid's inst invalid, apply fail");
        SetState(EDID_STATE_FAILED);
        return;
    }
    const std::string name = RowValue("edidinfolistFileName", row);
    if (name.empty()) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, "HandleApplyEdid", "Edid file not exist, apply fail");
        SetState(EDID_STATE_FAILED);
        return;
    }
    const std::string file = GroupFile(group, name);
    if (file.empty()) {
        SetState(EDID_STATE_FAILED);
        return;
    }
    if (m_Lt8668sx.UpdateEdid(file)) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_DEBUG, "HandleApplyEdid", "Edid Apply success.");
        SetState(EDID_STATE_SUCCEEDED);
        SetLastApplied(row.OidStr());
        (void)m_Engine.UpdateVar("edidUpdateFlag", m_Inst, "1");
        return;
    }
    SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, "HandleApplyEdid", "Edid Apply fail, restore default edid.");
    SetState(EDID_STATE_FAILED);
    RestoreDefaultLocked();
}

void EdidController::RestoreDefaultEdid()
{
    std::lock_guard<std::mutex> lock(m_StoreLock);
    RestoreDefaultLocked();
}

void EdidController::RestoreDefaultLocked()
{
    if (m_Lt8668sx.UpdateEdid(GetGroupFolder(EDID_GROUP_DEFAULT) + DEFAULT_NAME + ".bin")) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_DEBUG, "RestoreDefaultEdid", "Restore default edid success.");
        SetState(EDID_STATE_SUCCEEDED);
        SetLastApplied(GetRowInst(EDID_GROUP_DEFAULT, DEFAULT_NAME).OidStr());
        (void)m_Engine.UpdateVar("edidUpdateFlag", m_Inst, "1");
        return;
    }
    SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, "RestoreDefaultEdid", "Restore default edid fail, need reboot.");
    SetState(EDID_STATE_FAILED);
    SetLastApplied("");
}

void EdidController::HandleDeleteEdid(const CSF::COid& row)
{
    std::lock_guard<std::mutex> lock(m_StoreLock);
    SetState(EDID_STATE_IN_PROGRESS);
    if (row.GetDigitL(1) != EDID_GROUP_UPLOAD) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, "HandleDeleteEdid", "Wrong edid path selected.");
        return;
    }
    const std::string name = RowValue("edidinfolistFileName", row);
    const std::string file = GroupFile(EDID_GROUP_UPLOAD, name);
    if (file.empty()) {
        SetState(EDID_STATE_FAILED);
        return;
    }
    (void)XP::CFs::DelFile(XP::DeviceRoot::Resolve(file));
    RemoveEdid(EDID_GROUP_UPLOAD, name);
    SetState(EDID_STATE_SUCCEEDED);
    const CSF::COid last(m_Engine.GetVar(REQUESTER, "edidLastAppliedEdid", m_Inst).Val().ToString(""));
    if (last == row) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_DEBUG, "HandleDeleteEdid",
                  "Last apply edid was deleted, restore default edid.");
        RestoreDefaultLocked();
    }
}
