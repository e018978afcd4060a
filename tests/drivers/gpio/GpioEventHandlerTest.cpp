/*
 * Exercises GpioEventHandler, which watches pins' sysfs value files from its own thread, using a
 * temporary sysfs tree and a fake kernel that counts poll calls and raises edges on chosen
 * descriptors. The handler's poll list has one POLLPRI entry per added pin, in the order the pins
 * were added, followed by a wake-up pipe watched for POLLIN. Signal writes to that pipe, and
 * destruction uses it to stop the thread. AddEvent maps the pin to its line, exports it if needed,
 * sets it to input with the requested edge and opens its value file; callbacks then run on the
 * handler thread.
 */
#include "gpio/GpioEventHandler.h"
#include "support/FakeGpioKernel.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace GpioEventHandlerTestFile {

namespace {

using Clock = std::chrono::steady_clock;

class GpioEventHandlerTest : public ::testing::Test {
protected:
    // An empty export file lets tests see which line AddEvent exported.
    GpioEventHandlerTest() { m_Root.WriteFile("/sys/class/gpio/export", ""); }

    void Exported(uint32_t gpioNum, const std::string& value = "0\n")
    {
        const std::string dir = "/sys/class/gpio/gpio" + std::to_string(gpioNum);
        // Pins are seeded as outputs so a test can see AddEvent switching them to in.
        m_Root.WriteFile(dir + "/direction", "out\n");
        m_Root.WriteFile(dir + "/edge", "none\n");
        m_Root.WriteFile(dir + "/value", value);
    }

    TestSupport::TempRoot m_Root;
    GpioController m_Gpio;
};

int PendingBytes(int fd)
{
    // Starts at -1 so a failed FIONREAD never looks like a drained pipe.
    int pending = -1;
    ::ioctl(fd, FIONREAD, &pending);
    return pending;
}

// A callback with the (pin, value) signature that does nothing, used where only the registration
// matters.
void Ignore(unsigned int, int)
{
}

} // namespace

// The thread waits in poll without a time limit on the wake-up pipe alone: destruction must
// wake it instead of hanging.
TEST_F(GpioEventHandlerTest, DestroyedWithNoPinsReturnsWithinASecond)
{
    TestSupport::FakeGpioKernel kernel;
    auto handler = std::make_unique<GpioEventHandler>(m_Gpio);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return kernel.Polls() >= 1; })); // blocked in its wait
    const auto start = Clock::now();
    handler.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

TEST_F(GpioEventHandlerTest, SignalWakesTheThread)
{
    TestSupport::FakeGpioKernel kernel;
    GpioEventHandler handler(m_Gpio);
    const auto fds = handler.GetPollFds();
    // With no pins added, the only poll entry is the wake-up pipe.
    ASSERT_EQ(fds.size(), 1u);
    EXPECT_EQ(fds[0].events, POLLIN);
    // The pipe's descriptor is kept so its unread byte count can be watched through FIONREAD.
    const int pipe = fds[0].fd;
    ASSERT_TRUE(TestSupport::WaitFor([&] { return kernel.Polls() >= 1; }));
    ASSERT_TRUE(handler.Signal());
    // The woken thread drains the pipe.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return PendingBytes(pipe) == 0; }));
}

TEST_F(GpioEventHandlerTest, AddEventPreparesThePinAndWatchesItsValueFile)
{
    Exported(430, "1\n");
    GpioEventHandler handler(m_Gpio);
    const int fd = handler.AddEvent(18, GpioController::GPIO_PIN_TYPE_EMIO, GpioController::GPIO_PIN_EDGE_BOTH,
                                    GpioEventHandler::Callback(&Ignore));
    ASSERT_GT(fd, 0);
    // AddEvent turned the output into an input and wrote the edge word without a newline.
    EXPECT_EQ(m_Root.ReadFile("/sys/class/gpio/gpio430/direction"), "in");
    EXPECT_EQ(m_Root.ReadFile("/sys/class/gpio/gpio430/edge"), "both");

    Exported(337);
    const int second = handler.AddEvent(3, GpioController::GPIO_PIN_TYPE_MIO, GpioController::GPIO_PIN_EDGE_RISING,
                                        GpioEventHandler::Callback(&Ignore));
    const auto fds = handler.GetPollFds();
    // Two pins plus the pipe: the pin entries come first in the order added and watch POLLPRI, and
    // the pipe comes last with POLLIN.
    ASSERT_EQ(fds.size(), 3u);
    EXPECT_EQ(fds[0].fd, fd);
    EXPECT_EQ(fds[0].events, POLLPRI);
    EXPECT_EQ(fds[1].fd, second);
    EXPECT_EQ(fds[2].events, POLLIN);

    GpioEventHandler::Event_t event{};
    // GetEvent looks up a registration by its descriptor and returns false for one it never handed
    // out.
    ASSERT_TRUE(handler.GetEvent(second, event));
    EXPECT_EQ(event.pinNum, 3u);
    EXPECT_EQ(event.pinType, GpioController::GPIO_PIN_TYPE_MIO);
    EXPECT_TRUE(event.callback == GpioEventHandler::Callback(&Ignore));
    EXPECT_FALSE(handler.GetEvent(12345, event));
}

// An edge on a watched pin wakes the thread, which reads the pin again and calls the pin's
// callback with its number and new value; the other pin's callback stays quiet.
TEST_F(GpioEventHandlerTest, EdgeOnAWatchedPinCallsItsCallbackWithTheNewValue)
{
    TestSupport::FakeGpioKernel kernel;
    Exported(364, "0\n"); // MIO 30, the reset key
    Exported(369, "0\n"); // MIO 35
    std::mutex lock;
    std::vector<std::pair<unsigned int, int>> calls;
    // The callbacks run on the handler thread, so the record is guarded by a mutex and read back
    // through a locked copy.
    auto record = [&](unsigned int pin, int value) {
        std::lock_guard<std::mutex> guard(lock);
        calls.emplace_back(pin, value);
    };
    auto taken = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    };
    GpioEventHandler handler(m_Gpio);
    const int key = handler.AddEvent(30, GpioController::GPIO_PIN_TYPE_MIO, GpioController::GPIO_PIN_EDGE_BOTH,
                                     GpioEventHandler::Callback::FromCallable(record));
    const int other = handler.AddEvent(35, GpioController::GPIO_PIN_TYPE_MIO, GpioController::GPIO_PIN_EDGE_BOTH,
                                       GpioEventHandler::Callback::FromCallable(record));
    ASSERT_GT(key, 0);
    ASSERT_GT(other, 0);

    // The new value is written before the edge is raised, because the thread reads the file after
    // it wakes.
    m_Root.WriteFile("/sys/class/gpio/gpio364/value", "1\n");
    kernel.RaiseEdge(key);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return taken().size() == 1; }));
    EXPECT_EQ(taken()[0], (std::pair<unsigned int, int>{30, 1}));

    m_Root.WriteFile("/sys/class/gpio/gpio364/value", "0\n");
    kernel.RaiseEdge(key);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return taken().size() == 2; }));
    EXPECT_EQ(taken()[1], (std::pair<unsigned int, int>{30, 0}));
    // At least two polls show the thread returned to waiting after handling an edge.
    EXPECT_GE(kernel.Polls(), 2);
}

TEST_F(GpioEventHandlerTest, AddEventExportsAMissingPin)
{
    TestSupport::LogCapture log("sw.gpioeventhandler");
    GpioEventHandler handler(m_Gpio);
    EXPECT_EQ(handler.AddEvent(35, GpioController::GPIO_PIN_TYPE_MIO, GpioController::GPIO_PIN_EDGE_FALLING,
                               GpioEventHandler::Callback(&Ignore)),
              -1);
    EXPECT_EQ(m_Root.ReadFile("/sys/class/gpio/export"), "369");
    EXPECT_TRUE(log.Contains("Export gpio 369 before set"));
    EXPECT_TRUE(log.Contains("Failed to open gpio /sys/class/gpio/gpio369/value file"));
    EXPECT_TRUE(log.Contains("Failed to create pin num 35 event"));
    // A failed AddEvent leaves only the wake-up pipe in the poll list.
    EXPECT_TRUE(handler.GetPollFds().size() == 1u);
}

TEST_F(GpioEventHandlerTest, AddEventRefusesAPinBeyondTheLastLine)
{
    TestSupport::LogCapture log("sw.gpioeventhandler");
    GpioEventHandler handler(m_Gpio);
    EXPECT_EQ(handler.AddEvent(97, GpioController::GPIO_PIN_TYPE_EMIO, GpioController::GPIO_PIN_EDGE_BOTH,
                               GpioEventHandler::Callback(&Ignore)),
              -1);
    EXPECT_TRUE(log.Contains("Failed to get gpio num"));
    EXPECT_EQ(m_Root.ReadFile("/sys/class/gpio/export"), "");
}

TEST_F(GpioEventHandlerTest, ClearEventDataRewindsAndDrains)
{
    TestSupport::LogCapture log("sw.gpioeventhandler");
    // Forty '1' bytes give the value file enough room to show where each clear leaves the offset.
    Exported(337, std::string(40, '1'));
    GpioEventHandler handler(m_Gpio);
    const int fd = handler.AddEvent(3, GpioController::GPIO_PIN_TYPE_MIO, GpioController::GPIO_PIN_EDGE_BOTH,
                                    GpioEventHandler::Callback(&Ignore));
    ASSERT_GT(fd, 0);
    ::lseek(fd, 30, SEEK_SET);
    EXPECT_TRUE(handler.ClearEventData(fd, true));
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 16) << "read 16 bytes from the start";
    // Without the rewind, the next 16 bytes are read from where the last clear stopped, taking the
    // offset from 16 to 32.
    EXPECT_TRUE(handler.ClearEventData(fd, false));
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 32);
    // A negative descriptor is refused and logged.
    EXPECT_FALSE(handler.ClearEventData(-1, true));
    EXPECT_TRUE(log.Contains("The -1 fd is invalid"));
}

TEST_F(GpioEventHandlerTest, ClearEventsClosesEveryDescriptor)
{
    Exported(337);
    GpioEventHandler handler(m_Gpio);
    const int fd = handler.AddEvent(3, GpioController::GPIO_PIN_TYPE_MIO, GpioController::GPIO_PIN_EDGE_BOTH,
                                    GpioEventHandler::Callback(&Ignore));
    ASSERT_GT(fd, 0);
    // The pipe is the last poll entry, and its descriptor is saved before ClearEvents empties the
    // list.
    const int pipe = handler.GetPollFds().back().fd;
    // Stop the thread's wake-ups first: closing the pipe under a running poll is the
    // destructor's business.
    handler.ClearEvents();
    EXPECT_TRUE(handler.GetPollFds().empty());
    // F_GETFD returning -1 shows the descriptor is closed.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(::fcntl(pipe, F_GETFD), -1);
}

} // namespace GpioEventHandlerTestFile
