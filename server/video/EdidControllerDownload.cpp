// The remote EDID download of EdidController: a URL names alternative sources of one EDID file
// through a brace group; each alternative is fetched by wget on a detached worker into a temporary
// file of its own, the first complete file is renamed to "/mnt/upload/<name>", checked like an
// upload and, when accepted or already stored, applied.
#include "video/EdidController.h"

#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"
#include "video/EdidFiles.h"
#include "xp/CMutex.h"
#include "xp/CProgramRunner.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <strings.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

// Workers hold this, not the controller: a worker still running wget when the controller goes
// away finds the owner gone and only deletes its file.
struct EdidController::FtpState_t {
    explicit FtpState_t(EdidController& controller) : owner(&controller) {}

    // Marks the owner gone and waits until no worker is inside it.
    void Close()
    {
        std::unique_lock<XP::CMutex> lock(m_FtpMutex);
        owner = nullptr;
        left.wait(lock, [this] { return inside == 0; });
    }
    void Leave()
    {
        {
            std::lock_guard<XP::CMutex> lock(m_FtpMutex);
            --inside;
        }
        left.notify_all();
    }
    bool IsClosed()
    {
        std::lock_guard<XP::CMutex> lock(m_FtpMutex);
        return owner == nullptr;
    }

    XP::CMutex m_FtpMutex;
    std::deque<FtpThreadArgs> m_FtpThreadArgs; // one entry per started worker that has not taken it
    EdidController* owner;                     // null once closed
    uint32_t inside = 0;                       // workers calling into the owner
    std::condition_variable_any left;
};

namespace {

constexpr char REQUESTER[] = "csf.server";
constexpr char WORKER_NAME[] = "SW-EdidFtpGet";
// Hidden, and no ".bin" name, so nothing takes a half-written file for an EDID.
constexpr char TEMP_TEMPLATE[] = ".download-XXXXXX";
constexpr int WORKER_NICE = -1;
constexpr int WORKER_RT_PRIORITY = 1;

std::atomic<uint32_t> g_Workers{0};
std::atomic<bool> g_WarnedNice{false};

log4cpp::Category& Log()
{
    return log4cpp::Category::getInstance("sw.edidController");
}

// The start record of a worker under the default policy.
struct NiceStart_t {
    void* (*function)(void*);
    void* arg;
};

// Frees the record, lowers the calling thread's nice value, runs the function.
void* NiceWorkerStart(void* start)
{
    std::unique_ptr<NiceStart_t> record(static_cast<NiceStart_t*>(start));
    void* (*function)(void*) = record->function;
    void* arg = record->arg;
    record.reset();
    // With a thread id, Linux sets the nice value of that thread alone.
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), WORKER_NICE) != 0 && !g_WarnedNice.exchange(true)) {
        const int error = errno;
        SW_LOG_WARN(Log(), "download workers keep their nice value: %s", std::strerror(error));
    }
    return function(arg);
}

// What the end of one worker's download means for its request.
enum Outcome_e { OUTCOME_CLOSED, OUTCOME_LOST, OUTCOME_FAILED, OUTCOME_WON };

std::string FileNameOf(const std::string& url)
{
    const size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

std::string CommandLine(const std::vector<std::string>& argv)
{
    std::string line;
    for (const auto& arg : argv) {
        line += (line.empty() ? "" : " ") + EdidController::RedactedUrl(arg);
    }
    return line;
}

// Why the request cannot be fetched; "" when it can.
std::string Refusal(const std::string& url, const std::string& fileName, std::vector<std::string>& urls)
{
    if (!EdidController::ExpandRemoteUrl(url, urls)) {
        return "a '}' stands before the first '{'";
    }
    // Any of these would name the download area itself.
    if (fileName.empty() || fileName == "." || fileName == "..") {
        return "the URL names no file after its last '/'";
    }
    for (const auto& alternative : urls) {
        if (!EdidController::IsDownloadUrl(alternative)) {
            return "only http://, https:// and ftp:// locations are fetched, not '" +
                   EdidController::RedactedUrl(alternative) + "'";
        }
    }
    if (urls.size() > EdidController::MAX_DOWNLOAD_ALTERNATIVES) {
        return "more than " + std::to_string(EdidController::MAX_DOWNLOAD_ALTERNATIVES) + " alternatives";
    }
    return "";
}

// A fresh empty file in the directory for one worker; "" when none can be made.
std::string MakeTempFile(const std::string& hostDir)
{
    std::string path = hostDir + TEMP_TEMPLATE;
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        SW_LOG_ERROR(Log(), "cannot create a download file in %s: %s", hostDir.c_str(), std::strerror(error));
        return "";
    }
    ::close(fd);
    return path;
}

// Runs wget into the temporary file; true when it ended with status 0.
bool Fetch(const std::string& url, const std::string& temp)
{
    // One try, 10 s without an answer; "--" ends the options, so a URL is never read as one.
    const std::vector<std::string> argv{"wget", "-O", temp, "-t", "1", "-T", "10", "--", url};
    Log().debug("cmd: %s", CommandLine(argv).c_str());
    return XP::CProgramRunner::Run(argv) == 0;
}

// Under the download queue mutex: the winner renames its file to the request's local path and
// enters the owner; every other worker only leaves.
Outcome_e Settle(EdidController::FtpState_t& state, const EdidController::FtpThreadArgs& args, bool fetched,
                 const std::string& temp, EdidController*& owner)
{
    std::lock_guard<XP::CMutex> lock(state.m_FtpMutex);
    owner = state.owner;
    if (owner == nullptr) {
        return OUTCOME_CLOSED;
    }
    if (args.requestFlag[0] != 0) {
        return OUTCOME_LOST;
    }
    const std::string final = args.hostDir + args.fileName;
    if (fetched && ::rename(temp.c_str(), final.c_str()) == 0) {
        args.requestFlag[0] = 1;
        ++state.inside;
        return OUTCOME_WON;
    }
    if (fetched) {
        const int error = errno;
        SW_LOG_ERROR(Log(), "cannot move the download to %s: %s", final.c_str(), std::strerror(error));
    }
    Log().warn("Get the remote ftp file failed.");
    return OUTCOME_FAILED;
}

} // namespace

std::shared_ptr<EdidController::FtpState_t> EdidController::NewFtpState(EdidController& owner)
{
    return std::make_shared<FtpState_t>(owner);
}

void EdidController::CloseDownloads()
{
    m_Ftp->Close();
}

uint32_t EdidController::RunningDownloadWorkers()
{
    return g_Workers.load();
}

bool EdidController::ExpandRemoteUrl(const std::string& url, std::vector<std::string>& urls)
{
    urls.clear();
    const size_t open = url.find('{');
    const size_t close = url.find('}');
    if (open == std::string::npos && close == std::string::npos) {
        urls.push_back(url);
        return true;
    }
    if (close < open) {
        return false;
    }
    // Without a "}" the list runs to the end of the URL.
    const size_t end = close == std::string::npos ? url.size() : close;
    const std::string prefix = url.substr(0, open);
    const std::string suffix = close == std::string::npos ? std::string() : url.substr(close + 1);
    std::stringstream pieces(url.substr(open + 1, end - open - 1));
    std::string piece;
    while (std::getline(pieces, piece, ',')) {
        if (!piece.empty()) {
            urls.push_back(prefix + piece + suffix);
        }
    }
    return true;
}

bool EdidController::IsDownloadUrl(const std::string& url)
{
    for (const char* scheme : {"http://", "https://", "ftp://"}) {
        if (::strncasecmp(url.c_str(), scheme, std::strlen(scheme)) == 0) {
            return true;
        }
    }
    return false;
}

std::string EdidController::RedactedUrl(const std::string& url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) {
        return url;
    }
    const size_t user = scheme + 3;
    const size_t end = std::min(url.find('/', user), url.size());
    const size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < user) {
        return url;
    }
    const size_t colon = url.find(':', user);
    if (colon == std::string::npos || colon > at) {
        return url;
    }
    return url.substr(0, colon + 1) + "***" + url.substr(at);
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
    // only resume it, and the request would wait for the next one.
    while (m_DownloadThread.IsRunning()) {
        std::this_thread::yield();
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
    const std::string fileName = FileNameOf(url);
    std::vector<std::string> urls;
    const std::string refusal = Refusal(url, fileName, urls);
    if (!refusal.empty()) {
        SW_LOG_ERROR(m_Log, "refused download '%s': %s", RedactedUrl(url).c_str(), refusal.c_str());
        return;
    }
    if (urls.empty()) {
        SW_LOG_WARN(m_Log, "no download alternative in '%s'", RedactedUrl(url).c_str());
        return;
    }
    StartDownloads(urls, fileName);
}

void EdidController::StartDownloads(const std::vector<std::string>& urls, const std::string& fileName)
{
    const XP::CPtrRef<uint32_t> requestFlag(1);
    const std::string localPath = std::string(DOWNLOAD_DIR) + fileName;
    const std::string hostDir = XP::DeviceRoot::Resolve(DOWNLOAD_DIR);
    for (const auto& url : urls) {
        {
            std::lock_guard<XP::CMutex> lock(m_Ftp->m_FtpMutex);
            m_Ftp->m_FtpThreadArgs.push_back(FtpThreadArgs{url, localPath, fileName, requestFlag, hostDir});
        }
        ++g_Workers;
        if (StartWorker()) {
            continue;
        }
        SW_LOG_ERROR(m_Log, "no download worker for %s", RedactedUrl(url).c_str());
        --g_Workers;
        // Only this thread appends, and workers take from the front: the back entry is the one
        // whose worker did not start, and left there it would go to the next request's worker.
        std::lock_guard<XP::CMutex> lock(m_Ftp->m_FtpMutex);
        m_Ftp->m_FtpThreadArgs.pop_back();
    }
}

bool EdidController::StartWorker()
{
    const int policy = ::sched_getscheduler(0);
    const bool realtime = policy == SCHED_FIFO || policy == SCHED_RR;
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) {
        return false;
    }
    sched_param param{};
    param.sched_priority = realtime ? WORKER_RT_PRIORITY : 0;
    (void)::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    (void)::pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    (void)::pthread_attr_setschedpolicy(&attr, realtime ? policy : SCHED_OTHER);
    (void)::pthread_attr_setschedparam(&attr, &param);
    auto holder = std::make_unique<std::shared_ptr<FtpState_t>>(m_Ftp);
    pthread_t thread;
    int rc = 0;
    if (realtime) {
        rc = ::pthread_create(&thread, &attr, &EdidController::GetFtpFileThread, holder.get());
    } else {
        auto start = std::make_unique<NiceStart_t>(NiceStart_t{&EdidController::GetFtpFileThread, holder.get()});
        rc = ::pthread_create(&thread, &attr, &NiceWorkerStart, start.get());
        if (rc == 0) {
            (void)start.release();
        }
    }
    (void)::pthread_attr_destroy(&attr);
    if (rc != 0) {
        SW_LOG_ERROR(m_Log, "cannot start a download worker: %s", std::strerror(rc));
        return false;
    }
    (void)holder.release();
    return true;
}

void* EdidController::GetFtpFileThread(void* arg)
{
    std::unique_ptr<std::shared_ptr<FtpState_t>> holder(static_cast<std::shared_ptr<FtpState_t>*>(arg));
    FtpState_t& state = **holder;
    (void)::pthread_setname_np(::pthread_self(), WORKER_NAME);
    FtpThreadArgs args;
    {
        std::lock_guard<XP::CMutex> lock(state.m_FtpMutex);
        args = std::move(state.m_FtpThreadArgs.front());
        state.m_FtpThreadArgs.pop_front();
    }
    const std::string temp = state.IsClosed() ? std::string() : MakeTempFile(args.hostDir);
    const bool fetched = !temp.empty() && Fetch(args.url, temp);
    EdidController* owner = nullptr;
    const Outcome_e outcome = Settle(state, args, fetched, temp, owner);
    if (outcome != OUTCOME_WON && !temp.empty()) {
        (void)::unlink(temp.c_str());
    }
    if (outcome == OUTCOME_WON) {
        owner->TakeOverDownload(args);
        state.Leave();
    }
    // The state goes before the count, so a test that saw no worker left sees nothing held.
    holder.reset();
    --g_Workers;
    return nullptr;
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
