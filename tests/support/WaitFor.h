#pragma once
// Waits until a condition that another thread makes true holds, or the time-out passes. Tests
// order threads with it instead of a fixed sleep; a test that must show something does NOT
// happen needs a hook that runs at the point in question, not a wait.
//
//   ASSERT_TRUE(TestSupport::WaitFor([&] { return calls.load() >= 5; }));
//   EXPECT_TRUE(TestSupport::WaitForAdvancing([&] { return finished.load() == 3; })); // manual clock
#include "xp/CClock.h"

#include <chrono>
#include <cstdint>
#include <thread>

namespace TestSupport {

// True as soon as the predicate holds; false when it still does not hold at the time-out. A
// predicate that is costly to ask (one that starts a process) asks less often with a longer pause.
template <typename Predicate>
bool WaitFor(Predicate&& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(5),
             std::chrono::milliseconds pause = std::chrono::milliseconds(1))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return predicate();
        }
        std::this_thread::sleep_for(pause);
    }
    return true;
}

// The same wait on the manual clock, where sleepers on other threads wait for the test to move
// time: moves it by step milliseconds at a time until the predicate holds.
template <typename Predicate>
bool WaitForAdvancing(Predicate&& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(30),
                      uint64_t stepMs = 10)
{
    return WaitFor(
        [&] {
            if (predicate()) {
                return true;
            }
            XP::CClock::Advance(stepMs);
            return false;
        },
        timeout);
}

} // namespace TestSupport
