#include "xp/CDelegate.h"

#include <gtest/gtest.h>

#include <atomic>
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
