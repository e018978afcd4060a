// The PTP stack's log call: the level rule (level 7 passes only its own lines), no function no
// output, the counter line of a time value and source positions under ptp_stack/.
#include "ptp_stack/libptp/src/core/ptp_log.h"

#include "ptp_stack/libptp/src/core/ptp_calc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace PtpLogTestFile {

namespace {

// Every line Collect formatted, in call order. SetUp empties it.
std::vector<std::string> g_Lines;

// Installed by SetUp as the log function. It formats each line into 256 bytes, so vsnprintf
// truncates longer ones, and stores the result.
void Collect(const char* format, va_list args)
{
    char text[256];
    std::vsnprintf(text, sizeof(text), format, args);
    g_Lines.push_back(text);
}

class PtpLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_Lines.clear();
        ptp_set_log_fnc(Collect);
    }
    void TearDown() override
    {
        // Removing the function and resetting the level to 0, which passes nothing, leaves logging
        // off for later tests.
        ptp_set_log_fnc(nullptr);
        ptp_set_log_level(0);
    }
};

TEST_F(PtpLog, ALineOfLevelNPassesUpToTheSetLevelAndLevelSevenPassesOnlyItsOwn)
{
    const struct {
        uint32_t setLevel;
        std::vector<uint32_t> passing;
    } cases[] = {{0, {}}, {1, {1}}, {2, {1, 2}}, {5, {1, 2, 3, 4, 5}}, {6, {1, 2, 3, 4, 5, 6}}, {7, {7}}};
    for (const auto& c : cases) {
        ptp_set_log_level(c.setLevel);
        EXPECT_EQ(ptp_get_log_level(), c.setLevel);
        g_Lines.clear();
        std::vector<uint32_t> passed;
        for (uint32_t level = 1; level <= 7; ++level) {
            const size_t before = g_Lines.size();
            ptp_log(level, "line %u", level);
            if (g_Lines.size() > before) {
                passed.push_back(level);
            }
        }
        EXPECT_EQ(passed, c.passing) << "level " << c.setLevel;
    }
}

TEST_F(PtpLog, WithoutAFunctionNothingIsLogged)
{
    ptp_set_log_level(5);
    ptp_set_log_fnc(nullptr);
    ptp_log(1, "lost");
    EXPECT_TRUE(g_Lines.empty());
    // Without a function, even a level within the set level does not pass.
    EXPECT_FALSE(ptp_log_passes(1));
}

TEST_F(PtpLog, CounterLinesCarryTheSignOnBothParts)
{
    ptp_set_log_level(5);
    // -1.5 s in two's complement over both words. It prints as -1 s and -500000000 ns, with the
    // sign on each part.
    const ptp_calc_t negative = {~0ULL, static_cast<uint64_t>(-1500000000LL)};
    const ptp_calc_t positive = {0, 2000000007ULL};
    ptp_log_counter(5, &negative);
    ptp_log_counter(5, &positive);
    // Level 6 is above the set level 5, so it prints nothing.
    ptp_log_counter(6, &positive);
    EXPECT_EQ(g_Lines, (std::vector<std::string>{"-1 sec : -500000000 nsec \n", "+2 sec : +7 nsec \n"}));
}

TEST_F(PtpLog, SourcePositionsArePathsUnderTheStackWithoutExtension)
{
    // The position starts at ptp_stack/ when the path contains it, and the extension is dropped
    // either way.
    EXPECT_STREQ(ptp_log_source("/work/x/ptp_stack/src/app/ptp_task_novu.cpp"), "ptp_stack/src/app/ptp_task_novu");
    EXPECT_STREQ(ptp_log_source("elsewhere/file.cpp"), "elsewhere/file");
    ptp_set_log_level(2);
    // This file lies under tests/ptp_stack/, so its position reads from ptp_stack/ as well.
    const unsigned line = __LINE__ + 1;
    PTP_LOG_ERR("reason %d\n", 7);
    // At level 2 the error line passes. It carries the function and the source position with its
    // line, then the message on an indented line.
    EXPECT_EQ(g_Lines, (std::vector<std::string>{"[LIBPTP](ERR) func TestBody() @ ptp_stack/PtpLogTest:" +
                                                 std::to_string(line) + "\n   ---> reason 7\n"}));
}

} // namespace

} // namespace PtpLogTestFile
