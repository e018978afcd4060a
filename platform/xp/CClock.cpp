/*
 * Keeps one process-wide clock that reads the monotonic clock until SetManual(true) switches every
 * reader to a virtual microsecond counter. Advance, SetManual and the owner thread's sleeps move
 * that counter and bump g_Generation under g_Lock, then notify g_Cond, which wakes WaitVirtual
 * callers and the sleepers on other threads.
 */
#include "xp/CClock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace XP {
namespace {

std::mutex g_Lock;
std::condition_variable g_Cond;
std::atomic<bool> g_Manual{false};
std::atomic<uint64_t> g_VirtualUs{0};
std::atomic<uint64_t> g_Generation{0};
// The thread that switched the manual clock on: the test, whose sleeps move virtual time.
std::thread::id g_Owner; // guarded by g_Lock

uint64_t RealUs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

uint64_t CClock::NowUs()
{
    return g_Manual.load() ? g_VirtualUs.load() : RealUs();
}

uint64_t CClock::NowMs()
{
    return NowUs() / 1000;
}

void CClock::SetManual(bool manual)
{
    {
        std::lock_guard<std::mutex> lock(g_Lock);
        if (manual && !g_Manual.load()) {
            // Virtual time starts where real time is, so deadlines computed just before the
            // switch stay meaningful.
            g_VirtualUs = RealUs();
            g_Owner = std::this_thread::get_id();
        }
        if (!manual) {
            g_Owner = std::thread::id();
        }
        g_Manual = manual;
        // Every switch changes the generation, so a WaitVirtual caller holding the old number
        // wakes and can recompute its deadline against the clock now active.
        ++g_Generation;
    }
    g_Cond.notify_all();
}

bool CClock::IsManual()
{
    return g_Manual.load();
}

void CClock::Advance(uint64_t ms)
{
    {
        std::lock_guard<std::mutex> lock(g_Lock);
        g_VirtualUs += ms * 1000;
        ++g_Generation;
    }
    g_Cond.notify_all();
}

uint64_t CClock::Generation()
{
    return g_Generation.load();
}

void CClock::WaitVirtual(uint64_t untilMs, uint64_t generation, uint64_t realLimitMs)
{
    std::unique_lock<std::mutex> lock(g_Lock);
    g_Cond.wait_for(lock, std::chrono::milliseconds(realLimitMs), [&] {
        // The virtual time is compared in whole milliseconds: at 4999 µs with untilMs 5, 4 < 5 and
        // the wait goes on.
        return !g_Manual.load() || g_VirtualUs.load() / 1000 >= untilMs || g_Generation.load() != generation;
    });
}

void CClock::SleepVirtual(uint64_t ms)
{
    SleepVirtualUs(ms * 1000);
}

void CClock::SleepVirtualUs(uint64_t us)
{
    std::unique_lock<std::mutex> lock(g_Lock);
    if (!g_Manual.load()) {
        return;
    }
    const uint64_t deadlineUs = g_VirtualUs.load() + us;
    // Nothing else moves virtual time for the owner, so it jumps to its own deadline instead of
    // waiting; at 1000000 µs a 250 ms sleep sets 1250000 µs.
    if (std::this_thread::get_id() == g_Owner) {
        if (g_VirtualUs.load() < deadlineUs) {
            g_VirtualUs = deadlineUs;
        }
        ++g_Generation;
        lock.unlock();
        g_Cond.notify_all();
        return;
    }
    // Each other thread waits for its own deadline, so two 100 ms sleeps started together both end
    // at the same mark rather than adding up to 200 ms.
    g_Cond.wait(lock, [&] { return !g_Manual.load() || g_VirtualUs.load() >= deadlineUs; });
}

} // namespace XP
