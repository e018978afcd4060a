// Remote profiles: a location (with alternative sources in a brace group) is fetched by the
// shared download helper into "/mnt/upload/", handed to the upload row "Profile", and the
// profile that the upload handling stores is applied once the profile list shows it.
#include "nmos/NmosSubsystemController.h"

#include "csf/CCsfClient.h"
#include "csf/CServerDataEngine.h"
#include "xp/CFs.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

constexpr const char* PROFILE_REQUESTER = "csf.server";
constexpr const char* PROFILE_CLIENT_NAME = "csf.webservice";
constexpr uint32_t PROFILE_CLIENT_TIMEOUT_MS = 240000;
constexpr const char* STATUS_STARTED = "0";
constexpr const char* STATUS_FAILED = "3";

// The upload row of the profile handling.
CSF::COid UploadRow()
{
    return CSF::COid::Str2Oid("Profile", false);
}

} // namespace

bool NmosSubsystemController::DownloadRemoteProfile()
{
    // The worker stays and waits for the next location: one that ended after each would miss a
    // location set while it was ending, which then got neither a download nor a status.
    std::string location;
    {
        std::unique_lock<std::mutex> lock(m_ProfileLock);
        m_ProfileWake.wait(lock, [this] { return m_ProfileStop || !m_ProfileLocations.empty(); });
        if (m_ProfileStop) {
            return false;
        }
        location = std::move(m_ProfileLocations.front());
        m_ProfileLocations.pop_front();
    }
    (void)m_DataEngine->UpdateVar("uploadFileStatus", UploadRow(), STATUS_STARTED);
    if (m_RemoteDownload->Start(location) != XP::CRemoteDownload::START_STARTED) {
        // Refused, or a brace group without a source: nothing will ever be fetched.
        (void)m_DataEngine->UpdateVar("uploadFileStatus", UploadRow(), STATUS_FAILED);
    }
    return true;
}

void NmosSubsystemController::QueueRemoteProfile(const std::string& location)
{
    {
        std::lock_guard<std::mutex> lock(m_ProfileLock);
        m_ProfileLocations.push_back(location);
    }
    m_ProfileWake.notify_all();
    (void)m_ProfileThread.Run();
}

void NmosSubsystemController::StopRemoteProfiles()
{
    {
        std::lock_guard<std::mutex> lock(m_ProfileLock);
        m_ProfileStop = true;
        m_ProfileLocations.clear();
    }
    m_ProfileWake.notify_all();
    m_ProfileThread.Cancel();
}

void NmosSubsystemController::TakeOverRemoteProfile(const FtpThreadArgs& winner)
{
    {
        XP::CMutexLocker lock(m_FtpMutex);
        m_ProfileApplyPending = true;
    }
    const CSF::COid row = UploadRow();
    (void)m_DataEngine->AttachThread();
    (void)m_DataEngine->UpdateVar("uploadFilePath", row, winner.localPath);
    (void)m_DataEngine->UpdateVar("uploadFileName", row, winner.fileName);
    // Quietly back to 0 first: a second profile's 1 must reach the upload handling as a change.
    (void)m_DataEngine->UpdateVar("uploadProcessFile", row, "0", false, CSF::CParam(), false);
    (void)m_DataEngine->UpdateVar("uploadProcessFile", row, "1");
    (void)m_DataEngine->DetachThread();
}

void NmosSubsystemController::PublishRemoteProfileFailed()
{
    (void)m_DataEngine->AttachThread();
    (void)m_DataEngine->UpdateVar("uploadFileStatus", UploadRow(), STATUS_FAILED);
    (void)m_DataEngine->DetachThread();
}

void NmosSubsystemController::ApplyRemoteProfile()
{
    const std::string fileName =
        m_DataEngine->GetVar(PROFILE_REQUESTER, "uploadFileName", UploadRow(), true).Val().ToString("");
    const std::string name = XP::CFs::RemoveExtension(fileName);
    m_Log.debug("%s()%d: apply profile %s", __func__, __LINE__, name.c_str());
    (void)CSF::CCsfClient(PROFILE_CLIENT_NAME, PROFILE_CLIENT_TIMEOUT_MS)
        .SendOp(PROFILE_REQUESTER, "profileApplyProfile", ".0", name);
}
