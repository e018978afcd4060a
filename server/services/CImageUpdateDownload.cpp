// The remote package download of CImageUpdate: a location pattern names alternative URLs of one
// package; the shared download helper fetches them with wget, the first complete file is taken
// over as "/mnt/upload/<name>" and checked like an upload, and a valid package is installed with
// a restart afterwards.
#include "services/CImageUpdate.h"

#include "csf/COp.h"
#include "csf/CServerDataEngine.h"

#include <log4cpp/Category.hh>

namespace {

constexpr char REQUESTER[] = "csf.server";

} // namespace

uint32_t CImageUpdate::DownloadWorkers() const
{
    return m_Download->Workers();
}

bool CImageUpdate::ExpandRemotePattern(const std::string& pattern, std::vector<std::string>& urls)
{
    return XP::CRemoteDownload::Expand(pattern, urls);
}

bool CImageUpdate::IsDownloadUrl(const std::string& url)
{
    return XP::CRemoteDownload::IsDownloadUrl(url);
}

void CImageUpdate::RemoteUpdate(const CSF::COp& op)
{
    m_Log.debug("%s():", "RemoteUpdate");
    std::lock_guard<std::mutex> lock(m_Lock);
    m_RemotePath = op.Value().ToString();
    if (!m_Stopped) {
        (void)m_RemoteUpdateThread.Run();
    }
}

bool CImageUpdate::RemoteUpdateThreadFunc()
{
    UpdateUploadStatus(FILE_STATUS_DOWNLOAD_STARTED);
    std::string pattern;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        pattern = m_RemotePath;
    }
    if (m_Download->Start(pattern) == XP::CRemoteDownload::START_REFUSED) {
        PublishDownloadFailed();
    }
    return false;
}

void CImageUpdate::TakeOverDownload(const FtpThreadArgs& args)
{
    (void)m_Engine.AttachThread();
    (void)m_Engine.UpdateVar("uploadFilePath", m_UploadOid, args.localPath);
    (void)m_Engine.UpdateVar("uploadFileName", m_UploadOid, args.fileName);
    CheckFile(CSF::COp());
    const uint32_t status = m_Engine.GetVar(REQUESTER, "uploadFileStatus", m_UploadOid).Val().ToUInt32(0);
    (void)m_Engine.DetachThread();
    if (status == FILE_STATUS_VALID) {
        m_RebootAfterUpdate = true;
        UpdateStart(CSF::COp("updateStart", m_UploadOid, CSF::CParam::FromInt(1)));
    }
}

void CImageUpdate::PublishDownloadFailed()
{
    (void)m_Engine.AttachThread();
    UpdateUploadStatus(FILE_STATUS_DOWNLOAD_FAILED);
    (void)m_Engine.DetachThread();
}
