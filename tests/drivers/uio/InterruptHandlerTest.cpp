// A raw pseudo-terminal stands in for the UIO device: what the handler writes (the arming
// word) arrives at the master, and what the test writes to the master (an interrupt count)
// makes the device readable.
#include "uio/InterruptHandler.h"

#include "support/Competitor.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/syscall.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace InterruptHandlerTestFile {

namespace {

const std::string DEVICE = "/dev/uio4";
const std::vector<uint8_t> ARM = {1, 0, 0, 0};

class InterruptHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(m_Master, 0);
        ASSERT_EQ(::grantpt(m_Master), 0);
        ASSERT_EQ(::unlockpt(m_Master), 0);
        const char* name = ::ptsname(m_Master);
        ASSERT_NE(name, nullptr);
        // Held open for the whole test so that the handler closing its side never hangs up
        // the terminal, and used to make the line raw (no echo, no byte translation).
        m_Slave = ::open(name, O_RDWR | O_NOCTTY);
        ASSERT_GE(m_Slave, 0);
        termios tio{};
        ASSERT_EQ(::tcgetattr(m_Slave, &tio), 0);
        ::cfmakeraw(&tio);
        ASSERT_EQ(::tcsetattr(m_Slave, TCSANOW, &tio), 0);
        m_Root.MkDir("/dev");
        std::filesystem::create_symlink(name, m_Root(DEVICE));
    }

    void TearDown() override
    {
        if (m_Slave >= 0) {
            ::close(m_Slave);
        }
        if (m_Master >= 0) {
            ::close(m_Master);
        }
    }

    // What the handler wrote to the device, waiting briefly for it to arrive.
    std::vector<uint8_t> Written(size_t count)
    {
        std::vector<uint8_t> bytes;
        while (bytes.size() < count) {
            pollfd entry{m_Master, POLLIN, 0};
            if (::poll(&entry, 1, 1000) <= 0) {
                break;
            }
            uint8_t buffer[64];
            const ssize_t n = ::read(m_Master, buffer, std::min(sizeof(buffer), count - bytes.size()));
            if (n <= 0) {
                break;
            }
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        return bytes;
    }

    bool NothingWritten()
    {
        pollfd entry{m_Master, POLLIN, 0};
        return ::poll(&entry, 1, 50) == 0;
    }

    void RaiseInterrupt(std::vector<uint8_t> count = {1, 0, 0, 0})
    {
        ASSERT_EQ(::write(m_Master, count.data(), count.size()), static_cast<ssize_t>(count.size()));
        // Let the line discipline hand the bytes to the device side before the next poll.
        pollfd entry{m_Slave, POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, 1000), 1);
    }

    TestSupport::TempRoot m_Root;
    int m_Master = -1;
    int m_Slave = -1;
};

TEST_F(InterruptHandlerTest, NonexistentDeviceLeavesItClosed)
{
    TestSupport::LogCapture log("sw.interrupthandler");
    InterruptHandler handler("/dev/uio9");
    EXPECT_TRUE(log.Contains("Open /dev/uio9 failed, err 2("));
    EXPECT_FALSE(handler.EnableInterrupt());
    EXPECT_FALSE(handler.WaitForInterrupt(-1));
    EXPECT_TRUE(log.Contains("Invalid irq or event fd"));
    handler.Signal();
    EXPECT_TRUE(log.Contains("Invalid event fd"));
}

TEST_F(InterruptHandlerTest, ArmsTheInterruptOnOpen)
{
    InterruptHandler handler(DEVICE);
    EXPECT_EQ(Written(4), ARM);
}

TEST_F(InterruptHandlerTest, TimeOutWithoutInterrupt)
{
    TestSupport::LogCapture log("sw.interrupthandler");
    InterruptHandler handler(DEVICE);
    EXPECT_FALSE(handler.WaitForInterrupt(0));
    EXPECT_EQ(log.Count("WARN"), 1u);
    EXPECT_TRUE(log.Contains("Time out! No data arrived within 0 ms"));
}

TEST_F(InterruptHandlerTest, SignalBeforeWaitWakesItOnce)
{
    InterruptHandler handler(DEVICE);
    handler.Signal();
    handler.Signal();
    EXPECT_TRUE(handler.WaitForInterrupt(-1));
    // Both signals were consumed by the one wake-up.
    EXPECT_FALSE(handler.WaitForInterrupt(0));
}

TEST_F(InterruptHandlerTest, InterruptIsConsumedAndReArmed)
{
    InterruptHandler handler(DEVICE);
    ASSERT_EQ(Written(4), ARM);
    RaiseInterrupt();
    EXPECT_TRUE(handler.WaitForInterrupt(1000));
    EXPECT_EQ(Written(4), ARM);
    EXPECT_FALSE(handler.WaitForInterrupt(0));
}

TEST_F(InterruptHandlerTest, InterruptAndSignalPendingTogether)
{
    InterruptHandler handler(DEVICE);
    ASSERT_EQ(Written(4), ARM);
    RaiseInterrupt();
    handler.Signal();
    EXPECT_TRUE(handler.WaitForInterrupt(0));
    EXPECT_EQ(Written(4), ARM);
    // The wake-up stayed pending for the next wait, which re-arms nothing.
    EXPECT_TRUE(handler.WaitForInterrupt(0));
    EXPECT_TRUE(NothingWritten());
    EXPECT_FALSE(handler.WaitForInterrupt(0));
}

TEST_F(InterruptHandlerTest, ShortReadFailsButStillReArms)
{
    TestSupport::LogCapture log("sw.interrupthandler");
    InterruptHandler handler(DEVICE);
    ASSERT_EQ(Written(4), ARM);
    RaiseInterrupt({1, 0});
    EXPECT_FALSE(handler.WaitForInterrupt(1000));
    EXPECT_TRUE(log.Contains("Read interrupt failed"));
    EXPECT_EQ(Written(4), ARM);
}

TEST_F(InterruptHandlerTest, SignalFromAnotherThreadWakesABlockedWaiter)
{
    InterruptHandler handler(DEVICE);
    const pid_t waiter = static_cast<pid_t>(::syscall(SYS_gettid));
    std::thread waker([&] {
        // Signals once the waiter is blocked in its wait.
        EXPECT_TRUE(TestSupport::WaitFor([&] { return TestSupport::Competitor::Sleeping(waiter); }));
        handler.Signal();
    });
    EXPECT_TRUE(handler.WaitForInterrupt(-1));
    waker.join();
}

TEST_F(InterruptHandlerTest, UninitClosesAndInitReopens)
{
    TestSupport::LogCapture log("sw.interrupthandler");
    InterruptHandler handler(DEVICE);
    ASSERT_EQ(Written(4), ARM);
    handler.Uninit();
    EXPECT_FALSE(handler.WaitForInterrupt(0));
    EXPECT_TRUE(log.Contains("Invalid irq or event fd"));
    ASSERT_TRUE(handler.Init());
    EXPECT_EQ(Written(4), ARM);
    handler.Signal();
    EXPECT_TRUE(handler.WaitForInterrupt(0));
}

} // namespace

} // namespace InterruptHandlerTestFile
