#pragma once
// Fetches one file named by a location that may list alternative sources in a brace group
// ("http://{a,b}/file" gives "http://a/file" and "http://b/file"): each alternative runs wget
// into a private temporary file in the download directory; the first complete file is renamed
// to the directory's "<file name>" and handed to the owner's won functor, the others are
// deleted. When every alternative failed, the failed functor runs once. Every alternative gets
// its try, on one of the process's detached download workers: at most MAX_RUNNING_WORKERS run
// at once, across every downloader, and the alternatives beyond them wait in one queue, in the
// order they came. A newer request of a downloader supersedes its older ones: their queued
// alternatives are dropped (those being fetched finish, and may still win) and they report no
// failure, so a downloader never has more than MAX_ALTERNATIVES queued. A stop (Close, StopAll)
// drops its queue and kills its running wgets: stopping takes as long as a kill, not as long
// as the downloads.
//
// Threads: Start runs on the owner's request thread; the functors run on a worker (or, when no
// worker could be started, on the thread calling Start), with no lock of this class held. The
// counters and the closed mark live in a state shared with the workers, so a worker may outlive
// the owner: Close (and the destructor) waits only for workers inside a functor; an alternative
// fetched or taken from the queue later deletes its file and calls nothing.
//
// Refused before anything is fetched: "}" before "{", a "{" or "}" without its partner, no file
// name after the last "/" ("", ".", ".."), a source other than http://, https:// or ftp://,
// more than MAX_ALTERNATIVES sources. wget always gets the source after "--", so no location is
// read as one of its options.
#include "xp/CPtrRef.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace log4cpp {
class Category;
}

namespace XP {

class CRemoteDownload {
public:
    // The pending count of one request is 8 bits wide.
    static constexpr size_t MAX_ALTERNATIVES = 255;
    // Workers fetching at once across the process; further alternatives wait their turn.
    static constexpr uint32_t MAX_RUNNING_WORKERS = 16;

    enum Start_e {
        START_STARTED, // workers run; one of the functors follows (unless closed first)
        START_REFUSED, // nothing fetched, logged as "refused download"
        START_EMPTY,   // the brace group held no source; nothing fetched
        START_CLOSED,  // the downloader is closed (Close, StopAll); nothing fetched
    };

    // One queued download. The two counters are shared by every alternative of one request:
    // succeeded turns 1 when one of them won, pending counts those not yet finished.
    struct FtpThreadArgs {
        std::string url;
        std::string localPath; // the download directory's device path followed by fileName
        std::string fileName;
        XP::CPtrRef<unsigned int> succeeded;
        XP::CPtrRef<unsigned char> pending;
        std::string hostDir; // the download directory resolved under the device root
    };

    struct Options_t {
        std::string dir = "/mnt/upload/";     // device path, ending in "/"
        std::vector<std::string> wgetOptions; // placed before "-O <file> --"
        std::string workerName = "SW-FtpGet";
        // A "{" without "}" opens a group that runs to the end of the location (else refused).
        bool openGroupToEnd = false;
    };
    using WonFunctor_t = std::function<void(const FtpThreadArgs& winner)>;
    using FailedFunctor_t = std::function<void()>;

    // Messages go to the owner's category: "cmd: ...", "Get the remote ftp file failed.", refusals;
    // a password in a location is never logged (RedactedUrl).
    CRemoteDownload(log4cpp::Category& log, Options_t options, WonFunctor_t won, FailedFunctor_t failed);
    ~CRemoteDownload();
    CRemoteDownload(const CRemoteDownload&) = delete;
    CRemoteDownload& operator=(const CRemoteDownload&) = delete;

    // Starts one request. A worker that cannot be started gives its entry and its count back;
    // when that leaves the request with nothing pending and no winner, failed runs here.
    Start_e Start(const std::string& location);
    // From here on no functor is called and no wget started: the queued alternatives are
    // dropped and the running wgets killed. Waits for the workers inside a functor. Idempotent.
    void Close();
    // For the process's stop: every downloader, present and later, is closed as by Close but
    // without waiting, so that no download outlasts the stop's first step.
    static void StopAll();
    // Alternatives of this downloader queued or being fetched.
    uint32_t Workers() const;
    // Alternatives of every downloader of the process queued or being fetched (their state
    // released last).
    static uint32_t RunningWorkers();

    // One source per non-empty piece of the brace group; a location without braces is its own
    // single source. False (urls empty) for "}" before "{" or a brace without its partner (a
    // lone "{" runs to the end with openGroupToEnd).
    static bool Expand(const std::string& location, std::vector<std::string>& urls, bool openGroupToEnd = false);
    // "http://", "https://" or "ftp://" in any letter case.
    static bool IsDownloadUrl(const std::string& url);
    // The text after the last "/" (the whole location without one).
    static std::string FileNameOf(const std::string& location);
    // The location for a log line: the password of every user part ("ftp://user:secret@host/")
    // becomes "***" (XP::RedactedUrl); anything else comes back unchanged.
    static std::string RedactedUrl(const std::string& url);
    // Why the location is refused; "" when it may be fetched (urls then holds its sources).
    static std::string Refusal(const std::string& location, std::vector<std::string>& urls,
                               bool openGroupToEnd = false);

    struct State_t;

private:
    // Queues one alternative for the process's workers, starting one when fewer than
    // MAX_RUNNING_WORKERS run; false when no worker runs or could be started to take it.
    bool Submit(const FtpThreadArgs& args, uint64_t request);
    bool StartWorker();
    void GiveBack(const FtpThreadArgs& args);
    // A worker's body: takes queued alternatives until none is left.
    static void* WorkerThread(void* arg);
    // One alternative, from its temporary file to its request's outcome.
    static void Fetch(std::shared_ptr<State_t> holder, FtpThreadArgs args, uint64_t request);

    std::shared_ptr<State_t> m_State;
};

} // namespace XP
