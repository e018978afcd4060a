// The remote EDID download of EdidController: a URL names alternative sources of one EDID file
// through a brace group; the shared download helper fetches them with wget, the first complete
// file is taken over as "/mnt/upload/<name>", checked like an upload and, when accepted or
// already stored, applied.
#include "video/EdidController.h"

#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"
#include "video/EdidFiles.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <chrono>

namespace {

constexpr char REQUESTER[] = "csf.server";
// Bound of the wait for a download run that is ending; it takes microseconds, so reaching the
// bound means the thread is stuck.
constexpr std::chrono::seconds END_WAIT{5};

} // namespace

uint32_t EdidController::RunningDownloadWorkers()
{
    return XP::CRemoteDownload::RunningWorkers();
}

bool EdidController::ExpandRemoteUrl(const std::string& url, std::vector<std::string>& urls)
{
    return XP::CRemoteDownload::Expand(url, urls, true);
}

bool EdidController::IsDownloadUrl(const std::string& url)
{
    return XP::CRemoteDownload::IsDownloadUrl(url);
}

std::string EdidController::RedactedUrl(const std::string& url)
{
    return XP::CRemoteDownload::RedactedUrl(url);
}

void EdidController::HandleRemoteEdid(const std::string& url)
{
    SW_LOG_AT(m_Log, XP::Log::LEVEL_DEBUG, "HandleRemoteEdid", "");
    std::lock_guard<std::mutex> lock(m_RequestLock);
    if (m_DownloadClosed) {
        return;
    }
    m_RemoteUrls.push_back(url);
    if (m_DownloadActive) {
        return;
    }
    // The body has found the queue empty and is ending its run; a Run before it has ended would
    // only resume it, and the request would wait for the next one. The end is a few steps away
    // (the body has returned), so this thread sleeps on it rather than spinning.
    if (!m_DownloadThread.WaitEnded(END_WAIT)) {
        SW_LOG_ERROR(m_Log, "the download thread did not end its run, %s not fetched", RedactedUrl(url).c_str());
        m_RemoteUrls.clear();
        return;
    }
    m_DownloadActive = m_DownloadThread.Run();
    if (!m_DownloadActive) {
        SW_LOG_ERROR(m_Log, "cannot start the download thread, %s not fetched", RedactedUrl(url).c_str());
        m_RemoteUrls.clear();
    }
}

bool EdidController::ApplyRemoteEdidThreadFunc()
{
    std::string url;
    {
        std::lock_guard<std::mutex> lock(m_RequestLock);
        if (m_RemoteUrls.empty() || m_DownloadClosed) {
            m_DownloadActive = false;
            return false;
        }
        url = std::move(m_RemoteUrls.front());
        m_RemoteUrls.pop_front();
    }
    ExpandRequest(url);
    return true;
}

void EdidController::ExpandRequest(const std::string& url)
{
    if (url.empty()) {
        SW_LOG_WARN(m_Log, "no download alternative in an empty URL");
        return;
    }
    // A refused or empty request is logged by the helper; nothing else is published for it.
    (void)m_Download->Start(url);
}

void EdidController::TakeOverDownload(const FtpThreadArgs& args)
{
    std::lock_guard<std::mutex> lock(m_TakeOverLock);
    (void)m_Engine.AttachThread();
    (void)m_Engine.UpdateVar("uploadFilePath", m_UploadRow, args.localPath);
    (void)m_Engine.UpdateVar("uploadFileName", m_UploadRow, args.fileName);
    CheckFile(true);
    const uint32_t status = m_Engine.GetVar(REQUESTER, "uploadFileStatus", m_UploadRow).Val().ToUInt32(0);
    // 1 also when an EDID of that name was stored already: the stored one is applied.
    if (status == CSF::CCsfServer::FILE_STATUS_ACCEPTED) {
        HandleApplyEdid(GetRowInst(EDID_GROUP_UPLOAD, EdidFiles::NameOf(args.fileName)));
    }
    (void)m_Engine.DetachThread();
}
