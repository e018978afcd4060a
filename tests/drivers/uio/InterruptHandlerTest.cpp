// The simulated logic's interrupt line (a raw pseudo-terminal) stands in for the UIO device:
// what the handler writes (the arming word) arrives at the line, and what the test raises (an
// interrupt count) makes the device readable.
#include "uio/InterruptHandler.h"

#include "simlogic/UioInterruptLine.h"
#include "support/Competitor.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace InterruptHandlerTestFile {

namespace {

const std::string DEVICE = "/dev/uio4";
const std::vector<uint8_t> ARM = {1, 0, 0, 0};

class InterruptHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Line.IsValid()); }

    // What the handler wrote to the device, waiting briefly for it to arrive.
    std::vector<uint8_t> Written(size_t count) { return m_Line.TakeWritten(count); }

    bool NothingWritten() { return m_Line.TakeWritten(1, 50).empty(); }

    void RaiseInterrupt(std::vector<uint8_t> count = {1, 0, 0, 0}) { ASSERT_TRUE(m_Line.RaiseBytes(count)); }

    TestSupport::TempRoot m_Root;
    SimLogic::UioInterruptLine m_Line{DEVICE};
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
