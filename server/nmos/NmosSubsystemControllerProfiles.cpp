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
    (void)m_DataEngine->UpdateVar("uploadFileStatus", UploadRow(), STATUS_STARTED);
    std::string location;
    {
        // ExecuteOp may be writing the next location already.
        XP::CMutexLocker lock(m_FtpMutex);
        location = m_RemoteProfileFtpPath;
    }
    if (m_RemoteDownload->Start(location) != XP::CRemoteDownload::START_STARTED) {
        // Refused, or a brace group without a source: nothing will ever be fetched.
        (void)m_DataEngine->UpdateVar("uploadFileStatus", UploadRow(), STATUS_FAILED);
    }
    return false;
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
