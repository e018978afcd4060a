// The task layer on the simulated timing hardware: the log file under the device root with its
// first line and the level filter as the file shows it, open, start, stop and close moving the
// protocol, an unwritable log refusing the open and every start after it, and a failed start
// leaving the protocol closed for the next one.
#include "ptp_stack/src/app/ptp_task_novu.h"

#include "ptp_stack/libptp/src/core/ptp_log.h"
#include "ptp_stack/libptp/src/core/ptp_main.h"
#include "ptp_stack/libptp/src/libptp/libptp.h"
#include "support/PtpDeviceRig.h"
#include "support/SplitText.h"
#include "support/StdoutCapture.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace PtpTaskTestFile {

using TestSupport::PtpDeviceRig;
using TestSupport::SplitText;
using TestSupport::StdoutCapture;
using TestSupport::TempRoot;

namespace {

// Interface addresses handed to the open.
constexpr uint8_t MAC1[6] = {0x00, 0x0A, 0x35, 0x00, 0x00, 0x01};
constexpr uint8_t MAC2[6] = {0x00, 0x0A, 0x35, 0x00, 0x00, 0x02};
constexpr uint8_t IP1[4] = {10, 0, 0, 71};
constexpr uint8_t IP2[4] = {192, 168, 111, 80};
// The line every log file must begin with after an open truncates it.
const char* const FIRST_LINE = "PTP logging START: FW_version=0x4020000";

class PtpTask : public ::testing::Test {
protected:
    ~PtpTask() override
    {
        (void)ptp_task_novu_stop();
        (void)ptp_task_novu_close();
        ptp_set_log_level(0);
    }

    int Open() { return ptp_task_novu_open(nullptr, nullptr, nullptr, MAC1, MAC2, IP1, IP2, 0); }
    std::string LogFile() const { return m_Root.ReadFile("/var/log/ptp.log"); }

    TempRoot m_Root;
    PtpDeviceRig m_Device;
};

TEST_F(PtpTask, OpenStartStopCloseRunTheProtocolAndLogTheirSteps)
{
    m_Root.MkDir("/var/log");
    // A leftover line from another run, which the open must discard.
    m_Root.WriteFile("/var/log/ptp.log", "an older run\n");
    ptp_set_log_level(2);
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(libptp_get_main_state(), 0u);
    ASSERT_EQ(ptp_task_novu_start(), 0);
    // The protocol goes from state 0 to 2 on start and back to 0 on stop.
    EXPECT_EQ(libptp_get_main_state(), 2u);
    // A second start is refused with -6, and it logs the ERR line and the libptp_open error
    // checked below.
    EXPECT_EQ(ptp_task_novu_start(), -6); // already open
    EXPECT_EQ(ptp_task_novu_stop(), 0);
    EXPECT_EQ(libptp_get_main_state(), 0u);
    EXPECT_EQ(ptp_task_novu_stop(), -6);
    // A start after a stop needs no new open.
    EXPECT_EQ(ptp_task_novu_start(), 0); // the ports stayed up
    EXPECT_EQ(ptp_task_novu_stop(), 0);
    EXPECT_EQ(ptp_task_novu_close(), 0);

    const std::vector<std::string> lines = SplitText(LogFile(), '\n');
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], FIRST_LINE); // the older run was truncated
    const std::string text = LogFile();
    EXPECT_NE(text.find("[LIBPTP](LOG)     ptp_task_novu_open finished\n"), std::string::npos);
    EXPECT_NE(text.find("[LIBPTP](LOG)     ptp_task_novu_start finished\n"), std::string::npos);
    EXPECT_NE(text.find("[LIBPTP](LOG)     ptp_task_novu_stop finished\n"), std::string::npos);
    EXPECT_NE(text.find("[LIBPTP](LOG)     ptp_task_novu_close finished\n"), std::string::npos);
    EXPECT_NE(text.find("[LIBPTP](ERR) func ptp_task_novu_start() @ ptp_stack/src/app/ptp_task_novu:"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("---> libptp_open() error: ret=-6\n"), std::string::npos) << text;
}

TEST_F(PtpTask, TheLevelDecidesWhichLinesReachTheFile)
{
    struct Case_t {
        uint32_t level;
        bool log;
        bool func;
        bool dump;
    };
    const Case_t cases[] = {
        {0, false, false, false},
        {6, true, true, false},
        {7, false, false, true},
    };
    m_Root.MkDir("/var/log");
    // Each case reopens, truncating the file, so the text read is that case's run only.
    for (const Case_t& c : cases) {
        // Level 7 brings in the dump line but drops the LOG and FUNC lines that level 6 writes, so
        // the level is not a plain threshold.
        ptp_set_log_level(c.level);
        ASSERT_EQ(Open(), 0) << c.level;
        ptp_log(PTP_LOG_LEVEL_FUNC, "[LIBPTP](FUNC_IN) probe() @ test:1\n");
        ptp_log(PTP_LOG_LEVEL_DUMP, "dump probe\n");
        EXPECT_EQ(ptp_task_novu_close(), 0);
        const std::string text = LogFile();
        const std::vector<std::string> lines = SplitText(text, '\n');
        ASSERT_FALSE(lines.empty()) << c.level;
        EXPECT_EQ(lines[0], FIRST_LINE) << c.level;
        EXPECT_EQ(text.find("ptp_task_novu_open finished") != std::string::npos, c.log) << c.level << text;
        EXPECT_EQ(text.find("FUNC_IN) probe()") != std::string::npos, c.func) << c.level << text;
        EXPECT_EQ(text.find("dump probe") != std::string::npos, c.dump) << c.level << text;
        if (c.level == 0) {
            // At level 0 nothing follows the first line.
            EXPECT_EQ(lines.size(), 1u) << text;
        }
    }
}

TEST_F(PtpTask, AnUnwritableLogRefusesTheOpenAndEveryStartAfterIt)
{
    // /var/log is a file, so the log cannot be created below it.
    m_Root.WriteFile("/var/log", "not a directory");
    ptp_set_log_level(6);
    StdoutCapture out;
    const int opened = Open();
    const std::string printed = out.Text();
    // The open fails with -99 and, the file being missing, reports the fopen error on standard
    // output.
    EXPECT_EQ(opened, -99);
    EXPECT_NE(printed.find("fopen() error: file=" + m_Root("/var/log/ptp.log") + "\n"), std::string::npos) << printed;
    // Starts after a failed open give the same -99 and leave the protocol in state 0.
    EXPECT_EQ(ptp_task_novu_start(), -99);
    EXPECT_EQ(libptp_get_main_state(), 0u);

    // A later good open lets the protocol start.
    (void)std::remove(m_Root("/var/log").c_str());
    m_Root.MkDir("/var/log");
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(ptp_task_novu_start(), 0);
}

int FailingNetStart(uint32_t, uint16_t, uint16_t)
{
    // Installed as the net start hook so the start fails with this value.
    return -11;
}

TEST_F(PtpTask, AFailedStartClosesTheProtocolSoTheNextStartRuns)
{
    m_Root.MkDir("/var/log");
    ASSERT_EQ(Open(), 0);
    ptp_main_set_net_start_hook(FailingNetStart);
    // The hook's -11 comes back from start and the protocol is left in state 0.
    EXPECT_EQ(ptp_task_novu_start(), -11);
    EXPECT_EQ(libptp_get_main_state(), 0u);
    ptp_main_set_net_start_hook(nullptr);
    // With the hook cleared the same open serves a start that reaches state 2.
    EXPECT_EQ(ptp_task_novu_start(), 0);
    EXPECT_EQ(libptp_get_main_state(), 2u);
}

TEST_F(PtpTask, StartBeforeAnyOpenIsRefusedWithoutTouchingTheProtocol)
{
    // Without any open the start returns -1 and the protocol state stays 0.
    EXPECT_EQ(ptp_task_novu_start(), -1);
    EXPECT_EQ(libptp_get_main_state(), 0u);
}

} // namespace

} // namespace PtpTaskTestFile
