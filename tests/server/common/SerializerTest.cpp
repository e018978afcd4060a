// The stop handshake: Wait clears the continue flag and returns only after Notify; Reset lets
// the chain continue and drops a Notify left over, so the next Wait waits again; the stopper
// may destroy the serializer as soon as Wait returns (the sanitizer builds see a Notify still
// inside it).
#include "common/Serializer.h"

#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace SerializerTestFile {

namespace {

TEST(SerializerTest, WaitClearsContinueAndReturnsAfterNotify)
{
    Serializer serializer;
    EXPECT_TRUE(serializer.Continue());
    std::atomic<bool> returned{false};
    std::thread stopper([&] {
        serializer.Wait();
        returned = true;
    });
    ASSERT_TRUE(TestSupport::WaitFor([&] { return !serializer.Continue(); }));
    EXPECT_FALSE(returned.load());
    serializer.Notify();
    stopper.join();
    EXPECT_TRUE(returned.load());
}

TEST(SerializerTest, ResetDropsALeftoverNotifyAndLetsTheChainContinue)
{
    Serializer serializer;
    serializer.Notify();
    serializer.Notify();
    serializer.Reset();
    EXPECT_TRUE(serializer.Continue());
    std::atomic<bool> returned{false};
    std::thread stopper([&] {
        serializer.Wait();
        returned = true;
    });
    ASSERT_TRUE(TestSupport::WaitFor([&] { return !serializer.Continue(); }));
    // A leftover Notify would let Wait return by now.
    EXPECT_FALSE(TestSupport::WaitFor([&] { return returned.load(); }, std::chrono::milliseconds(50)));
    serializer.Notify();
    stopper.join();
}

TEST(SerializerTest, StopperMayDestroyItAsSoonAsWaitReturns)
{
    for (int round = 0; round < 300; ++round) {
        auto serializer = std::make_unique<Serializer>();
        Serializer* chain = serializer.get();
        std::thread notifier([chain] {
            while (chain->Continue()) {
                std::this_thread::yield();
            }
            chain->Notify();
        });
        serializer->Wait();
        serializer.reset();
        notifier.join();
    }
}

} // namespace

} // namespace SerializerTestFile
