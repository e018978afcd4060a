#pragma once
// Runs external programs with an argument vector (fork and exec, never a shell), so a value
// with spaces, quotes or ';' arrives as one uninterpreted argument.
//
// On a unit (device root "/") a program named by an absolute path is run from that path and a
// bare name is looked up in PATH. Under any other root only what lies under the root runs: an
// absolute path resolves under it, a bare name is looked up in its sbin and bin directories,
// and a program without a stand-in there is refused ("no stand-in for ..."), so a development
// run never reaches the host's reboot, hwclock or ip. A simulated root that needs a real host
// tool links it in on purpose.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace XP {

class CProgramRunner {
public:
    static constexpr int NOT_STARTED = -1;

    // Lets another thread end the programs run under it, for a component that must stop at
    // once whatever it has running. Stop kills each running program (SIGKILL: its result is
    // not wanted any more), waits for the runs forking at that moment to kill theirs, and keeps
    // every later Run under it from starting one. No lock is held across a fork, so runs under
    // one stopper start side by side and a Stop never waits behind a queue of forks. Any
    // thread; it must outlive every Run given it.
    class CStopper {
    public:
        void Stop();
        bool IsStopped() const;

    private:
        friend class CProgramRunner;
        // False when stopped; otherwise the caller forks and then calls Started.
        bool Starting();
        // Records the child (or nothing when pid < 0), killing it when a Stop came meanwhile.
        void Started(pid_t pid);
        // Takes an ended program out of the record, before it is reaped.
        void Ended(pid_t pid);

        mutable std::mutex m_Lock;
        std::condition_variable m_Forked;
        bool m_Stopped = false;
        uint32_t m_Forking = 0;
        std::set<pid_t> m_Running; // started and not yet reaped, so no pid here is reused
    };

    // Waits for the program; its exit status, 128 + signal when killed, NOT_STARTED when it
    // could not be started or stopper was stopped. output (when given) receives its standard
    // output.
    static int Run(const std::vector<std::string>& argv, std::string* output = nullptr, CStopper* stopper = nullptr);
    // Starts the program detached; false when it could not be started.
    static bool RunInBackground(const std::vector<std::string>& argv);
    // The file that Run would execute for argv[0]; empty when none is found (or, under a
    // simulated root, none is under it).
    static std::string ResolveProgram(const std::string& program);
};

} // namespace XP
