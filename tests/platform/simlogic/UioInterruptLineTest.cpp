// The simulated interrupt line with nobody reading it: the writer (a model's thread) is never
// held up, what piles up is folded into the pending counts, the reader still finds whole counts,
// and a model whose line is full stops promptly.
#include "simlogic/UioInterruptLine.h"

#include "simlogic/AudioPcmModel.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace UioInterruptLineTestFile {

namespace {

// Far more than a pseudo-terminal holds (some 70 KB, 4 bytes to a count).
constexpr size_t MANY_COUNTS = 100000;
constexpr auto UNBLOCKED_BOUND = std::chrono::seconds(20);

// Runs raise MANY_COUNTS times on a thread of its own; true when it ended within the bound. A
// writer that blocked is freed by draining the device, so a failing test still ends.
template <typename Raise>
bool RaisesWithoutBlocking(Raise raise, const std::string& device, size_t& failures)
{
    std::atomic<bool> done{false};
    std::atomic<size_t> failed{0};
    std::thread writer([&] {
        for (size_t i = 0; i < MANY_COUNTS; ++i) {
            failed += raise() ? 0 : 1;
        }
        done = true;
    });
    const bool unblocked = TestSupport::WaitFor([&] { return done.load(); }, UNBLOCKED_BOUND);
    if (!unblocked) {
        const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        uint8_t buffer[4096];
        while (fd >= 0 && !done.load()) {
            if (::read(fd, buffer, sizeof(buffer)) <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    writer.join();
    failures = failed.load();
    return unblocked;
}

// Everything the device side holds now, read without waiting.
std::vector<uint8_t> DrainDevice(const std::string& device)
{
    std::vector<uint8_t> bytes;
    const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    uint8_t buffer[4096];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 100) != 1) {
            break;
        }
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return bytes;
}

TEST(UioInterruptLineTest, AWriterWithNoReaderStaysUnblockedAndTheReaderFindsWholeCounts)
{
    TestSupport::TempRoot root;
    SimLogic::UioInterruptLine line("/dev/uio4");
    ASSERT_TRUE(line.IsValid());
    size_t failures = 0;
    ASSERT_TRUE(RaisesWithoutBlocking([&] { return line.Raise(1, false); }, root("/dev/uio4"), failures));
    EXPECT_EQ(failures, 0u);
    EXPECT_GT(line.Coalesced(), 0u);

    const std::vector<uint8_t> pending = DrainDevice(root("/dev/uio4"));
    ASSERT_FALSE(pending.empty());
    EXPECT_LT(pending.size(), MANY_COUNTS * 4);
    // Once read, the line passes counts again, and every count on it is whole: a count the full
    // line took only in part was completed before the next one.
    ASSERT_TRUE(line.Raise(7, true));
    std::vector<uint8_t> rest = DrainDevice(root("/dev/uio4"));
    rest.insert(rest.begin(), pending.begin(), pending.end());
    ASSERT_EQ(rest.size() % 4, 0u);
    const std::vector<uint8_t> last(rest.end() - 4, rest.end());
    EXPECT_EQ(last, (std::vector<uint8_t>{7, 0, 0, 0}));
}

TEST(UioInterruptLineTest, AnAudioModelWhoseLineIsFullStopsPromptly)
{
    TestSupport::TempRoot root;
    root.MakeSparseFile("/dev/mem", 0xA0000000ULL + 0x100000);
    auto model = std::make_unique<SimLogic::AudioPcmModel>(nullptr);
    ASSERT_TRUE(model->InterruptReady());
    ASSERT_TRUE(model->StartThread(true));
    size_t failures = 0;
    ASSERT_TRUE(RaisesWithoutBlocking([&] { return model->RaiseInterrupt(); }, root("/dev/uio4"), failures));
    EXPECT_EQ(failures, 0u);
    // Its own thread keeps capturing into the full line meanwhile; stopping must not wait on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    model.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

} // namespace

} // namespace UioInterruptLineTestFile
