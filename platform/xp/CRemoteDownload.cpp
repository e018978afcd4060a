#include "xp/CRemoteDownload.h"

#include "xp/CMutex.h"
#include "xp/CProgramRunner.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"
#include "xp/UrlPassword.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

namespace XP {

// Workers hold this, not the owner: a worker still in wget when the owner goes away finds the
// state closed and only deletes its file.
struct CRemoteDownload::State_t {
    State_t(log4cpp::Category& category, Options_t opts, WonFunctor_t wonFunctor, FailedFunctor_t failedFunctor)
        : log(category), options(std::move(opts)), won(std::move(wonFunctor)), failed(std::move(failedFunctor))
    {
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
        return closed;
    }

    log4cpp::Category& log;
    const Options_t options;
    const WonFunctor_t won;
    const FailedFunctor_t failed;
    XP::CMutex m_FtpMutex;
    bool closed = false;
    uint32_t inside = 0;  // workers inside a functor
    uint32_t workers = 0; // alternatives queued or being fetched
    uint64_t request = 0; // the newest request; an older one is superseded
    std::condition_variable_any left;
    // Every wget of this downloader runs under it, so a stop ends them all.
    XP::CProgramRunner::CStopper stopper;
};

namespace {

constexpr char TEMP_TEMPLATE[] = ".download-XXXXXX"; // hidden, so nothing takes it for a finished file
constexpr int WORKER_NICE = -1;
constexpr int WORKER_RT_PRIORITY = 1;

std::atomic<uint32_t> g_Running{0};
std::atomic<bool> g_WarnedNice{false};

// One alternative waiting for a worker, with the state of its downloader.
struct Job_t {
    std::shared_ptr<CRemoteDownload::State_t> state;
    CRemoteDownload::FtpThreadArgs args;
    uint64_t id = 0;
    uint64_t request = 0; // the downloader's request it belongs to
};

// The process's download workers: at most MAX_RUNNING_WORKERS threads, each taking the next
// queued alternative of any downloader until none is left, so that many requests with many
// alternatives wait their turn instead of each starting a thread and a wget at once. A worker
// leaves only when it finds the queue empty under the lock: a queued job always has a worker.
struct Pool_t {
    std::mutex lock;
    std::deque<Job_t> queue;
    uint32_t threads = 0;
    uint64_t nextId = 1;
    std::vector<std::weak_ptr<CRemoteDownload::State_t>> states; // every downloader, for StopAll
    bool stopped = false;                                        // StopAll ran
};

Pool_t& Pool()
{
    // Never destroyed: detached workers may still be leaving while the process exits.
    static Pool_t* const pool = new Pool_t;
    return *pool;
}

// What the end of one worker's download means for its request.
enum Outcome_e { OUTCOME_CLOSED, OUTCOME_LOST, OUTCOME_FAILED, OUTCOME_LAST_FAILED, OUTCOME_WON };

// The start record of a worker under the normal policy.
struct NiceStart_t {
    void* (*function)(void*);
    void* arg;
    log4cpp::Category* log;
};

// Frees the record, lowers the calling thread's nice value, runs the function.
void* NiceWorkerStart(void* start)
{
    std::unique_ptr<NiceStart_t> record(static_cast<NiceStart_t*>(start));
    void* (*function)(void*) = record->function;
    void* arg = record->arg;
    log4cpp::Category& log = *record->log;
    record.reset();
    // With a thread id, Linux sets the nice value of that thread alone.
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), WORKER_NICE) != 0 && !g_WarnedNice.exchange(true)) {
        const int error = errno;
        SW_LOG_WARN(log, "download workers keep their nice value: %s", std::strerror(error));
    }
    return function(arg);
}

std::string CommandLine(const std::vector<std::string>& argv)
{
    std::string line;
    for (const auto& arg : argv) {
        line += (line.empty() ? "" : " ") + CRemoteDownload::RedactedUrl(arg);
    }
    return line;
}

// A fresh empty file in the directory for one worker; "" when none can be made.
std::string MakeTempFile(log4cpp::Category& log, const std::string& hostDir)
{
    std::string path = hostDir + TEMP_TEMPLATE;
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        SW_LOG_ERROR(log, "cannot create a download file in %s: %s", hostDir.c_str(), std::strerror(error));
        return "";
    }
    ::close(fd);
    return path;
}

// Takes the downloader's queued alternatives of requests older than before out of the queue
// and gives their counts back; nothing of them is reported. A request left without anything
// pending has no outcome.
void DropQueued(const std::shared_ptr<CRemoteDownload::State_t>& state, uint64_t before)
{
    Pool_t& pool = Pool();
    std::vector<Job_t> dropped;
    {
        std::lock_guard<std::mutex> lock(pool.lock);
        std::deque<Job_t> kept;
        for (Job_t& job : pool.queue) {
            if (job.state == state && job.request < before) {
                dropped.push_back(std::move(job));
            } else {
                kept.push_back(std::move(job));
            }
        }
        pool.queue.swap(kept);
    }
    if (dropped.empty()) {
        return;
    }
    {
        std::lock_guard<XP::CMutex> lock(state->m_FtpMutex);
        state->workers -= static_cast<uint32_t>(dropped.size());
        for (const Job_t& job : dropped) {
            --job.args.pending[0];
        }
    }
    const auto count = static_cast<uint32_t>(dropped.size());
    dropped.clear();
    g_Running -= count;
}

// From here on the downloader calls nothing and starts no wget: its queue is dropped and the
// wgets it runs are killed. Does not wait for a worker inside a functor.
void Shut(const std::shared_ptr<CRemoteDownload::State_t>& state)
{
    {
        std::lock_guard<XP::CMutex> lock(state->m_FtpMutex);
        state->closed = true;
    }
    DropQueued(state, UINT64_MAX);
    state->stopper.Stop();
}

// Runs wget into the temporary file; true when it ended with status 0.
bool RunWget(CRemoteDownload::State_t& state, const std::string& url, const std::string& temp)
{
    std::vector<std::string> argv{"wget", "-O", temp};
    argv.insert(argv.end(), state.options.wgetOptions.begin(), state.options.wgetOptions.end());
    // "--" ends the options: a location is never read as one.
    argv.insert(argv.end(), {"--", url});
    state.log.debug("cmd: %s", CommandLine(argv).c_str());
    return XP::CProgramRunner::Run(argv, nullptr, &state.stopper) == 0;
}

// Under the state's mutex: the winner renames its file to the final name and enters the owner,
// the last failure of a request enters it to publish the failure; every other worker only leaves.
Outcome_e Settle(CRemoteDownload::State_t& state, const CRemoteDownload::FtpThreadArgs& args, uint64_t request,
                 bool fetched, const std::string& temp)
{
    std::lock_guard<XP::CMutex> lock(state.m_FtpMutex);
    if (state.closed) {
        return OUTCOME_CLOSED;
    }
    if (args.succeeded[0] != 0) {
        --args.pending[0];
        return OUTCOME_LOST;
    }
    const std::string final = args.hostDir + args.fileName;
    if (fetched && ::rename(temp.c_str(), final.c_str()) == 0) {
        args.succeeded[0] = 1;
        ++state.inside;
        return OUTCOME_WON;
    }
    if (fetched) {
        const int error = errno;
        SW_LOG_ERROR(state.log, "cannot move the download to %s: %s", final.c_str(), std::strerror(error));
    }
    // Logged under the mutex, so every failure of a request is logged before its failure is published.
    state.log.warn("Get the remote ftp file failed.");
    // A superseded request reports no failure: its owner has moved on to the newer location.
    if (--args.pending[0] != 0 || request != state.request) {
        return OUTCOME_FAILED;
    }
    ++state.inside;
    return OUTCOME_LAST_FAILED;
}

} // namespace

CRemoteDownload::CRemoteDownload(log4cpp::Category& log, Options_t options, WonFunctor_t won, FailedFunctor_t failed)
    : m_State(std::make_shared<State_t>(log, std::move(options), std::move(won), std::move(failed)))
{
    Pool_t& pool = Pool();
    bool stopped = false;
    {
        std::lock_guard<std::mutex> lock(pool.lock);
        const auto gone = [](const std::weak_ptr<State_t>& state) { return state.expired(); };
        pool.states.erase(std::remove_if(pool.states.begin(), pool.states.end(), gone), pool.states.end());
        pool.states.push_back(m_State);
        stopped = pool.stopped;
    }
    if (stopped) {
        Shut(m_State);
    }
}

CRemoteDownload::~CRemoteDownload()
{
    Close();
}

void CRemoteDownload::Close()
{
    Shut(m_State);
    std::unique_lock<XP::CMutex> lock(m_State->m_FtpMutex);
    m_State->left.wait(lock, [this] { return m_State->inside == 0; });
}

void CRemoteDownload::StopAll()
{
    Pool_t& pool = Pool();
    std::vector<std::shared_ptr<State_t>> live;
    {
        std::lock_guard<std::mutex> lock(pool.lock);
        pool.stopped = true;
        for (const auto& state : pool.states) {
            if (auto held = state.lock()) {
                live.push_back(std::move(held));
            }
        }
    }
    // Every queue goes before any stop waits for a wget being started: the downloaders shut
    // later would otherwise go on taking their queued jobs meanwhile.
    for (const auto& state : live) {
        {
            std::lock_guard<XP::CMutex> lock(state->m_FtpMutex);
            state->closed = true;
        }
        DropQueued(state, UINT64_MAX);
    }
    for (const auto& state : live) {
        Shut(state);
    }
}

uint32_t CRemoteDownload::Workers() const
{
    std::lock_guard<XP::CMutex> lock(m_State->m_FtpMutex);
    return m_State->workers;
}

uint32_t CRemoteDownload::RunningWorkers()
{
    return g_Running.load();
}

bool CRemoteDownload::Expand(const std::string& location, std::vector<std::string>& urls, bool openGroupToEnd)
{
    urls.clear();
    const size_t open = location.find('{');
    const size_t close = location.find('}');
    if (open == std::string::npos && close == std::string::npos) {
        urls.push_back(location);
        return true;
    }
    const bool openToEnd = openGroupToEnd && open != std::string::npos && close == std::string::npos;
    if (!openToEnd && (open == std::string::npos || close == std::string::npos || close < open)) {
        return false;
    }
    const size_t end = openToEnd ? location.size() : close;
    const std::string prefix = location.substr(0, open);
    const std::string suffix = openToEnd ? std::string() : location.substr(close + 1);
    std::stringstream pieces(location.substr(open + 1, end - open - 1));
    std::string piece;
    while (std::getline(pieces, piece, ',')) {
        if (!piece.empty()) {
            urls.push_back(prefix + piece + suffix);
        }
    }
    return true;
}

bool CRemoteDownload::IsDownloadUrl(const std::string& url)
{
    for (const char* scheme : {"http://", "https://", "ftp://"}) {
        if (::strncasecmp(url.c_str(), scheme, std::strlen(scheme)) == 0) {
            return true;
        }
    }
    return false;
}

std::string CRemoteDownload::FileNameOf(const std::string& location)
{
    const size_t slash = location.rfind('/');
    return slash == std::string::npos ? location : location.substr(slash + 1);
}

std::string CRemoteDownload::RedactedUrl(const std::string& url)
{
    return XP::RedactedUrl(url);
}

std::string CRemoteDownload::Refusal(const std::string& location, std::vector<std::string>& urls, bool openGroupToEnd)
{
    if (!Expand(location, urls, openGroupToEnd)) {
        return "the pattern needs one brace group '{...}' with '{' before '}'";
    }
    // Any of these would name the download directory itself.
    const std::string fileName = FileNameOf(location);
    if (fileName.empty() || fileName == "." || fileName == "..") {
        return "the pattern names no file after its last '/'";
    }
    for (const auto& url : urls) {
        if (!IsDownloadUrl(url)) {
            return "only http://, https:// and ftp:// locations are fetched, not '" + RedactedUrl(url) + "'";
        }
    }
    if (urls.size() > MAX_ALTERNATIVES) {
        return "more than " + std::to_string(MAX_ALTERNATIVES) + " alternatives";
    }
    return "";
}

CRemoteDownload::Start_e CRemoteDownload::Start(const std::string& location)
{
    std::vector<std::string> urls;
    const std::string refusal = Refusal(location, urls, m_State->options.openGroupToEnd);
    if (!refusal.empty()) {
        SW_LOG_ERROR(m_State->log, "refused download '%s': %s", RedactedUrl(location).c_str(), refusal.c_str());
        return START_REFUSED;
    }
    if (urls.empty()) {
        SW_LOG_WARN(m_State->log, "no download alternative in '%s'", RedactedUrl(location).c_str());
        return START_EMPTY;
    }
    const std::string fileName = FileNameOf(location);
    const std::string localPath = m_State->options.dir + fileName;
    const std::string hostDir = XP::DeviceRoot::Resolve(m_State->options.dir);
    XP::CPtrRef<unsigned int> succeeded(1);
    XP::CPtrRef<unsigned char> pending(1);
    uint64_t request = 0;
    // The whole count up front: a worker failing before the last one is started must not take
    // itself for the last one out.
    {
        std::lock_guard<XP::CMutex> lock(m_State->m_FtpMutex);
        if (m_State->closed) {
            return START_CLOSED;
        }
        pending[0] = static_cast<unsigned char>(urls.size());
        request = ++m_State->request;
    }
    // What still waits of an older location is not wanted any more: only the newest one's
    // alternatives queue, so the queue never holds more than MAX_ALTERNATIVES of a downloader.
    DropQueued(m_State, request);
    for (const auto& url : urls) {
        FtpThreadArgs args{url, localPath, fileName, succeeded, pending, hostDir};
        {
            std::lock_guard<XP::CMutex> lock(m_State->m_FtpMutex);
            ++m_State->workers;
        }
        ++g_Running;
        if (!Submit(args, request)) {
            SW_LOG_ERROR(m_State->log, "no download worker for %s", RedactedUrl(url).c_str());
            GiveBack(args);
        }
    }
    return START_STARTED;
}

bool CRemoteDownload::Submit(const FtpThreadArgs& args, uint64_t request)
{
    Pool_t& pool = Pool();
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(pool.lock);
        id = pool.nextId++;
        pool.queue.push_back(Job_t{m_State, args, id, request});
        if (pool.threads >= MAX_RUNNING_WORKERS) {
            return true;
        }
        ++pool.threads;
    }
    if (StartWorker()) {
        return true;
    }
    std::lock_guard<std::mutex> lock(pool.lock);
    --pool.threads;
    if (pool.threads != 0) {
        return true; // a running worker takes it in its turn
    }
    // No worker is left to take it: unless one took it before leaving, it comes back out.
    const auto it = std::find_if(pool.queue.begin(), pool.queue.end(), [&](const Job_t& job) { return job.id == id; });
    if (it == pool.queue.end()) {
        return true;
    }
    pool.queue.erase(it);
    return false;
}

void CRemoteDownload::GiveBack(const FtpThreadArgs& args)
{
    bool last = false;
    {
        std::lock_guard<XP::CMutex> lock(m_State->m_FtpMutex);
        --m_State->workers;
        last = --args.pending[0] == 0 && args.succeeded[0] == 0 && !m_State->closed;
    }
    --g_Running;
    if (last && m_State->failed) {
        m_State->failed();
    }
}

bool CRemoteDownload::StartWorker()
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
    pthread_t thread;
    int rc = 0;
    if (realtime) {
        rc = ::pthread_create(&thread, &attr, &CRemoteDownload::WorkerThread, nullptr);
    } else {
        auto start = std::make_unique<NiceStart_t>(NiceStart_t{&CRemoteDownload::WorkerThread, nullptr, &m_State->log});
        rc = ::pthread_create(&thread, &attr, &NiceWorkerStart, start.get());
        if (rc == 0) {
            (void)start.release();
        }
    }
    (void)::pthread_attr_destroy(&attr);
    if (rc != 0) {
        SW_LOG_ERROR(m_State->log, "cannot start a download worker: %s", std::strerror(rc));
        return false;
    }
    return true;
}

void* CRemoteDownload::WorkerThread(void* /*arg*/)
{
    Pool_t& pool = Pool();
    for (;;) {
        Job_t job;
        {
            std::lock_guard<std::mutex> lock(pool.lock);
            if (pool.queue.empty()) {
                --pool.threads;
                return nullptr;
            }
            job = std::move(pool.queue.front());
            pool.queue.pop_front();
        }
        Fetch(std::move(job.state), std::move(job.args), job.request);
    }
}

void CRemoteDownload::Fetch(std::shared_ptr<State_t> holder, FtpThreadArgs args, uint64_t request)
{
    State_t& state = *holder;
    (void)::pthread_setname_np(::pthread_self(), state.options.workerName.substr(0, 15).c_str());
    const std::string temp = state.IsClosed() ? std::string() : MakeTempFile(state.log, args.hostDir);
    const bool fetched = !temp.empty() && RunWget(state, args.url, temp);
    const Outcome_e outcome = Settle(state, args, request, fetched, temp);
    if (outcome != OUTCOME_WON && !temp.empty()) {
        (void)::unlink(temp.c_str());
    }
    if (outcome == OUTCOME_LAST_FAILED) {
        if (state.failed) {
            state.failed();
        }
        state.Leave();
    } else if (outcome == OUTCOME_WON) {
        if (state.won) {
            state.won(args);
        }
        state.Leave();
        std::lock_guard<XP::CMutex> lock(state.m_FtpMutex);
        --args.pending[0];
    }
    {
        std::lock_guard<XP::CMutex> lock(state.m_FtpMutex);
        --state.workers;
    }
    // The state goes before the count, so whoever saw no worker left sees nothing held.
    args = FtpThreadArgs();
    holder.reset();
    --g_Running;
}

} // namespace XP
