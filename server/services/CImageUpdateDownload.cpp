// The remote package download of CImageUpdate: a location pattern names alternative URLs of one
// package; each alternative is fetched by wget on a detached worker into a temporary file of its
// own, the first complete file is renamed to "/mnt/upload/<name>" and checked like an upload,
// and a valid package is installed with a restart afterwards.
#include "services/CImageUpdate.h"

#include "csf/COp.h"
#include "csf/CServerDataEngine.h"
#include "xp/CMutex.h"
#include "xp/CProgramRunner.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

// Workers hold this, not the updater: a worker still running wget when the updater goes away
// finds the owner gone and only deletes its file.
struct CImageUpdate::FtpState_t {
    explicit FtpState_t(CImageUpdate& updater) : owner(&updater) {}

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
    CImageUpdate* owner;                       // null once closed
    uint32_t inside = 0;                       // workers calling into the owner
    uint32_t workers = 0;                      // workers started and not ended
    std::condition_variable_any left;
};

namespace {

constexpr char REQUESTER[] = "csf.server";
constexpr char WORKER_NAME[] = "SW-FtpGet";
// Hidden, and a name no package has, so nothing takes a half-written file for an upload.
constexpr char TEMP_TEMPLATE[] = ".download-XXXXXX";
constexpr int WORKER_NICE_DECREMENT = 1;
constexpr int WORKER_RT_PRIORITY = 1;
constexpr char WGET_TRIES[] = "--tries=6";
constexpr char WGET_TIMEOUT[] = "--timeout=10";

// The start record of a worker under the normal policy.
struct PriorityStart_t {
    void* (*function)(void*);
    void* arg;
    int decrement;
};

// Frees the record, raises the calling thread's priority by the decrement, runs the function.
void* xpthread_priority_wrapper(void* start)
{
    std::unique_ptr<PriorityStart_t> record(static_cast<PriorityStart_t*>(start));
    void* (*function)(void*) = record->function;
    void* arg = record->arg;
    const int decrement = record->decrement;
    record.reset();
    // With a thread id, Linux sets the nice value of that thread alone.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -decrement);
    return function(arg);
}

// What the end of one worker's download means for its request.
enum Outcome_e { OUTCOME_CLOSED, OUTCOME_LOST, OUTCOME_FAILED, OUTCOME_LAST_FAILED, OUTCOME_WON };

log4cpp::Category& Log()
{
    return log4cpp::Category::getInstance("CImageUpdate");
}

std::string FileNameOf(const std::string& pattern)
{
    const size_t slash = pattern.rfind('/');
    return slash == std::string::npos ? pattern : pattern.substr(slash + 1);
}

std::string CommandLine(const std::vector<std::string>& argv)
{
    std::string line;
    for (const auto& arg : argv) {
        line += (line.empty() ? "" : " ") + arg;
    }
    return line;
}

// Why the request cannot be fetched; "" when it can.
std::string Refusal(const std::string& pattern, const std::string& fileName, std::vector<std::string>& urls)
{
    if (!CImageUpdate::ExpandRemotePattern(pattern, urls)) {
        return "the pattern needs one brace group '{...}' with '{' before '}'";
    }
    if (fileName.empty() || fileName == "." || fileName == "..") {
        return "the pattern names no file after its last '/'";
    }
    for (const auto& url : urls) {
        if (!CImageUpdate::IsDownloadUrl(url)) {
            return "only http://, https:// and ftp:// locations are fetched, not '" + url + "'";
        }
    }
    if (urls.size() > CImageUpdate::MAX_DOWNLOAD_ALTERNATIVES) {
        return "more than " + std::to_string(CImageUpdate::MAX_DOWNLOAD_ALTERNATIVES) + " alternatives";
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
    // "--" ends the options: a location is never read as one.
    const std::vector<std::string> argv{"wget", "-O", temp, WGET_TRIES, WGET_TIMEOUT, "--", url};
    Log().debug("cmd: %s", CommandLine(argv).c_str());
    return XP::CProgramRunner::Run(argv) == 0;
}

// Under the state's mutex: the winner renames its file to the final name and enters the owner,
// the last failure of a request enters it to publish the failure; every other worker only leaves.
Outcome_e Settle(CImageUpdate::FtpState_t& state, const CImageUpdate::FtpThreadArgs& args, bool fetched,
                 const std::string& temp, CImageUpdate*& owner)
{
    std::lock_guard<XP::CMutex> lock(state.m_FtpMutex);
    owner = state.owner;
    if (owner == nullptr) {
        return OUTCOME_CLOSED;
    }
    if (args.success[0] != 0) {
        --args.running[0];
        return OUTCOME_LOST;
    }
    const std::string final = args.hostDir + args.fileName;
    if (fetched && ::rename(temp.c_str(), final.c_str()) == 0) {
        args.success[0] = 1;
        ++state.inside;
        return OUTCOME_WON;
    }
    if (fetched) {
        const int error = errno;
        SW_LOG_ERROR(Log(), "cannot move the download to %s: %s", final.c_str(), std::strerror(error));
    }
    // Logged under the mutex, so every failure of a request is logged before its status 3.
    Log().warn("Get the remote ftp file failed.");
    if (--args.running[0] != 0) {
        return OUTCOME_FAILED;
    }
    ++state.inside;
    return OUTCOME_LAST_FAILED;
}

} // namespace

CImageUpdate::FtpThreadArgs::FtpThreadArgs(std::string url, std::string localPath, std::string fileName,
                                           XP::CPtrRef<uint32_t> success, XP::CPtrRef<uint8_t> running)
    : url(std::move(url)),
      localPath(std::move(localPath)),
      fileName(std::move(fileName)),
      success(std::move(success)),
      running(std::move(running))
{
}

std::shared_ptr<CImageUpdate::FtpState_t> CImageUpdate::NewFtpState(CImageUpdate& owner)
{
    return std::make_shared<FtpState_t>(owner);
}

void CImageUpdate::CloseDownloads()
{
    m_Ftp->Close();
}

uint32_t CImageUpdate::DownloadWorkers() const
{
    std::lock_guard<XP::CMutex> lock(m_Ftp->m_FtpMutex);
    return m_Ftp->workers;
}

bool CImageUpdate::ExpandRemotePattern(const std::string& pattern, std::vector<std::string>& urls)
{
    urls.clear();
    const size_t open = pattern.find('{');
    const size_t close = pattern.find('}');
    if (open == std::string::npos && close == std::string::npos) {
        urls.push_back(pattern);
        return true;
    }
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return false;
    }
    const std::string prefix = pattern.substr(0, open);
    const std::string suffix = pattern.substr(close + 1);
    std::stringstream pieces(pattern.substr(open + 1, close - open - 1));
    std::string piece;
    while (std::getline(pieces, piece, ',')) {
        if (!piece.empty()) {
            urls.push_back(prefix + piece + suffix);
        }
    }
    return true;
}

bool CImageUpdate::IsDownloadUrl(const std::string& url)
{
    for (const char* scheme : {"http://", "https://", "ftp://"}) {
        if (::strncasecmp(url.c_str(), scheme, std::strlen(scheme)) == 0) {
            return true;
        }
    }
    return false;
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
    const std::string fileName = FileNameOf(pattern);
    std::vector<std::string> urls;
    const std::string refusal = Refusal(pattern, fileName, urls);
    if (!refusal.empty()) {
        SW_LOG_ERROR(m_Log, "refused download '%s': %s", pattern.c_str(), refusal.c_str());
        PublishDownloadFailed();
        return false;
    }
    if (urls.empty()) {
        SW_LOG_WARN(m_Log, "no download alternative in '%s'", pattern.c_str());
        return false;
    }
    (void)StartDownloads(urls, fileName);
    return false;
}

bool CImageUpdate::StartDownloads(const std::vector<std::string>& urls, const std::string& fileName)
{
    XP::CPtrRef<uint32_t> success(1);
    XP::CPtrRef<uint8_t> running(1);
    const std::string localPath = std::string(DOWNLOAD_DIR) + fileName;
    const std::string hostDir = XP::DeviceRoot::Resolve(DOWNLOAD_DIR);
    // The whole count up front: a worker failing before the last one is started must not take
    // itself for the last one out.
    {
        std::lock_guard<XP::CMutex> lock(m_Ftp->m_FtpMutex);
        running[0] = static_cast<uint8_t>(urls.size());
    }
    bool allStarted = true;
    for (const auto& url : urls) {
        {
            std::lock_guard<XP::CMutex> lock(m_Ftp->m_FtpMutex);
            m_Ftp->m_FtpThreadArgs.emplace_back(url, localPath, fileName, success, running);
            m_Ftp->m_FtpThreadArgs.back().hostDir = hostDir;
            ++m_Ftp->workers;
        }
        if (!StartWorker()) {
            SW_LOG_ERROR(m_Log, "no download worker for %s", url.c_str());
            GiveBackWorker(success, running);
            allStarted = false;
        }
    }
    return allStarted;
}

void CImageUpdate::GiveBackWorker(const XP::CPtrRef<uint32_t>& success, const XP::CPtrRef<uint8_t>& running)
{
    bool last = false;
    {
        // Only this thread appends, and workers take from the front: the back entry is the one
        // whose worker did not start.
        std::lock_guard<XP::CMutex> lock(m_Ftp->m_FtpMutex);
        m_Ftp->m_FtpThreadArgs.pop_back();
        --m_Ftp->workers;
        last = --running[0] == 0 && success[0] == 0;
    }
    if (last) {
        PublishDownloadFailed();
    }
}

bool CImageUpdate::StartWorker()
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
        rc = ::pthread_create(&thread, &attr, &CImageUpdate::GetFtpFileThread, holder.get());
    } else {
        auto start = std::make_unique<PriorityStart_t>(
            PriorityStart_t{&CImageUpdate::GetFtpFileThread, holder.get(), WORKER_NICE_DECREMENT});
        rc = ::pthread_create(&thread, &attr, &xpthread_priority_wrapper, start.get());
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

void* CImageUpdate::GetFtpFileThread(void* arg)
{
    const std::unique_ptr<std::shared_ptr<FtpState_t>> holder(static_cast<std::shared_ptr<FtpState_t>*>(arg));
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
    CImageUpdate* owner = nullptr;
    const Outcome_e outcome = Settle(state, args, fetched, temp, owner);
    if (outcome != OUTCOME_WON && !temp.empty()) {
        (void)::unlink(temp.c_str());
    }
    if (outcome == OUTCOME_LAST_FAILED) {
        owner->PublishDownloadFailed();
        state.Leave();
    } else if (outcome == OUTCOME_WON) {
        owner->TakeOverDownload(args);
        state.Leave();
        std::lock_guard<XP::CMutex> lock(state.m_FtpMutex);
        --args.running[0];
    }
    std::lock_guard<XP::CMutex> lock(state.m_FtpMutex);
    --state.workers;
    return nullptr;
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
