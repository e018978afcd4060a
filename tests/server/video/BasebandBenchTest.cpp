/*
 * Checks the bench that the baseband controllers are tested on. Each test builds its own
 * BasebandBench in a unit mode, bringing fake chips on fake buses, a parameter engine and a
 * schedule. Scheduled events run as Advance moves a virtual clock, so periods are counted exactly.
 * Tests act through the bench's Publish and Get helpers or through Engine() directly.
 */
#include "support/BasebandBench.h"

// The bench itself and what the baseband components rely on from the parameter server and the
// schedule: an event that cancels itself, a cancel from another thread, sinks called only when
// the text changes, a list created at ".1" read whole at ".0", virtual time, and the drivers
// finding their chips on the fake buses.
#include "csf/IManagedEventSink.h"
#include "support/VarRecorder.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <thread>

namespace BasebandBenchTestFile {

namespace baseband_bench_test {

TEST(BasebandBenchTest, TheDriversFindTheirChipsOnTheFakeBuses)
{
    TestSupport::BasebandBench bench(UNIT_MODE_TRANSMITTER);
    // Only construction has run before these checks; no time has been advanced.
    EXPECT_TRUE(bench.Lt8668sx().VerifyChipId());
    EXPECT_TRUE(bench.Lt9611uxc().VerifyChipId());
    EXPECT_TRUE(bench.Lt86121ex().VerifyChipId());
    EXPECT_EQ("2", bench.Get("unitMode", ".0"));
    EXPECT_EQ(1, bench.GpioValue(0)) << "the input bridge runs after its start-up reset";
}

TEST(BasebandBenchTest, AdvanceRunsEveryPeriodOfAPeriodicEventOnVirtualTime)
{
    TestSupport::BasebandBench bench(UNIT_MODE_RECEIVER);
    int runs = 0;
    const uint64_t start = XP::CClock::NowMs();
    // Every 500 ms. By 4990 ms it has run at 500, 1000, …, 4500, which is nine times, and the last
    // 10 ms reach the tenth run at 5000.
    auto event = bench.Schedule().AddEvent([&] { ++runs; }, 500, true);
    bench.Advance(4990);
    EXPECT_EQ(9, runs);
    bench.Advance(10);
    EXPECT_EQ(10, runs);
    // NowMs follows the virtual clock, so it moves by exactly the 5000 ms advanced.
    EXPECT_EQ(start + 5000, XP::CClock::NowMs());
    // Cancelled before the bench goes, so the callback holding runs by reference is not left
    // scheduled.
    event.Cancel();
}

TEST(BasebandBenchTest, AnEventCancellingItselfDoesNotRunAgain)
{
    TestSupport::BasebandBench bench(UNIT_MODE_TRANSMITTER);
    int runs = 0;
    // Declared before AddEvent so the callback can capture it by reference and cancel its own
    // event.
    XP::CSchedule::CEvent event;
    event = bench.Schedule().AddEvent(
        [&] {
            ++runs;
            event.Cancel();
        },
        200, true);
    // Ten periods pass, but the cancel inside the first run stops the rest.
    bench.Advance(2000);
    EXPECT_EQ(1, runs);
    EXPECT_FALSE(event.IsPending());
}

TEST(BasebandBenchTest, ACancelFromAnotherThreadStopsAPendingEvent)
{
    TestSupport::BasebandBench bench(UNIT_MODE_TRANSMITTER);
    int runs = 0;
    auto event = bench.Schedule().AddEvent([&] { ++runs; }, 100, false);
    std::thread other([&] { event.Cancel(); });
    // Joined before advancing, so the cancel has finished before the 100 ms one-shot comes due.
    other.join();
    bench.Advance(500);
    EXPECT_EQ(0, runs);
}

TEST(BasebandBenchTest, SinksRunOnlyWhenTheTextChanges)
{
    TestSupport::BasebandBench bench(UNIT_MODE_TRANSMITTER);
    TestSupport::VarRecorder recorder(bench.Engine(), "inputselectionActiveSrc", ".%");
    bench.Publish("inputselectionActiveSrc", ".0", "1");
    // The second identical "1" does not reach the recorder; only the change to "2" does.
    bench.Publish("inputselectionActiveSrc", ".0", "1");
    bench.Publish("inputselectionActiveSrc", ".0", "2");
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), recorder.Values());
}

TEST(BasebandBenchTest, GroupsReadAtRootReturnEveryRowOfAListCreatedAtOne)
{
    TestSupport::BasebandBench bench(UNIT_MODE_TRANSMITTER);
    ASSERT_TRUE(bench.Engine().CreateList("BenchRow", CSF::COid(".1"), nullptr).IsSuccess());
    for (const char* row : {".1.1", ".1.2", ".1.3"}) {
        CSF::CParam data;
        data["benchrowName"] = std::string(row);
        ASSERT_TRUE(bench.Engine().InsertRow("BenchRow", CSF::COid(".1"), CSF::COid(row), data).IsSuccess());
    }
    // The rows were inserted under instance .1, yet reading the group at .0 must still return all
    // three, keyed by row instance.
    const CSF::CParam rows = bench.Engine().GetGroups("csf.server", {"BenchRow"}, CSF::COid(".0")).Val()["BenchRow"];
    EXPECT_EQ(3u, rows.Length());
    for (const char* row : {".1.1", ".1.2", ".1.3"}) {
        EXPECT_TRUE(rows.KeyExists(row)) << row;
    }
}

} // namespace baseband_bench_test

} // namespace BasebandBenchTestFile
