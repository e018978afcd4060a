#include "xp/CLogLimiter.h"
// The rate limiter for repeating log lines, and the logging macros built on it: the location
// prefix, the level check before the arguments, and the held-back count on the written line.
#include "xp/Log.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>

#include <string>
#include <thread>
#include <vector>

namespace CLogLimiterTestFile {

namespace {

struct FakeTime_t {
    uint64_t ms = 1'000'000;
    XP::CLogLimiter::NowMs_t Source()
    {
        return [this] { return ms; };
    }
};

// Each step advances the fake clock, then asks once; the row holds what the limiter answers.
struct Step_t {
    uint64_t advanceMs;
    bool allowed;
    uint64_t held;
};

void RunSteps(XP::CLogLimiter& limiter, FakeTime_t& time, const std::vector<Step_t>& steps)
{
    for (size_t i = 0; i < steps.size(); ++i) {
        time.ms += steps[i].advanceMs;
        uint64_t held = 999;
        EXPECT_EQ(limiter.Allow(held), steps[i].allowed) << "step " << i;
        if (steps[i].allowed) {
            EXPECT_EQ(held, steps[i].held) << "step " << i;
        } else {
            EXPECT_EQ(held, 999u) << "step " << i;
        }
    }
}

TEST(LogLimiterTest, FirstThenOncePerIntervalWithTheCountHeldBack)
{
    FakeTime_t time;
    XP::CLogLimiter limiter(10, time.Source());
    RunSteps(limiter, time,
             {
                 {0, true, 0},      // the first always
                 {1, false, 0},     // 1 ms later
                 {9'998, false, 0}, // 9.999 s after the written one
                 {1, true, 2},      // exactly 10 s: written, two held back
                 {9'999, false, 0},
                 {5'000, true, 1},  // late is fine; the interval restarts from here
                 {10'000, true, 0}, // nothing held in between
             });
}

TEST(LogLimiterTest, OnceStaysQuietUntilResetAndResetCountsWhatHappenedSince)
{
    FakeTime_t time;
    XP::CLogLimiter limiter(XP::CLogLimiter::ONCE, time.Source());
    EXPECT_EQ(limiter.Reset(), 0u); // nothing to recover from
    RunSteps(limiter, time, {{0, true, 0}, {1, false, 0}, {UINT32_MAX, false, 0}, {UINT32_MAX, false, 0}});
    EXPECT_EQ(limiter.Reset(), 4u);
    EXPECT_EQ(limiter.Reset(), 0u);
    RunSteps(limiter, time, {{0, true, 0}, {0, false, 0}});
}

TEST(LogLimiterTest, ResetRearmsAnIntervalLimiterAtOnce)
{
    FakeTime_t time;
    XP::CLogLimiter limiter(60, time.Source());
    RunSteps(limiter, time, {{0, true, 0}, {1, false, 0}});
    EXPECT_EQ(limiter.Reset(), 2u);
    // The held one is not carried into the next report.
    RunSteps(limiter, time, {{1, true, 0}, {1, false, 0}, {60'000, true, 1}});
}

TEST(LogLimiterTest, ConcurrentCallersWriteOnceAndCountEveryOtherCall)
{
    FakeTime_t time;
    XP::CLogLimiter limiter(XP::CLogLimiter::ONCE, time.Source());
    std::atomic<int> allowed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                uint64_t held = 0;
                allowed += limiter.Allow(held) ? 1 : 0;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(allowed.load(), 1);
    EXPECT_EQ(limiter.Reset(), 4000u);
}

class LogMacrosTest : public ::testing::Test {
protected:
    log4cpp::Category& m_Log = log4cpp::Category::getInstance("sw.test.logmacros");
};

int g_Evaluated = 0;
int Counted(int value)
{
    ++g_Evaluated;
    return value;
}

TEST_F(LogMacrosTest, EachLevelPrefixesFunctionAndLine)
{
    TestSupport::LogCapture capture("sw.test.logmacros");
    const int line = __LINE__ + 1;
    SW_LOG_ERROR(m_Log, "File %s does not exist", "a.bin");
    SW_LOG_WARN(m_Log, "no arguments");
    SW_LOG_NOTICE(m_Log, "n=%d", 3);
    SW_LOG_INFO(m_Log, "i");
    SW_LOG_DEBUG(m_Log, "d %u", 7u);
    const std::vector<std::string> expected = {
        "ERROR sw.test.logmacros: TestBody()" + std::to_string(line) + ": File a.bin does not exist",
        "WARN sw.test.logmacros: TestBody()" + std::to_string(line + 1) + ": no arguments",
        "NOTICE sw.test.logmacros: TestBody()" + std::to_string(line + 2) + ": n=3",
        "INFO sw.test.logmacros: TestBody()" + std::to_string(line + 3) + ": i",
        "DEBUG sw.test.logmacros: TestBody()" + std::to_string(line + 4) + ": d 7",
    };
    EXPECT_EQ(capture.Lines(), expected);
}

TEST_F(LogMacrosTest, ArgumentsAreNotEvaluatedBelowTheLevel)
{
    m_Log.setPriority(log4cpp::Priority::WARN);
    g_Evaluated = 0;
    SW_LOG_DEBUG(m_Log, "%d", Counted(1));
    SW_LOG_INFO(m_Log, "%d", Counted(1));
    SW_LOG_NOTICE(m_Log, "%d", Counted(1));
    EXPECT_EQ(g_Evaluated, 0);
    SW_LOG_WARN(m_Log, "%d", Counted(1));
    EXPECT_EQ(g_Evaluated, 1);
    m_Log.setPriority(log4cpp::Priority::NOTSET);
}

TEST_F(LogMacrosTest, LimitedFormAppendsTheHeldBackCountOnlyWhenSomethingWasHeld)
{
    TestSupport::LogCapture capture("sw.test.logmacros");
    FakeTime_t time;
    XP::CLogLimiter limiter(5, time.Source());
    for (int i = 0; i < 4; ++i) {
        SW_LOG_WARN_LIMITED(m_Log, limiter, "poll %d failed", i);
    }
    time.ms += 5'000;
    SW_LOG_WARN_LIMITED(m_Log, limiter, "poll %d failed", 4);
    time.ms += 5'000;
    SW_LOG_ERROR_LIMITED(m_Log, limiter, "no arguments");
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(": poll 0 failed"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("held back"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(": poll 4 failed (3 more held back)"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("ERROR sw.test.logmacros: TestBody()"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].find("held back"), std::string::npos) << lines[2];
}

TEST_F(LogMacrosTest, EveryFormKeepsOneLimiterPerCallSite)
{
    TestSupport::LogCapture capture("sw.test.logmacros");
    for (int i = 0; i < 3; ++i) {
        SW_LOG_WARN_EVERY(m_Log, 3600, "site A");
        SW_LOG_WARN_EVERY(m_Log, 3600, "site B");
    }
    EXPECT_EQ(capture.Count("site A"), 1u);
    EXPECT_EQ(capture.Count("site B"), 1u);
}

TEST_F(LogMacrosTest, ExplicitLocationNamesTheCaller)
{
    TestSupport::LogCapture capture("sw.test.logmacros");
    const char* caller = "SetFanDuty";
    SW_LOG_AT(m_Log, XP::Log::LEVEL_DEBUG, caller, "fan duty %u", 40u);
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0].rfind("DEBUG sw.test.logmacros: SetFanDuty()"), 0u) << capture.Lines()[0];
    EXPECT_NE(capture.Lines()[0].find(": fan duty 40"), std::string::npos);

    XP::CLogLimiter limiter(60);
    SW_LOG_LIMITED_FROM(m_Log, XP::Log::LEVEL_ERROR, caller, limiter, "refused %d", 1);
    SW_LOG_LIMITED_FROM(m_Log, XP::Log::LEVEL_ERROR, caller, limiter, "refused %d", 2);
    ASSERT_EQ(capture.Lines().size(), 2u);
    EXPECT_EQ(capture.Lines()[1].rfind("ERROR sw.test.logmacros: SetFanDuty()"), 0u) << capture.Lines()[1];
    EXPECT_NE(capture.Lines()[1].find(": refused 1"), std::string::npos) << capture.Lines()[1];
}

} // namespace

} // namespace CLogLimiterTestFile
