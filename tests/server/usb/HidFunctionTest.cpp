// One HID relay: input reports reach the gadget node byte for byte (a FIFO stands for the
// node), a node made anew is reopened, Disable waits for a read in progress before closing the
// source, and a source that cannot be opened starts nothing.
#include "usb/HidFunction.h"

#include "support/FakeHidApi.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HidFunctionTestFile {

namespace {

using Bytes = std::vector<uint8_t>;
using TestSupport::WaitFor;

constexpr const char* NODE = "/dev/hidg0";
constexpr const char* SOURCE = "1-1.2:1.0";

class HidFunctionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_HidApi.AddInterface(0x046d, 0xc31c, 0, SOURCE);
        m_Root.MkDir("/dev");
        m_Reader = MakeNode();
    }
    void TearDown() override
    {
        m_Function.reset();
        if (m_Reader >= 0) {
            ::close(m_Reader);
        }
    }
    // A FIFO at the node's place and its read end (non-blocking).
    int MakeNode() const
    {
        EXPECT_EQ(0, ::mkfifo(m_Root(NODE).c_str(), 0600));
        return ::open(m_Root(NODE).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    // Reads what the relay wrote until count bytes came (or the wait ends).
    Bytes ReadNode(int fd, size_t count) const
    {
        Bytes got;
        (void)WaitFor([&] {
            unsigned char buffer[512];
            const ssize_t n = ::read(fd, buffer, sizeof(buffer));
            if (n > 0) {
                got.insert(got.end(), buffer, buffer + n);
            }
            return got.size() >= count;
        });
        return got;
    }

    TestSupport::TempRoot m_Root;
    TestSupport::FakeHidApi m_HidApi;
    TestSupport::LogCapture m_Log{"sw.usbhidfunc"};
    int m_Reader = -1;
    std::unique_ptr<HidFunction> m_Function;
};

TEST_F(HidFunctionTest, InputReportsReachTheNodeByteForByte)
{
    const Bytes keyDown = {0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    const Bytes keyUp(8, 0x00);
    Bytes longReport(64);
    for (size_t i = 0; i < longReport.size(); ++i) {
        longReport[i] = static_cast<uint8_t>(0xff - i);
    }
    m_HidApi.QueueReport(SOURCE, keyDown);
    m_HidApi.QueueReport(SOURCE, keyUp);
    m_HidApi.QueueReport(SOURCE, longReport);
    m_Function = std::make_unique<HidFunction>(NODE, SOURCE);
    EXPECT_FALSE(m_Function->CheckEnable());

    ASSERT_TRUE(m_Function->Enable());
    EXPECT_TRUE(m_Function->CheckEnable());

    Bytes expected = keyDown;
    expected.insert(expected.end(), keyUp.begin(), keyUp.end());
    expected.insert(expected.end(), longReport.begin(), longReport.end());
    EXPECT_EQ(expected, ReadNode(m_Reader, expected.size()));
    m_Function->Disable();
    EXPECT_FALSE(m_Function->CheckEnable());
    EXPECT_EQ(0, m_HidApi.OpenDevices());
}

TEST_F(HidFunctionTest, ANodeMadeAnewIsReopenedAndGetsTheNextReports)
{
    // The old node's read end is closed below while the relay may still write to it.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    m_Function = std::make_unique<HidFunction>(NODE, SOURCE);
    ASSERT_TRUE(m_Function->Enable());
    m_HidApi.QueueReport(SOURCE, {0x01});
    ASSERT_EQ(Bytes{0x01}, ReadNode(m_Reader, 1));

    ASSERT_EQ(0, ::unlink(m_Root(NODE).c_str()));
    // The relay lets go of the vanished node: its last writer closes, the read end sees the end.
    EXPECT_TRUE(WaitFor([&] {
        unsigned char byte = 0;
        return ::read(m_Reader, &byte, 1) == 0;
    }));
    ::close(m_Reader);
    m_Reader = MakeNode();
    m_HidApi.QueueReport(SOURCE, {0x02, 0x03});
    EXPECT_EQ((Bytes{0x02, 0x03}), ReadNode(m_Reader, 2));
    m_Function.reset();
    (void)std::signal(SIGPIPE, previous);
}

TEST_F(HidFunctionTest, DisableWaitsForTheReadInProgressBeforeClosingTheSource)
{
    m_Function = std::make_unique<HidFunction>(NODE, SOURCE);
    ASSERT_TRUE(m_Function->Enable());
    ASSERT_TRUE(WaitFor([&] { return m_HidApi.ReadsWaiting() == 1; }));

    m_Function->Disable();

    EXPECT_FALSE(m_HidApi.CloseDuringRead());
    EXPECT_EQ(0, m_HidApi.OpenDevices());
    EXPECT_EQ(0, m_HidApi.ReadsWaiting());
}

TEST_F(HidFunctionTest, ASourceThatCannotBeOpenedStartsNothing)
{
    m_HidApi.FailOpen(SOURCE);
    m_Function = std::make_unique<HidFunction>(NODE, SOURCE);
    EXPECT_FALSE(m_Function->Enable());
    EXPECT_FALSE(m_Function->CheckEnable());
    EXPECT_TRUE(m_Log.Contains("Unable to open FuncPath:[1-1.2:1.0} device by path"));
}

TEST_F(HidFunctionTest, AMissingNodeIsReportedAsAbsentAndAnUnopenableOneAsAFailure)
{
    m_Function = std::make_unique<HidFunction>("/dev/hidg7", SOURCE);
    EXPECT_EQ(-1, m_Function->CheckFuncDevice());
    EXPECT_FALSE(m_Log.Contains("Unable to open device path"));
    // A directory where the node should be cannot be opened for writing.
    m_Root.MkDir("/dev/hidg7");
    EXPECT_EQ(-1, m_Function->CheckFuncDevice());
    EXPECT_TRUE(m_Log.Contains("Unable to open device path:[/dev/hidg7]"));
}

} // namespace

} // namespace HidFunctionTestFile
