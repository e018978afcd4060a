// The EDID store's rows and files: applying a file by path (at once, or on the apply thread),
// the downstream display's copy, the start-up listing and the folder walk.
#include "video/EdidController.h"

#include "csf/CServerDataEngine.h"
#include "hal/Lt8668sxControlHal.h"
#include "hal/Lt9611uxcControlHal.h"
#include "video/EdidFiles.h"
#include "xp/CDirectory.h"
#include "xp/CFs.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

// User name passed to GetVar when reading edidLastAppliedEdid.
constexpr const char* REQUESTER = "csf.server";
constexpr const char* APPLY_THREAD_NAME = "SW-EdidApply";
// Written beside the downstream file and renamed over it, so a reader never sees half an image.
constexpr const char* DOWNSTREAM_PART = "/srv/edid/downstream.bin.part";

// Attached to the data engine for as long as it lives: the caller of ApplyEdid is a thread the
// framework did not make.
class EngineAttachment {
public:
    // Attaches on construction and detaches on destruction. Copying is deleted, so each attach has
    // exactly one detach.
    explicit EngineAttachment(CSF::CServerDataEngine& engine) : m_Engine(engine) { (void)m_Engine.AttachThread(); }
    ~EngineAttachment() { (void)m_Engine.DetachThread(); }
    EngineAttachment(const EngineAttachment&) = delete;
    EngineAttachment& operator=(const EngineAttachment&) = delete;

private:
    CSF::CServerDataEngine& m_Engine;
};

} // namespace

// The row is keyed by GetRowInst(group, name) in the LIST table. It holds seven columns: the file
// name and the six texts of the info.
void EdidController::AddEdid(uint32_t group, const std::string& name, const EdidInfo_t& info)
{
    CSF::CParam row;
    row["edidinfolistFileName"] = CSF::CParam(name);
    row["edidinfolistVideoFormat"] = CSF::CParam(info.nativeFormat);
    row["edidinfolistManufacturerName"] = CSF::CParam(info.manufacturerName);
    row["edidinfolistProductCode"] = CSF::CParam(info.productCode);
    row["edidinfolistProductName"] = CSF::CParam(info.productName);
    row["edidinfolistAudioInfo"] = CSF::CParam(info.audioInfo);
    row["edidinfolistHdrSupport"] = CSF::CParam(info.hdrSupport);
    (void)m_Engine.InsertRow(LIST, m_Inst, GetRowInst(group, name), row, CSF::CParam(), CSF::CParam());
}

// Removes the row keyed the same way AddEdid keys it; the file itself is left.
void EdidController::RemoveEdid(uint32_t group, const std::string& name)
{
    (void)m_Engine.RemoveRow(LIST, m_Inst, GetRowInst(group, name), false);
}

void EdidController::SaveEdidFile(const Image_t& image, const std::string& name)
{
    // Saved images always go to the copy group. An empty path from GroupFile is reported as an
    // open failure.
    const std::string file = GroupFile(EDID_GROUP_COPY, name);
    if (file.empty() || !EdidFiles::WriteImage(file, image.ToVector())) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, "SaveEdidFile", "Cannot open file");
        return;
    }
    SW_LOG_AT(m_Log, XP::Log::LEVEL_DEBUG, "SaveEdidFile", "Save new edid file, fileName: %s", name.c_str());
}

bool EdidController::ApplyEdid(const std::string& path)
{
    SW_LOG_AT(m_Log, XP::Log::LEVEL_DEBUG, "ApplyEdid", "Apply EDID from: %s", path.c_str());
    if (path.empty()) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, "ApplyEdid", "EDID file path is empty");
        return false;
    }
    bool opened = false;
    // At most 257 bytes are read, so an oversized file fails the size check in IsValidImage.
    const std::vector<unsigned char> bytes = EdidFiles::ReadImage(path, &opened);
    if (!opened) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, "ApplyEdid", "Cannot open EDID file: %s", path.c_str());
        return false;
    }
    const Image_t image(bytes);
    if (!IsValidImage(image)) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, "ApplyEdid", "EDID file format is invalid: %s", path.c_str());
        return false;
    }
    // The image is parsed before m_StoreLock is taken. The lock is then held to the end, across
    // the device write.
    const EdidInfo_t info = GetInfoFromEdid(image);
    const std::string name = EdidFiles::NameOf(path);
    std::lock_guard<std::mutex> lock(m_StoreLock);
    const std::string target = GroupFile(EDID_GROUP_COPY, name);
    if (target.empty()) {
        return false;
    }
    // When the source already is the copy-group file, nothing is copied. Otherwise any old target
    // file is deleted and the bytes just read are written in its place.
    if (XP::DeviceRoot::Resolve(target) != XP::DeviceRoot::Resolve(XP::CFs::NormalizeFilename(path))) {
        (void)XP::CFs::DelFile(XP::DeviceRoot::Resolve(target));
        if (!EdidFiles::WriteImage(target, bytes)) {
            SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, "ApplyEdid", "Cannot create target EDID file: %s", target.c_str());
            return false;
        }
    }
    const CSF::COid row = GetRowInst(EDID_GROUP_COPY, name);
    {
        // The thread is attached only while touching the engine: the row is replaced (removed
        // first if it exists) and the state set to in progress, all before the device is written.
        EngineAttachment attached(m_Engine);
        if (!RowValue("edidinfolistFileName", row).empty()) {
            RemoveEdid(EDID_GROUP_COPY, name);
        }
        AddEdid(EDID_GROUP_COPY, name, info);
        SetState(EDID_STATE_IN_PROGRESS);
    }
    // The device is written from the copy-group file, not from the source path.
    const bool written = m_Lt8668sx.UpdateEdid(target);
    EngineAttachment attached(m_Engine);
    if (written) {
        SetState(EDID_STATE_SUCCEEDED);
        // The last-applied value is the row's OID. CleanCopyEdidPath and UpdateDownStreamEdid
        // compare against it to keep that file.
        SetLastApplied(row.OidStr());
        (void)m_Engine.UpdateVar("edidUpdateFlag", m_Inst, "1");
        return true;
    }
    SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, "ApplyEdid", "Failed to apply EDID to device: %s", name.c_str());
    SetState(EDID_STATE_FAILED);
    // After a failed write the state is set to failed and the default is restored, still under
    // m_StoreLock.
    RestoreDefaultLocked();
    return false;
}

void EdidController::RequestApplyEdid(const std::string& path)
{
    SW_LOG_DEBUG(m_Log, "EDID apply requested: \"%s\"", path.c_str());
    {
        // Only the newest path is kept. A second request that arrives before the thread takes the
        // first replaces it, and the first is never applied.
        std::lock_guard<std::mutex> lock(m_ApplyLock);
        if (m_ApplyClosed) {
            return;
        }
        m_PendingApply = path;
        if (!m_ApplyThread) {
            // The thread is started on the first request and reused after that.
            m_ApplyThread = std::make_unique<XP::CThread>([this] { return ApplyRequested(); }, APPLY_THREAD_NAME);
            // On a failed start both the thread and the request are dropped, so a later request
            // tries to start a thread again.
            if (!m_ApplyThread->Run()) {
                SW_LOG_ERROR(m_Log, "cannot start the EDID apply thread, \"%s\" not applied", path.c_str());
                m_ApplyThread.reset();
                m_PendingApply.reset();
                return;
            }
        }
    }
    // Notified after the lock is released, so the woken thread can take the lock at once.
    m_ApplyWake.notify_one();
}

bool EdidController::ApplyRequested()
{
    std::string path;
    {
        std::unique_lock<std::mutex> lock(m_ApplyLock);
        // Wakes for a stop or a pending path; a stop wins even when a path is pending.
        m_ApplyWake.wait(lock, [this] { return m_ApplyClosed || m_PendingApply.has_value(); });
        if (m_ApplyClosed) {
            return false;
        }
        // The path is taken out under the lock, so a request arriving during the apply becomes the
        // next pending one.
        path = std::move(*m_PendingApply);
        m_PendingApply.reset();
    }
    // An empty path is how a request for no EDID arrives.
    if (!path.empty()) {
        (void)ApplyEdid(path);
        return true;
    }
    // No EDID asked for (an IS-11 base EDID deleted): the unit presents its default again.
    EngineAttachment attached(m_Engine);
    std::lock_guard<std::mutex> lock(m_StoreLock);
    // The state goes to in progress before the default is restored under m_StoreLock.
    SetState(EDID_STATE_IN_PROGRESS);
    RestoreDefaultLocked();
    return true;
}

void EdidController::StopApplyThread()
{
    {
        std::lock_guard<std::mutex> lock(m_ApplyLock);
        // Set under the lock, so RequestApplyEdid sees it before deciding to start a thread.
        m_ApplyClosed = true;
    }
    // Wakes a thread waiting in ApplyRequested, so it sees the mark and returns false.
    m_ApplyWake.notify_all();
    // No request makes a thread once the mark is set, so the pointer no longer changes.
    if (m_ApplyThread) {
        m_ApplyThread->Cancel();
    }
}

void EdidController::KeepDownstreamFile(const std::vector<unsigned char>& bytes)
{
    // An empty image means there is no display image, and the file is removed.
    const std::string file = XP::DeviceRoot::Resolve(DOWNSTREAM_FILE);
    if (bytes.empty()) {
        (void)XP::CFs::DelFile(file);
        return;
    }
    const std::string part = XP::DeviceRoot::Resolve(DOWNSTREAM_PART);
    // WriteImage resolves the device path itself, so it takes DOWNSTREAM_PART unresolved while
    // MoveFile gets both resolved paths. On any failure both files are removed.
    if (!EdidFiles::WriteImage(DOWNSTREAM_PART, bytes) || !XP::CFs::MoveFile(part, file)) {
        SW_LOG_ERROR(m_Log, "the downstream display's EDID cannot be kept as %s", DOWNSTREAM_FILE);
        (void)XP::CFs::DelFile(part);
        (void)XP::CFs::DelFile(file);
    }
}

void EdidController::UpdateDownStreamEdid()
{
    // Read from the bridge before m_StoreLock is taken.
    const Image_t image = m_Lt9611uxc.GetDownstreamEdid();
    std::lock_guard<std::mutex> lock(m_StoreLock);
    if (image.Empty()) {
        // No display, or the bridge's built-in EDID: the row goes, the copy file and the name stay.
        KeepDownstreamFile({});
        if (!m_DownstreamName.empty()) {
            RemoveEdid(EDID_GROUP_COPY, m_DownstreamName);
        }
        return;
    }
    // An invalid image removes the file but leaves the row and name of the last valid display.
    if (!IsValidImage(image)) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, "UpdateDownStreamEdid", "Downstream display's edid invalid");
        KeepDownstreamFile({});
        return;
    }
    const EdidInfo_t info = GetInfoFromEdid(image);
    const std::vector<unsigned char> bytes = image.ToVector();
    KeepDownstreamFile(bytes);
    // The name and copy file change only when the bytes differ from the last valid image. A
    // display that returns unchanged after an unplug reuses the kept name, and its row is added
    // again below.
    if (bytes != m_LastDownstream) {
        m_LastDownstream = bytes;
        // Example: "AAA-1234 1920x1080p 60Hz LPCM 2ch HDR". The audio and HDR parts are left out
        // when absent.
        std::string name = info.manufacturerName + "-" + info.productCode + " " + info.nativeFormat;
        if (info.audioInfo != NOT_PRESENT) {
            name += " " + info.audioInfo;
        }
        if (info.hdrSupport != "Non-HDR") {
            name += " " + info.hdrSupport;
        }
        if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
            name = "Loop through (" + name + ")";
        }
        const std::string last = m_Engine.GetVar(REQUESTER, "edidLastAppliedEdid", m_Inst).Val().ToString("");
        // The previous display's file and row are dropped unless its row is the last applied one.
        // That is the same file CleanCopyEdidPath spares.
        if (!m_DownstreamName.empty() && CSF::COid(last) != GetRowInst(EDID_GROUP_COPY, m_DownstreamName)) {
            const std::string old = GroupFile(EDID_GROUP_COPY, m_DownstreamName);
            if (!old.empty()) {
                (void)XP::CFs::DelFile(XP::DeviceRoot::Resolve(old));
            }
            RemoveEdid(EDID_GROUP_COPY, m_DownstreamName);
        }
        m_DownstreamName = name;
        SaveEdidFile(image, name);
    }
    // The row is added on every valid read, whether the image changed or not.
    AddEdid(EDID_GROUP_COPY, m_DownstreamName, info);
}

void EdidController::InitializeEdidList()
{
    std::lock_guard<std::mutex> lock(m_StoreLock);
    // The cleanup runs for every unit mode; a receiver stops after it and lists no rows.
    CleanCopyEdidPath();
    if (m_UnitMode == UNIT_MODE_RECEIVER) {
        return;
    }
    for (uint32_t group : {EDID_GROUP_DEFAULT, EDID_GROUP_PRE_DEFINED, EDID_GROUP_COPY, EDID_GROUP_UPLOAD}) {
        ProcessEdidFile(GetGroupFolder(group), [&](const std::string& name) {
            const std::string file = GroupFile(group, name);
            if (!file.empty()) {
                // The image is not validated here, so a file of the wrong size yields NOT_PRESENT
                // in every field.
                AddEdid(group, name, GetInfoFromEdid(Image_t(EdidFiles::ReadImage(file))));
            }
        });
    }
}

void EdidController::CleanCopyEdidPath()
{
    // The display may have changed while the unit was off: the next hot plug writes it again.
    KeepDownstreamFile({});
    // Each copy-group file is deleted unless its row is the last applied one.
    const CSF::COid last(m_Engine.GetVar(REQUESTER, "edidLastAppliedEdid", m_Inst).Val().ToString(""));
    ProcessEdidFile(GetGroupFolder(EDID_GROUP_COPY), [&](const std::string& name) {
        const std::string file = GroupFile(EDID_GROUP_COPY, name);
        if (!file.empty() && GetRowInst(EDID_GROUP_COPY, name) != last) {
            (void)XP::CFs::DelFile(XP::DeviceRoot::Resolve(file));
        }
    });
}

void EdidController::ProcessEdidFile(const std::string& folder, const std::function<void(const std::string&)>& function)
{
    XP::CDirectory directory;
    if (!directory.Open(XP::DeviceRoot::Resolve(folder))) {
        SW_LOG_ERROR(m_Log, "%s Could not open edid directory: %s", "ProcessEdidFile", folder.c_str());
        return;
    }
    // The names first: the function may delete files of the folder.
    std::vector<std::string> names;
    // Entries are kept only when IsFileExtensionBin accepts them, and are stored as names without
    // the extension.
    for (std::string entry = directory.GetNextFile(); !entry.empty(); entry = directory.GetNextEntry()) {
        if (IsFileExtensionBin(entry)) {
            names.push_back(XP::CFs::RemoveExtension(entry));
        }
    }
    directory.Close();
    for (const std::string& name : names) {
        function(name);
    }
}
