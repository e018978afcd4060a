/*
 * Each test builds its own TempRoot and then a fresh DanteDep, so the service script and the
 * capability file the object touches are the ones the test wrote a moment before. The recording
 * program appends each run's arguments to CALLS, Calls turns that file back into one string per
 * run, and LogCapture on "sw.DanteDep" collects the log text the assertions match. Capability
 * files are compared through Parse as CParam values and not as raw text.
 */
#include "audio/DanteDep.h"

#include "csf/CParam.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

// The Dante service control against stand-in service scripts under a temporary root: the
// running flag's record of what was started, the check script's exit statuses, and the
// capability file's two members edited with everything else kept.

namespace DanteDepTestFile {

namespace {

using TestSupport::LogCapture;
using TestSupport::TempRoot;

constexpr char SCRIPT[] = "/etc/init.d/dante";
constexpr char CALLS[] = "/tmp/dante.calls";

// The arguments the recording script was run with, one call per entry.
std::vector<std::string> Calls(const TempRoot& root)
{
    // A missing file means the script never ran, which gives an empty list.
    std::vector<std::string> calls;
    if (!root.Exists(CALLS)) {
        return calls;
    }
    const std::string text = root.ReadFile(CALLS);
    size_t start = 0;
    std::string current;
    // Lines up to a "--" form one call, joined with spaces, so "start\n--\nstop\n--\n" gives
    // {"start", "stop"}. Lines after the last "--" are dropped.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        // A last line without a newline still ends the loop, since start jumps to the text's end.
        start = end == std::string::npos ? text.size() : end + 1;
        if (line == "--") {
            calls.push_back(current);
            current.clear();
        } else {
            current += current.empty() ? line : " " + line;
        }
    }
    return calls;
}

CSF::CParam Parse(const std::string& text)
{
    CSF::CParam param;
    // A failed parse is reported together with the text, so a malformed expectation shows up as
    // its own failure.
    EXPECT_TRUE(param.Deserialize(text)) << text;
    return param;
}

TEST(DanteDepTest, StartTwiceRunsOnceAndStopBeforeStartRunsNothing)
{
    TempRoot root;
    root.MakeRecordingProgram(SCRIPT, 0);
    LogCapture log("sw.DanteDep");
    DanteDep dep;
    // Stop before any Start only logs; the call list below shows that no script ran.
    dep.Stop();
    EXPECT_TRUE(log.Contains("Stop:"));
    EXPECT_TRUE(log.Contains("DEP has stoped"));
    dep.Start();
    // The second Start finds the flag set and runs nothing.
    dep.Start();
    EXPECT_TRUE(log.Contains("DEP has started"));
    EXPECT_TRUE(dep.IsStarted());
    dep.Stop();
    EXPECT_FALSE(dep.IsStarted());
    // One run per real change of state: the first Start and the last Stop.
    EXPECT_EQ((std::vector<std::string>{"start", "stop"}), Calls(root));
}

TEST(DanteDepTest, FailedStartLeavesTheFlagClearAndRestartRetries)
{
    TempRoot root;
    // The recording script exits with status 3, so the start counts as failed.
    root.MakeRecordingProgram(SCRIPT, 3);
    LogCapture log("sw.DanteDep");
    DanteDep dep;
    dep.Start();
    EXPECT_FALSE(dep.IsStarted());
    EXPECT_TRUE(log.Contains("Failed to run command:/etc/init.d/dante start"));
    // Restart's stop sees the flag clear and runs no script, then it runs start once more.
    dep.Restart(); // its stop only logs
    EXPECT_EQ((std::vector<std::string>{"start", "start"}), Calls(root));
}

TEST(DanteDepTest, IsRunningIsFalseOnlyForANormalExitWithStatus1)
{
    struct Case_t {
        const char* what;
        // An empty string means the test writes no script at all.
        const char* script; // empty: no script at all
        bool running;
    };
    const Case_t cases[] = {
        {"exit 0", "#!/bin/sh\nexit 0\n", true},        {"exit 1", "#!/bin/sh\nexit 1\n", false},
        {"exit 2", "#!/bin/sh\nexit 2\n", true},        {"exit 3", "#!/bin/sh\nexit 3\n", true},
        {"killed", "#!/bin/sh\nkill -KILL $$\n", true}, {"missing", "", true},
    };
    for (const Case_t& c : cases) {
        TempRoot root;
        if (*c.script != '\0') {
            const std::string path = root.WriteFile(SCRIPT, c.script);
            // Made executable so that DanteDep can run it directly.
            ASSERT_EQ(0, ::chmod(path.c_str(), 0755));
        }
        LogCapture log("sw.DanteDep");
        DanteDep dep;
        // Only the exit 1 case counts as not running; any other status, death by signal or a
        // missing script counts as running.
        EXPECT_EQ(c.running, dep.IsRunning()) << c.what;
        EXPECT_EQ(c.running, log.Contains("The dante dep is running")) << c.what;
        // IsRunning only asks the script and never sets the started flag.
        EXPECT_FALSE(dep.IsStarted()) << c.what;
    }
}

TEST(DanteDepTest, CapabilityFileChangesOnlyTheTwoMembersThatExist)
{
    struct Case_t {
        const char* what;
        const char* before;
        const char* after;
    };
    // The device prefix is replaced only when it exists, and the first interface only when
    // interfaces is a list; an empty list stays empty and every other member is kept.
    // UpdateConfigFile returns true in all four cases.
    const Case_t cases[] = {
        {"both",
         R"({"product":{"devicePrefix":"OLD","model":"x"},"network":{"interfaces":["eth9","eth8"],"mtu":1500},"v":2})",
         R"({"product":{"devicePrefix":"ROOM","model":"x"},"network":{"interfaces":["eth1","eth8"],"mtu":1500},"v":2})"},
        {"empty interfaces", R"({"product":{"devicePrefix":"OLD"},"network":{"interfaces":[]}})",
         R"({"product":{"devicePrefix":"ROOM"},"network":{"interfaces":[]}})"},
        {"no prefix", R"({"product":{"name":"n"},"network":{"interfaces":["eth9"]}})",
         R"({"product":{"name":"n"},"network":{"interfaces":["eth1"]}})"},
        {"interfaces not a list", R"({"network":{"interfaces":"eth9"}})", R"({"network":{"interfaces":"eth9"}})"},
    };
    for (const Case_t& c : cases) {
        TempRoot root;
        root.WriteFile(DanteDep::CAPABILITY_FILE, c.before);
        DanteDep dep;
        EXPECT_TRUE(dep.UpdateConfigFile({"ROOM", "eth1"})) << c.what;
        EXPECT_EQ(Parse(c.after), Parse(root.ReadFile(DanteDep::CAPABILITY_FILE))) << c.what;
    }
}

TEST(DanteDepTest, UnreadableCapabilityFileIsLoggedAndLeftAlone)
{
    TempRoot root;
    LogCapture log("sw.DanteDep");
    DanteDep dep;
    // No file: the update fails and creates none.
    EXPECT_FALSE(dep.UpdateConfigFile({"ROOM", "eth1"}));
    EXPECT_FALSE(root.Exists(DanteDep::CAPABILITY_FILE));
    root.WriteFile(DanteDep::CAPABILITY_FILE, "{not json");
    // Unparseable JSON is refused and left exactly as it was.
    EXPECT_FALSE(dep.UpdateConfigFile({"ROOM", "eth1"}));
    EXPECT_EQ("{not json", root.ReadFile(DanteDep::CAPABILITY_FILE));
    // Each of the two failures logs this line once.
    EXPECT_EQ(2u, log.Count("Failed to DeserializeFile /var/config/dante_data/capability/dante.json"));
}

} // namespace

} // namespace DanteDepTestFile

namespace DanteDepTestFile {

namespace {

// A service that is not running, found so or asked to stop, is a state and not an error.
TEST(DanteDepTest, AStoppedServiceIsNoError)
{
    TempRoot root;
    // Every run of the script exits with status 1: the stop and the running check both see a
    // stopped service.
    root.MakeRecordingProgram(SCRIPT, 1);
    LogCapture log("sw.DanteDep");
    DanteDep dep;
    dep.Stop();
    EXPECT_FALSE(dep.IsRunning());
    EXPECT_TRUE(log.Contains("DEP has stoped"));
    EXPECT_TRUE(log.Contains("The dante dep is stopped"));
    // Neither the stop nor the check may log anything at ERROR level.
    EXPECT_EQ(log.Count("ERROR"), 0u);
}

} // namespace

} // namespace DanteDepTestFile
