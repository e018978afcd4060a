// A simulated transmitter and receiver started as scripts/run starts them (the built binaries,
// a root of their own, their own network namespace): from their start through 20 s of running
// to their stop, their logs hold no ERROR line (but the one a Ctrl-C's kill of a helper program
// leaves while the unit stops) and nothing reaches the terminal outside the
// log, and the transmitter's ring sink holds the stream its default encoder makes of the
// simulated HDMI source (640x480 at 60 Hz here, to keep the machine free), as ffprobe reads it.
#include "support/FfprobeOutput.h"
#include "support/RunScriptProcess.h"
#include "support/SimRootTools.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace SimulatedUnitStartTestFile {

namespace {

constexpr auto RUN_TIME = std::chrono::seconds(20);
constexpr auto STOP_TIME = std::chrono::seconds(30);
// Preparing a receiver's root encodes its test stream first, which takes a while on a busy machine.
constexpr auto START_TIME = std::chrono::seconds(180);

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The lines a run left outside the log's format, less the script's own lines about the unit,
// and the log's ERROR lines, from the start to the end of the stop.
struct Findings_t {
    std::vector<std::string> errors;
    std::vector<std::string> stray;
};

// The test stops a run as a terminal's Ctrl-C does, with a signal to the whole process group:
// a helper program the unit runs at that moment ends with it. Of what a unit logs from then on,
// the preview's failed move of its picture is that signal's doing, not the unit's fault.
bool KilledWithTheRun(const std::string& line)
{
    return line.find("write preview failed") != std::string::npos;
}

// stopAt: the log's size when the stop began.
Findings_t Examine(const std::string& logPath, std::streamoff stopAt)
{
    static const std::regex LOG_LINE(
        R"(^\d\d:\d\d:\d\d\.\d{3} (DEBUG|INFO|NOTICE|WARN|ERROR|CRIT|ALERT|FATAL|EMERG) )");
    static const std::regex SCRIPT_LINE(R"(^(sollwind-server on simulated unit |serial port: |network namespace ))");
    Findings_t found;
    std::ifstream in(logPath);
    for (std::string line;;) {
        const std::streamoff at = in.tellg();
        if (!std::getline(in, line)) {
            break;
        }
        const bool stopping = at >= stopAt;
        std::smatch match;
        if (std::regex_search(line, match, LOG_LINE)) {
            if ((match[1] == "ERROR" || match[1] == "FATAL" || match[1] == "CRIT") &&
                !(stopping && KilledWithTheRun(line))) {
                found.errors.push_back(line);
            }
        } else if (!std::regex_search(line, SCRIPT_LINE) && line.find("[statusMonitor]") == std::string::npos) {
            found.stray.push_back(line);
        }
    }
    return found;
}

// In a sanitizer build the units' own leak check ends with a list of the suppressions it used
// (the codec library's known leaks): that is the tool's output, not the unit's.
class QuietSuppressions {
public:
    QuietSuppressions()
    {
        const char* old = std::getenv(NAME);
        m_Had = old != nullptr;
        m_Old = old ? old : "";
        const std::string quiet = m_Old.empty() ? "print_suppressions=0" : m_Old + ":print_suppressions=0";
        (void)::setenv(NAME, quiet.c_str(), 1);
    }
    ~QuietSuppressions() { (void)(m_Had ? ::setenv(NAME, m_Old.c_str(), 1) : ::unsetenv(NAME)); }
    QuietSuppressions(const QuietSuppressions&) = delete;
    QuietSuppressions& operator=(const QuietSuppressions&) = delete;

private:
    static constexpr const char* NAME = "LSAN_OPTIONS";
    bool m_Had = false;
    std::string m_Old;
};

std::streamoff LogSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::streamoff>(st.st_size) : 0;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::ostringstream text;
    for (const std::string& line : lines) {
        text << line << "\n";
    }
    return text.str();
}

TEST(SimulatedUnitStartTest, TransmitterAndReceiverStartCleanAndTheTransmitterEncodesItsSource)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "scripts/run gives the server a network namespace of its own as root";
    }
    TestSupport::TempRoot dir;
    const QuietSuppressions quiet;
    const std::string tx = dir.Path() + "/tx";
    const std::string rx = dir.Path() + "/rx";
    std::map<std::string, std::streamoff> stopAt;
    {
        TestSupport::RunScriptProcess transmitter(tx, dir.Path() + "/tx.log",
                                                  {"--mode", "tx", "--hdmi-source", "480p60"});
        TestSupport::RunScriptProcess receiver(rx, dir.Path() + "/rx.log", {"--mode", "rx"});
        const auto answers = [](const std::string& root) {
            return TestSupport::WaitFor(
                [&] {
                    std::string answer;
                    return TestSupport::RunCsfctl(root, {"get", "unitStatus.0"}, &answer) == 0;
                },
                START_TIME, std::chrono::milliseconds(500));
        };
        ASSERT_TRUE(answers(tx)) << Joined(Lines(dir.Path() + "/tx.log"));
        ASSERT_TRUE(answers(rx)) << Joined(Lines(dir.Path() + "/rx.log"));
        // Real time: the units run on the machine's clock, as a user's would.
        const auto end = std::chrono::steady_clock::now() + RUN_TIME;
        while (std::chrono::steady_clock::now() < end && transmitter.IsRunning() && receiver.IsRunning()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_TRUE(transmitter.IsRunning()) << Joined(Lines(dir.Path() + "/tx.log"));
        EXPECT_TRUE(receiver.IsRunning()) << Joined(Lines(dir.Path() + "/rx.log"));
        // Ctrl-C ends a run with 130, or with the server's own 0 when it ended on the signal
        // before the script took it (the shell then runs no trap): either is a clean stop.
        for (auto [unit, name] : {std::pair{&transmitter, "tx"}, std::pair{&receiver, "rx"}}) {
            stopAt[name] = LogSize(dir.Path() + "/" + name + ".log");
            const int status = unit->Stop(STOP_TIME);
            EXPECT_TRUE(status == 0 || status == 130) << "exit status " << status;
        }
    }
    for (const char* unit : {"tx", "rx"}) {
        SCOPED_TRACE(unit);
        const Findings_t found = Examine(dir.Path() + "/" + unit + ".log", stopAt[unit]);
        EXPECT_TRUE(found.errors.empty()) << Joined(found.errors);
        EXPECT_TRUE(found.stray.empty()) << Joined(found.stray);
    }
    // The encoder follows the source: the last pictures of the stream are the source's size.
    const std::string frames = TestSupport::FfprobeOutput(tx + "/tmp/sim-ring-stream.es",
                                                          {"-show_entries", "frame=width,height", "-of", "csv=p=0"});
    const std::vector<std::string> sizes = [&] {
        std::vector<std::string> v;
        std::istringstream in(frames);
        for (std::string line; std::getline(in, line);) {
            v.push_back(line);
        }
        return v;
    }();
    ASSERT_GE(sizes.size(), 60u) << frames.substr(0, 400);
    EXPECT_EQ(sizes.back(), "640,480");
    const std::string stream = TestSupport::FfprobeOutput(
        tx + "/tmp/sim-ring-stream.es", {"-show_entries", "stream=codec_name,r_frame_rate", "-of", "csv=p=0"});
    EXPECT_EQ(stream, "hevc,60/1\n");
}

} // namespace

} // namespace SimulatedUnitStartTestFile
