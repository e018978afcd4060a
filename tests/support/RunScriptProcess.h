#pragma once
// scripts/run started as a terminal starts it, for tests of a whole simulated unit: its own
// process group, the unit's root and the built binaries given through SOLLWIND_ROOT,
// SOLLWIND_BUILD and SOLLWIND_NO_BUILD=1 (nothing is built), its output to a file. Stop sends
// SIGINT to the group as Ctrl-C would; the destructor stops a script still running (SIGINT,
// then SIGKILL to the group). One thread uses an object.
//
//   TestSupport::RunScriptProcess unit(sim, dir + "/run.log", {"--mode", "rx"});
//   ASSERT_TRUE(unit.IsRunning());
//   EXPECT_EQ(unit.Stop(std::chrono::seconds(10)), 0);
#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestSupport {

class RunScriptProcess {
public:
    static constexpr int STILL_RUNNING = -1;

    RunScriptProcess(const std::string& simRoot, const std::string& logPath,
                     const std::vector<std::string>& arguments = {});
    ~RunScriptProcess();
    RunScriptProcess(const RunScriptProcess&) = delete;
    RunScriptProcess& operator=(const RunScriptProcess&) = delete;

    pid_t Pid() const { return m_Pid; }
    // True while the script has not ended.
    bool IsRunning();
    // Ctrl-C to the group; the script's exit status (128 + signal when killed), or STILL_RUNNING
    // when it has not ended within the time.
    int Stop(std::chrono::milliseconds timeout);

private:
    int Reap(bool wait);

    pid_t m_Pid = -1;
    int m_Status = STILL_RUNNING;
};

} // namespace TestSupport
