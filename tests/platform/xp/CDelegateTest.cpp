#include "xp/CDelegate.h"

#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace CDelegateTestFile {

namespace {

struct Listener {
    std::vector<int>* trace;
    int id;
    void OnValue(int v) { trace->push_back(id * 100 + v); }
    int Twice(int v) { return 2 * v; }
};

int g_FreeCalls = 0;
void FreeHandler(int) { ++g_FreeCalls; }

TEST(FunctorTest, EqualityFollowsObjectAndFunction)
{
    std::vector<int> trace;
    Listener a{&trace, 1};
    Listener b{&trace, 2};
    XP::CFunctor<void(int)> fa(&a, &Listener::OnValue);
    EXPECT_EQ(fa, XP::CFunctor<void(int)>(&a, &Listener::OnValue));
    EXPECT_NE(fa, XP::CFunctor<void(int)>(&b, &Listener::OnValue));
    EXPECT_NE(fa, XP::CFunctor<void(int)>(&FreeHandler));
    auto lambda = XP::CFunctor<void(int)>::FromCallable([](int) {});
    auto copy = lambda;
    EXPECT_EQ(lambda, copy);
    EXPECT_NE(lambda, XP::CFunctor<void(int)>::FromCallable([](int) {}));
    XP::CFunctor<int(int)> twice(&a, &Listener::Twice);
    EXPECT_EQ(twice(21), 42);
}

TEST(DelegateTest, CallsInOrderAndUnsubscribesFirstEqualEntry)
{
    std::vector<int> trace;
    Listener a{&trace, 1};
    Listener b{&trace, 2};
    XP::CDelegate<void(int)> delegate;
    delegate.Subscribe({&a, &Listener::OnValue});
    delegate.Subscribe({&b, &Listener::OnValue});
    delegate.Subscribe({&a, &Listener::OnValue});
    delegate.Subscribe(XP::CFunctor<void(int)>(&FreeHandler));
    g_FreeCalls = 0;
    delegate(5);
    EXPECT_EQ(trace, (std::vector<int>{105, 205, 105}));
    EXPECT_EQ(g_FreeCalls, 1);

    EXPECT_TRUE(delegate.Unsubscribe({&a, &Listener::OnValue}));
    trace.clear();
    delegate(7);
    EXPECT_EQ(trace, (std::vector<int>{207, 107}));
    EXPECT_EQ(delegate.Count(), 3u);
    Listener c{&trace, 3};
    EXPECT_FALSE(delegate.Unsubscribe({&c, &Listener::OnValue}));
}

TEST(DelegateTest, SubscriberMayUnsubscribeItselfWhileFiring)
{
    XP::CDelegate<void()> delegate;
    int calls = 0;
    XP::CFunctor<void()> self;
    self = XP::CFunctor<void()>::FromCallable([&] {
        ++calls;
        delegate.Unsubscribe(self);
    });
    delegate.Subscribe(self);
    delegate();
    delegate();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(delegate.Count(), 0u);
}

TEST(DelegateTest, ConcurrentSubscribeUnsubscribeAndFire)
{
    XP::CDelegate<void(int)> delegate;
    std::atomic<long> sum{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> firers;
    for (int t = 0; t < 3; ++t) {
        firers.emplace_back([&] {
            while (!stop.load()) {
                delegate(1);
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        auto f = XP::CFunctor<void(int)>::FromCallable([&](int v) { sum += v; });
        delegate.Subscribe(f);
        EXPECT_TRUE(delegate.Unsubscribe(f));
    }
    stop = true;
    for (auto& t : firers) {
        t.join();
    }
    EXPECT_EQ(delegate.Count(), 0u);
}

} // namespace

} // namespace CDelegateTestFile

namespace CDelegateWaitTestFile {

namespace {

// A subscriber whose call stays inside until the test lets it go.
struct Gate_t {
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false;
    bool open = false;
    void Pass()
    {
        std::unique_lock<std::mutex> guard(lock);
        inside = true;
        changed.notify_all();
        changed.wait(guard, [this] { return open; });
    }
    void WaitInside()
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return inside; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
};

TEST(DelegateWaitTest, UnsubscribeAndClearReturnOnlyOnceTheRunningCallHasEnded)
{
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "Clear" : "Unsubscribe");
        Gate_t gate;
        XP::CDelegate<void()> delegate;
        const XP::CFunctor<void()> subscriber(&gate, &Gate_t::Pass);
        delegate.Subscribe(subscriber);
        std::thread firer([&] { delegate.Fire(); });
        gate.WaitInside();
        std::atomic<bool> returned{false};
        std::thread remover([&] {
            if (clear) {
                delegate.Clear();
            } else {
                EXPECT_TRUE(delegate.Unsubscribe(subscriber));
            }
            returned = true;
        });
        // Removed at once: a new firing no longer calls it, and does not wait for the other.
        ASSERT_TRUE(TestSupport::WaitFor([&] { return delegate.Count() == 0; }));
        delegate.Fire();
        EXPECT_FALSE(TestSupport::WaitFor([&] { return returned.load(); }, std::chrono::milliseconds(100)));
        gate.Open();
        remover.join();
        firer.join();
        EXPECT_TRUE(returned.load());
    }
}

TEST(DelegateWaitTest, SubscriberThatUnsubscribesItselfWaitsOnlyForItsCallsOnOtherThreads)
{
    XP::CDelegate<void()> delegate;
    Gate_t gate;
    std::atomic<int> calls{0};
    XP::CFunctor<void()> self;
    std::atomic<bool> unsubscribed{false};
    self = XP::CFunctor<void()>::FromCallable([&] {
        if (++calls == 1) {
            gate.Pass(); // the first call stays inside
            return;
        }
        EXPECT_TRUE(delegate.Unsubscribe(self));
        unsubscribed = true;
    });
    delegate.Subscribe(self);
    std::thread first([&] { delegate.Fire(); });
    gate.WaitInside();
    std::thread second([&] { delegate.Fire(); });
    // The second call waits for the first, not for itself.
    EXPECT_FALSE(TestSupport::WaitFor([&] { return unsubscribed.load(); }, std::chrono::milliseconds(100)));
    gate.Open();
    second.join();
    first.join();
    EXPECT_TRUE(unsubscribed.load());
    EXPECT_EQ(delegate.Count(), 0u);
}

TEST(DelegateWaitTest, ObjectDestroyedRightAfterItsUnsubscribeIsNeverCalled)
{
    struct Counter_t {
        std::atomic<long> calls{0};
        void Hit(int v) { calls += v; }
    };
    XP::CDelegate<void(int)> delegate;
    std::atomic<bool> stop{false};
    std::vector<std::thread> firers;
    for (int t = 0; t < 2; ++t) {
        firers.emplace_back([&] {
            while (!stop.load()) {
                delegate(1);
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        auto counter = std::make_unique<Counter_t>();
        const XP::CFunctor<void(int)> subscriber(counter.get(), &Counter_t::Hit);
        delegate.Subscribe(subscriber);
        (void)TestSupport::WaitFor([&] { return counter->calls.load() > 0; }, std::chrono::milliseconds(20));
        EXPECT_TRUE(delegate.Unsubscribe(subscriber));
        counter.reset(); // a call still running would touch freed memory (ASan, TSan)
    }
    stop = true;
    for (auto& t : firers) {
        t.join();
    }
}

} // namespace

} // namespace CDelegateWaitTestFile
