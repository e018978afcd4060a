/*
 * Connects the firmware updater to the parameter engine and runs its operations. The constructor
 * registers the "ImageUpdate" and "Update" groups, one upload row and a sink for
 * "uploadProcessFile", then reads the unit's identity once. ExecuteOp finds the handler for an
 * op's label in m_OpMap and calls it; an upload event takes the same path into CheckFile.
 * UpdateStart runs m_UpdateThread, whose function installs through the subclass's UpdateUnit.
 * m_Lock guards the package path and every thread start together with m_Stopped, so StopThreads
 * must run before the object is torn down.
 */
#include "services/CImageUpdate.h"

#include "common/PlatformConstants.h"
#include "common/ProductIdentity.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "xp/CEnvBlock.h"
#include "xp/CFs.h"
#include "xp/CProgramRunner.h"
#include "xp/CThread.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

constexpr char REQUESTER[] = "csf.server";
// The engine gives a parameter to the group whose name begins it: "update*" needs this group.
constexpr char OWNER_GROUP[] = "Update";

// Both worker threads get the priority from this call, level 2 of the normal scheduling policy.
int UpdateThreadPriority()
{
    return XP::CThread::GetValidPriority(XP::CThread::POLICY_OTHER, 2);
}

} // namespace

// The lambdas capture this, but the threads only run on Run, after construction. The body creates
// both groups and the upload row before InitData, because InitData publishes into them.
CImageUpdate::CImageUpdate(CSF::CServerDataEngine& engine, const std::string& versionFile)
    : m_Engine(engine),
      m_UpdateThread(engine, [this] { return UpdateThreadFunc(); }, UpdateThreadPriority(), "SW-ImageUpdate"),
      m_RemoteUpdateThread(engine, [this] { return RemoteUpdateThreadFunc(); }, UpdateThreadPriority(),
                           "SW-RemoteUpdate"),
      m_UploadOid(CSF::COid::Str2Oid(GROUP, false)),
      m_Oid(0u),
      m_Log(log4cpp::Category::getInstance("CImageUpdate")),
      m_VersionFile(versionFile)
{
    // clang-format off
    m_OpMap = {
        {"updateStart", &CImageUpdate::UpdateStart},
        {"updateDeleteFile", &CImageUpdate::DeleteFileOp},
        {"updateCheckFile", &CImageUpdate::CheckFile},
        {"updateRebootUnit", &CImageUpdate::RebootUnitOp},
        {"updateShutdownUnit", &CImageUpdate::ShutdownUnitOp},
        {"updateHardCycleUnit", &CImageUpdate::HardCycleUnit},
        {"updateRemoteFtpPath", &CImageUpdate::RemoteUpdate},
        {"updateValidateState", &CImageUpdate::SetValidateState},
    };
    // clang-format on
    m_Download = std::make_unique<XP::CRemoteDownload>(
        m_Log, XP::CRemoteDownload::Options_t{DOWNLOAD_DIR, {"--tries=6", "--timeout=10"}, "SW-FtpGet"},
        [this](const FtpThreadArgs& winner) { TakeOverDownload(winner); }, [this] { PublishDownloadFailed(); });
    (void)m_Engine.CreateGroup(GROUP, m_Oid, this);
    (void)m_Engine.CreateGroup(OWNER_GROUP, m_Oid, this);
    (void)m_Engine.InsertRow(UPLOAD_LIST, m_Oid, m_UploadOid, CSF::CParam());
    (void)m_Engine.RegisterVarSink("uploadProcessFile", this, m_UploadOid.OidStr());
    InitData();
}

CImageUpdate::~CImageUpdate()
{
    // Threads are stopped before the sink is unregistered, so no worker is still inside the object
    // while the members go away.
    StopThreads();
    (void)m_Engine.UnregisterVarSink("uploadProcessFile", this, m_UploadOid.OidStr());
}

void CImageUpdate::StopThreads()
{
    {
        // A start that holds the lock has already run the thread; any later one sees the flag.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Stopped = true;
    }
    // Not under m_Lock: a worker inside may be starting the installation, which takes it.
    m_Download->Close();
    // The helper is closed before the threads are cancelled, and m_Stopped is already set, so a
    // download that ends now and calls UpdateStart cannot start the update thread again.
    m_UpdateThread.Cancel();
    m_RemoteUpdateThread.Cancel();
}

CSF::CRet CImageUpdate::ExecuteOp(CSF::COpS& op, CSF::CTxnS&, CSF::CServerDataEngine&)
{
    const auto it = m_OpMap.find(op.Label());
    // An unknown label is logged and answered with a default result, and the op is not marked
    // executed.
    if (it == m_OpMap.end()) {
        m_Log.error("%s() No handler registered for op. %s", "ExecuteOp", op.Label().c_str());
        return CSF::CRet();
    }
    m_Log.debug("%s() %s = %s", "ExecuteOp", op.Label().c_str(), op.Value().ToString().c_str());
    (this->*(it->second))(op);
    // Handlers return nothing, so every op that found a handler is marked executed, even one its
    // handler refused.
    op.MarkExecuted(true);
    return CSF::CRet();
}

CSF::CParam CImageUpdate::GetVolatileVal(const std::string& name, const CSF::COid&,
                                         const CSF::CServerDataEngine&) const
{
    if (name == "updateValidateState") {
        return CSF::CParam::FromInt(m_ValidateState.load());
    }
    return CSF::CParam();
}

void CImageUpdate::HandleEvent(const std::string& name, const CSF::COid& inst, const std::string&,
                               const std::string& newVal, const CSF::CParam&)
{
    // Only the value "1" takes an upload over; any other value or variable name is ignored.
    if (name != "uploadProcessFile" || newVal != "1") {
        return;
    }
    CheckFile(CSF::COp(name, inst, newVal));
}

void CImageUpdate::Progress(uint32_t done, uint32_t total)
{
    // The base class turns done and total into a percentage and a stage. Each is published only
    // when it changed: a second Progress(20, 100) in the same stage publishes nothing.
    CUpdate::Progress(done, total);
    const uint32_t percentage = GetPercentage();
    if (percentage != GetPublishedPercentage()) {
        Publish("updateProgress", std::to_string(percentage));
        SetPublishedPercentage(percentage);
    }
    const uint32_t stage = GetStage();
    if (stage != GetPublishedStage()) {
        Publish("updateStage", std::to_string(stage));
        SetPublishedStage(stage);
    }
}

void CImageUpdate::SetUpdateFileName(const std::string& path)
{
    // The path is written on engine threads and read on the update thread, hence the lock.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_UpdateFileName = path;
}

std::string CImageUpdate::GetUpdateFileName() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_UpdateFileName;
}

// ---- operations ---------------------------------------------------------------------------

void CImageUpdate::UpdateStart(const CSF::COp& op)
{
    const int32_t value = op.Value().ToInt32(0);
    m_Log.debug("%s() val=%i", "UpdateStart", value);
    // A value that does not parse reads as 0 and is refused here; 1 and 2 both start the same
    // thread.
    if (value != 1 && value != 2) {
        m_Log.error("%s(): Unknown enum value, %d", "UpdateStart", value);
        return;
    }
    // The flag is checked under the lock that StopThreads takes to set it, so a start is either
    // finished before the stop or sees the flag.
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Stopped) {
        (void)m_UpdateThread.Run();
    }
}

void CImageUpdate::DeleteFileOp(const CSF::COp&)
{
    DeleteFile();
    // The file is deleted and its status published first, then status 2 goes to both the group and
    // the upload row.
    UpdateUploadStatus(FILE_STATUS_DELETED);
}

void CImageUpdate::RebootUnitOp(const CSF::COp&)
{
    RebootUnit();
}

void CImageUpdate::ShutdownUnitOp(const CSF::COp&)
{
    ShutdownUnit();
}

void CImageUpdate::HardCycleUnit(const CSF::COp&)
{
    m_Log.debug("%s():", "HardCycleUnit");
    // The alarm is armed first, 30 seconds ahead, and the unit is powered off even when arming
    // failed, since SetWakeTimer only logs.
    SetWakeTimer(HARD_CYCLE_WAKE_SECONDS);
    ShutdownUnit();
}

void CImageUpdate::SetValidateState(const CSF::COp& op)
{
    m_Log.debug("%s():", "SetValidateState");
    // A value that does not parse stores 0; the update thread reads this atomic during the package
    // check.
    m_ValidateState = op.Value().ToUInt32(0);
}

// ---- power actions ------------------------------------------------------------------------

void CImageUpdate::RebootUnit()
{
    m_Log.debug("%s():", "RebootUnit");
    // The program is started in the background without waiting, so only a failure to start it is
    // logged.
    if (!XP::CProgramRunner::RunInBackground({REBOOT_PROGRAM})) {
        m_Log.warn("%s(): system() call failed.", "RebootUnit");
    }
}

void CImageUpdate::ShutdownUnit()
{
    m_Log.debug("%s():", "ShutdownUnit");
    if (!XP::CProgramRunner::RunInBackground({"systemctl", "poweroff"})) {
        m_Log.warn("%s(): system() call failed.", "ShutdownUnit");
    }
}

void CImageUpdate::SetWakeTimer(int seconds)
{
    m_Log.debug("%s():", "SetWakeTimer");
    // "-m no" only arms the alarm: rtcwake's default mode would suspend the unit here, and the
    // power-off that follows would then never come.
    const int status = XP::CProgramRunner::Run({"rtcwake", "-m", "no", "-s", std::to_string(seconds)});
    // Run gives either the exit status or NOT_STARTED; any nonzero exit status is only logged.
    if (status == XP::CProgramRunner::NOT_STARTED) {
        m_Log.warn("%s(): system() call failed.", "SetWakeTimer");
    } else if (status != 0) {
        SW_LOG_WARN(m_Log, "rtcwake exited with status %d; the unit may stay off", status);
    }
}

// ---- package file and status --------------------------------------------------------------

void CImageUpdate::DeleteFile()
{
    const std::string file = GetUpdateFileName();
    // With no package taken over, nothing is deleted, but the "none" values are still published.
    if (!file.empty()) {
        (void)XP::CFs::DelFile(XP::DeviceRoot::Resolve(file));
    }
    Publish("updateUploadVersion", "none");
    Publish("updateUploadProduct", "none");
    Publish("updateShutdownRequired", "2");
}

void CImageUpdate::UpdateUploadStatus(FileStatus_e status)
{
    // The status is published as its number, for example FILE_STATUS_DELETED as "2".
    const std::string text = std::to_string(static_cast<uint32_t>(status));
    Publish("updateFileStatus", text);
    (void)m_Engine.UpdateVar("uploadFileStatus", m_UploadOid, text);
}

void CImageUpdate::Publish(const std::string& name, const std::string& value)
{
    (void)m_Engine.UpdateVar(name, m_Oid, value);
}

void CImageUpdate::RaiseUpdateFailed()
{
    (void)m_Engine.RaiseSysEvent("updateUpdateFailed", m_Oid, CSF::CParam(""));
}

// ---- start-up data ------------------------------------------------------------------------

void CImageUpdate::InitData()
{
    const XP::CEnvBlock version(XP::DeviceRoot::Resolve(m_VersionFile));
    m_CurrentVersion = version.GetValue("version");
    Publish("updateCurrentVersion", m_CurrentVersion);
    m_CurrentDir = version.GetValue("sollwindDir");
    m_ProductId = GetProductId();
    Publish("updateProductId", m_ProductId);
    Publish("updateSoftwareProductId", GetSoftwareProductId());
    // A stored value that does not parse reads as 0 and becomes validate state 0.
    m_ValidateState = static_cast<uint32_t>(m_Engine.GetVar(REQUESTER, "updateValidateState", m_Oid).Val().ToInt32(0));
    m_HardwareBoardId = m_Engine.GetVar(REQUESTER, "hardwareName", CSF::COid(".1")).Val().ToString();
}

std::string CImageUpdate::GetProductId() const
{
    CSF::CParam info;
    // The product of the unit-info file wins; when it cannot be read or has no "Unit" key, the
    // software product is used.
    if (info.DeserializeFile(UNIT_INFO_FILE) && info.KeyExists("Unit")) {
        return info["Unit"]["ProductID"].ToString();
    }
    return GetSoftwareProductId();
}

std::string CImageUpdate::GetSoftwareProductId() const
{
    const XP::CEnvBlock version(XP::DeviceRoot::Resolve(m_VersionFile));
    const std::string product = version.GetValue("productId");
    // The version file is read again on every call; only the VESK product is reported as RKTX 4,
    // and any other value passes through unchanged.
    return product == PRODUCT_ID_SOLLWIND_VESK ? PRODUCT_ID_RKTX_4 : product;
}

// ---- update thread ------------------------------------------------------------------------

bool CImageUpdate::UpdateThreadFunc()
{
    bool idle = false;
    // The busy flag changes from false to true only when it was false, so a run that starts while
    // another is installing returns at once.
    if (!m_Busy.compare_exchange_strong(idle, true)) {
        return false;
    }
    (void)UpdateUnit();
    // The flag is set by a taken-over download, and the reboot follows whatever completion code
    // UpdateUnit returned.
    if (m_RebootAfterUpdate) {
        RebootUnit();
    }
    m_Busy = false;
    return false;
}
