/*
 * Keeps named profiles, which are JSON maps of saved setting values stored as one file each under
 * PROFILE_DIR, and mirrors each file as a row of LIST. Create, delete and apply arrive as
 * operations through ExecuteOp; apply only queues the name, and a thread of its own later writes
 * the changed values in a separate transaction and reports progress through
 * profileApplyProfileState. Profiles also arrive as uploads when uploadProcessFile turns 1 on the
 * upload row. m_FileLock serializes file access between engine callbacks and the apply thread;
 * m_ApplyLock guards the queue and the stop flag.
 */
#include "csf/CProfileService.h"

#include "csf/CCsfServer.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "csf/internal/CUploadService.h"
#include "xp/CDirectory.h"
#include "xp/CFs.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace CSF {

namespace {

constexpr const char* REQUESTER = "csf.server";
constexpr const char* GROUP_INST = ".0";
constexpr const char* EXTENSION = ".json";
// 240 000 ms, that is four minutes for an apply transaction.
constexpr uint32_t APPLY_TIMEOUT_MS = 240000;

bool NameChar(char c)
{
    // The cast to unsigned char keeps std::isalnum defined for bytes above 127.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
}

COid RowOf(const std::string& name)
{
    // Both AddRow and DeleteProfile go through this, so a profile's file and its row share one
    // key.
    return COid::Str2Oid(name, false);
}

// The file's contents when it is a regular file of at most limit bytes.
bool ReadSmallFile(const std::string& hostPath, size_t limit, std::string& text)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(hostPath, error);
    // The size is checked before anything is read, and a path whose size cannot be taken is
    // refused.
    if (error || size > limit) {
        return false;
    }
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    text = out.str();
    return in.good() || in.eof();
}

} // namespace

CProfileService::CProfileService(CServerDataEngine& engine)
    : m_Engine(engine), m_Log(log4cpp::Category::getInstance("csf.profile")), m_UploadRow(COid::Str2Oid(GROUP, false))
{
    (void)m_Engine.CreateGroup(GROUP, GROUP_INST, this);
    (void)m_Engine.CreateList(LIST, GROUP_INST, nullptr);
    (void)m_Engine.InsertRow(CCsfServer::UPLOAD_LIST, GROUP_INST, m_UploadRow, CParam());
    (void)m_Engine.RegisterVarSink("uploadProcessFile", this, m_UploadRow.OidStr());
    XP::CDirectory dir(XP::DeviceRoot::Resolve(PROFILE_DIR));
    for (std::string entry = dir.GetNextFile(); !entry.empty(); entry = dir.GetNextFile()) {
        const std::string name = XP::CFs::RemoveExtension(entry);
        // Only entries that are exactly a valid name plus ".json" become rows; other files in the
        // folder are ignored.
        if (entry == name + EXTENSION && IsProfileName(name)) {
            (void)AddRow(name);
        }
    }
    // Started after registration and row loading, as the last step.
    m_ApplyThread = std::thread(&CProfileService::ApplyLoop, this);
}

CProfileService::~CProfileService()
{
    (void)m_Engine.UnregisterVarSink("uploadProcessFile", this, m_UploadRow.OidStr());
    {
        std::lock_guard<std::mutex> lock(m_ApplyLock);
        // Set under the lock, so ApplyLoop cannot miss it between its check and its wait.
        m_Stop = true;
    }
    m_ApplyCond.notify_all();
    // Waits for a running apply to finish; names still queued are dropped because ApplyLoop checks
    // m_Stop before popping.
    m_ApplyThread.join();
}

bool CProfileService::IsProfileName(const std::string& name)
{
    // A leading '.' is refused, which rules out hidden files, "." and ".."; with no '/' allowed, a
    // name always maps to one file directly in PROFILE_DIR.
    if (name.empty() || name.size() > MAX_NAME_LENGTH || name.front() == '.') {
        return false;
    }
    for (char c : name) {
        if (!NameChar(c)) {
            return false;
        }
    }
    return true;
}

std::string CProfileService::ProfilePath(const std::string& name)
{
    // Name "a" gives PROFILE_DIR followed by "a.json"; callers resolve it under the device root.
    return std::string(PROFILE_DIR) + name + EXTENSION;
}

CRet CProfileService::ExecuteOp(COpS& op, CTxnS&, CServerDataEngine&)
{
    using Handler_t = CRet (CProfileService::*)(const std::string&);
    static const std::pair<const char*, Handler_t> HANDLERS[] = {
        {"profileCreateProfile", &CProfileService::CreateProfile},
        {"profileDeleteProfile", &CProfileService::DeleteProfile},
        {"profileApplyProfile", &CProfileService::ApplyProfile},
    };
    for (const auto& [label, handler] : HANDLERS) {
        if (op.Label() != label) {
            continue;
        }
        const std::string name = op.Value().ToString();
        if (!IsProfileName(name)) {
            return CRet::Fail("'" + name +
                              "' is no profile name: letters, digits, '-', '_' and '.' (not first), at most " +
                              std::to_string(MAX_NAME_LENGTH));
        }
        return (this->*handler)(name);
    }
    // Labels outside the table return a default CRet without acting.
    return CRet();
}

CParam CProfileService::SavedValues() const
{
    const CParam table = m_Engine.GetVarTable(REQUESTER, CParam("%")).Val();
    CParam values(CParam::TYPE_OBJECT);
    for (size_t i = 0; i < table.Length(); ++i) {
        const std::string name = table.GetKey(i);
        // A secret is never written to a profile in the clear; what clients cannot write is no setting.
        const CParam definition = m_Engine.GetDefinition(name);
        // Keeps only settings whose persistence is "saved", that are not read-only and that are
        // not write-only.
        if (definition["persistence"].ToString() != "saved" || definition["access"].ToString() == "readonly" ||
            m_Engine.IsWriteOnly(name)) {
            continue;
        }
        values[name] = table[i];
    }
    return values;
}

CRet CProfileService::CreateProfile(const std::string& name)
{
    // Values are gathered before m_FileLock is taken, so no engine read happens under it.
    const CParam values = SavedValues();
    {
        std::lock_guard<std::mutex> lock(m_FileLock);
        (void)XP::CFs::MkDir(XP::DeviceRoot::Resolve(PROFILE_DIR));
        if (!values.SerializeToFile(ProfilePath(name))) {
            SW_LOG_ERROR(m_Log, "cannot write the profile %s", ProfilePath(name).c_str());
            return CRet::Fail("cannot store the profile '" + name + "'");
        }
    }
    (void)AddRow(name);
    return CRet();
}

CRet CProfileService::DeleteProfile(const std::string& name)
{
    {
        std::lock_guard<std::mutex> lock(m_FileLock);
        const std::string path = XP::DeviceRoot::Resolve(ProfilePath(name));
        if (!XP::CFs::FsNodeExists(path)) {
            return CRet::Fail("no profile named '" + name + "'");
        }
        if (!XP::CFs::DelFile(path)) {
            return CRet::Fail("cannot delete the profile '" + name + "'");
        }
    }
    (void)m_Engine.RemoveRow(LIST, GROUP_INST, RowOf(name));
    return CRet();
}

CRet CProfileService::ApplyProfile(const std::string& name)
{
    {
        std::lock_guard<std::mutex> lock(m_FileLock);
        // Only existence is checked here; the file is read later in RunApply, so one deleted in
        // between ends as APPLY_REFUSED there.
        if (!XP::CFs::FsNodeExists(XP::DeviceRoot::Resolve(ProfilePath(name)))) {
            SetApplyState(APPLY_REFUSED);
            return CRet::Fail("no profile named '" + name + "'");
        }
    }
    SetApplyState(APPLY_APPLYING);
    // Written by a transaction of its own, which can only begin once this one has ended.
    {
        std::lock_guard<std::mutex> lock(m_ApplyLock);
        m_ApplyQueue.push_back(name);
    }
    m_ApplyCond.notify_all();
    return CRet();
}

void CProfileService::ApplyLoop()
{
    std::unique_lock<std::mutex> lock(m_ApplyLock);
    for (;;) {
        // The predicate guards against spurious wakeups and covers a notify sent before the wait
        // began.
        m_ApplyCond.wait(lock, [this] { return m_Stop || !m_ApplyQueue.empty(); });
        if (m_Stop) {
            return;
        }
        const std::string name = std::move(m_ApplyQueue.front());
        m_ApplyQueue.pop_front();
        // The lock is released while applying, so ApplyProfile can queue more names in the
        // meantime.
        lock.unlock();
        RunApply(name);
        lock.lock();
    }
}

void CProfileService::RunApply(const std::string& name)
{
    CParam values;
    {
        std::lock_guard<std::mutex> lock(m_FileLock);
        // The expected shape is a map from setting name to a map from instance to value; an inner
        // value that is not a map has length 0 and is skipped.
        if (!values.DeserializeFile(ProfilePath(name)) || !values.IsObject()) {
            SW_LOG_ERROR(m_Log, "cannot read the profile %s", ProfilePath(name).c_str());
            SetApplyState(APPLY_REFUSED);
            return;
        }
    }
    std::vector<COp> ops;
    for (size_t i = 0; i < values.Length(); ++i) {
        const CParam& insts = values[i];
        for (size_t j = 0; j < insts.Length(); ++j) {
            const std::string value = insts[j].ToString();
            // Only what the profile changes: a value that stays needs no second validation.
            const CRet current = m_Engine.GetVar(REQUESTER, values.GetKey(i), COid(insts.GetKey(j)), false);
            // A setting that cannot be read is written as well.
            if (!current.Ok() || current.Val().ToString() != value) {
                ops.emplace_back(values.GetKey(i), COid(insts.GetKey(j)), value);
            }
        }
    }
    (void)m_Engine.AttachThread();
    // With nothing to change, the result counts as success and the state becomes APPLY_APPLIED.
    const CRet ret = ops.empty() ? CRet() : m_Engine.ExecuteTransaction(REQUESTER, ops, APPLY_TIMEOUT_MS);
    (void)m_Engine.DetachThread();
    if (!ret.Ok()) {
        SW_LOG_WARN(m_Log, "profile %s refused: %s", name.c_str(), ret.Message().c_str());
    }
    SetApplyState(ret.Ok() ? APPLY_APPLIED : APPLY_REFUSED);
}

void CProfileService::SetApplyState(ApplyState_e state)
{
    (void)m_Engine.UpdateVar("profileApplyProfileState", GROUP_INST, std::to_string(state));
}

bool CProfileService::AddRow(const std::string& name)
{
    CParam row(CParam::TYPE_OBJECT);
    row["profilelistName"] = CParam(name);
    return m_Engine.InsertRow(LIST, GROUP_INST, RowOf(name), row).Ok();
}

void CProfileService::HandleEvent(const std::string& name, const COid& inst, const std::string&,
                                  const std::string& newVal, const CParam&)
{
    // Only the value "1" on this service's own upload row triggers a store.
    if (name != "uploadProcessFile" || inst != m_UploadRow || newVal != "1") {
        return;
    }
    const uint32_t status = StoreUpload();
    // Back to 0 quietly, so that the next upload's 1 is a change again.
    (void)m_Engine.UpdateVar("uploadProcessFile", m_UploadRow, "0", false, CParam(), false);
    (void)m_Engine.UpdateVar("uploadFileStatus", m_UploadRow, std::to_string(status));
}

uint32_t CProfileService::StoreUpload()
{
    const std::string path = m_Engine.GetVar(REQUESTER, "uploadFilePath", m_UploadRow).Val().ToString();
    const std::string fileName = m_Engine.GetVar(REQUESTER, "uploadFileName", m_UploadRow).Val().ToString();
    const std::string hostPath = internal::CUploadService::CheckUploadPath(path);
    if (hostPath.empty()) {
        SW_LOG_WARN(m_Log, "no uploaded profile at '%s'", path.c_str());
        return CCsfServer::FILE_STATUS_PATH_EMPTY;
    }
    const std::string name = XP::CFs::RemoveExtension(XP::CFs::NormalizeFilename(fileName));
    std::string text;
    CParam values;
    // Starts as INVALID_FORMAT, which remains the status for a bad name or content.
    uint32_t status = CCsfServer::FILE_STATUS_INVALID_FORMAT;
    if (!IsProfileName(name)) {
        SW_LOG_WARN(m_Log, "'%s' names no profile", fileName.c_str());
    } else if (!ReadSmallFile(hostPath, MAX_UPLOAD_BYTES, text) || !values.Deserialize(text) || !values.IsObject()) {
        SW_LOG_WARN(m_Log, "%s is no profile: a JSON object of at most %zu bytes", path.c_str(), MAX_UPLOAD_BYTES);
    } else {
        std::lock_guard<std::mutex> lock(m_FileLock);
        (void)XP::CFs::MkDir(XP::DeviceRoot::Resolve(PROFILE_DIR));
        // The uploaded file is removed just after this, whatever the status.
        status = values.SerializeToFile(ProfilePath(name)) ? CCsfServer::FILE_STATUS_ACCEPTED
                                                           : CCsfServer::FILE_STATUS_CANNOT_OPEN;
    }
    (void)XP::CFs::DelFile(hostPath);
    // A row is added only for an accepted profile; a repeated name overwrites the file and tries
    // the row again.
    if (status == CCsfServer::FILE_STATUS_ACCEPTED) {
        (void)AddRow(name);
    }
    return status;
}

} // namespace CSF
