#include "csf/CDebugLogConfig.h"

// Console logging as configured from the unit's log configuration, with standard output a pipe
// or a file that the C library buffers fully (as under a service manager): a single record is
// readable at once while the process still runs, and stays there when the process aborts.
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace CDebugLogConfigTestFile {

namespace {

using namespace std::chrono_literals;

constexpr auto ARRIVAL_WAIT = 10s;
constexpr char RECORD[] = "one record, then silence";
constexpr char CONFIG[] = "log4cpp.rootCategory=INFO, console\n"
                          "log4cpp.appender.console=ConsoleAppender\n"
                          "log4cpp.appender.console.layout=PatternLayout\n"
                          "log4cpp.appender.console.layout.ConversionPattern=%d{%H:%M:%S.%l} %-5p %c: %m%n\n";

std::string ReadAvailable(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// In a child whose standard output is outFd, buffered fully: configures logging, logs RECORD,
// waits until the parent closes the other end of goFd, then aborts.
[[noreturn]] void LogOneRecordThenAbort(int outFd, int goFd, int parentsEnds[2])
{
    ::close(parentsEnds[0]);
    ::close(parentsEnds[1]);
    (void)std::fflush(stdout);
    (void)::dup2(outFd, STDOUT_FILENO);
    // What the C library chooses on its own when standard output is a pipe or a file at start.
    (void)std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    CSF::CDebugLogConfig config("/etc/log4cpp/server-log4cpp.init");
    if (!config.IsLoaded()) {
        ::_exit(3);
    }
    log4cpp::Category::getInstance("test.logconfig").info(RECORD);
    char go = 0;
    (void)::read(goFd, &go, 1);
    std::abort();
}

enum Output_e { OUTPUT_PIPE, OUTPUT_FILE };

} // namespace

TEST(CDebugLogConfigTest, ARecordReachesAPipeOrAFileAtOnceAndOutlivesAnAbort)
{
    for (const Output_e output : {OUTPUT_PIPE, OUTPUT_FILE}) {
        SCOPED_TRACE(output == OUTPUT_PIPE ? "pipe" : "file");
        TestSupport::TempRoot root;
        root.WriteFile("/etc/log4cpp/server-log4cpp.init", CONFIG);
        int out[2] = {-1, -1};
        if (output == OUTPUT_PIPE) {
            ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        } else {
            out[0] = ::open(root.WriteFile("/tmp/stdout.log", "").c_str(), O_RDONLY | O_CLOEXEC);
            out[1] = ::open(root("/tmp/stdout.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        }
        ASSERT_GE(out[0], 0);
        ASSERT_GE(out[1], 0);
        ASSERT_EQ(::fcntl(out[0], F_SETFL, O_NONBLOCK), 0);
        int go[2] = {-1, -1};
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int parentsEnds[2] = {out[0], go[1]};
            LogOneRecordThenAbort(out[1], go[0], parentsEnds);
        }
        ::close(out[1]);
        ::close(go[0]);

        std::string seen;
        EXPECT_TRUE(TestSupport::WaitFor(
            [&] {
                seen += ReadAvailable(out[0]);
                return seen.find(RECORD) != std::string::npos;
            },
            ARRIVAL_WAIT))
            << "still buffered in the running process; read so far: '" << seen << "'";
        ::close(go[1]);
        int status = 0;
        const bool ended = TestSupport::WaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 30s);
        if (!ended) {
            (void)::kill(child, SIGKILL);
            (void)::waitpid(child, &status, 0);
        }
        EXPECT_TRUE(ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
        seen += ReadAvailable(out[0]);
        EXPECT_NE(seen.find(std::string("INFO  test.logconfig: ") + RECORD + "\n"), std::string::npos) << seen;
        ::close(out[0]);
    }
}

} // namespace CDebugLogConfigTestFile
