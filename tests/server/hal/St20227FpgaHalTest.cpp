/*
 * Checks that SetAvDataCache writes the channel, the low word and a packed high word, then pulses
 * the strobe at 0x92020 with 1 and then 0, with all of it inside one hold of the fake window.
 */
#include "hal/St20227FpgaHal.h"

#include "support/FakeMemAdapter.h"

#include <gtest/gtest.h>

#include <vector>

namespace St20227FpgaHalTestFile {

using TestSupport::FakeMemAdapter;
using Log = std::vector<FakeMemAdapter::Access_t>;

TEST(St20227FpgaHalTest, DataCacheEntries)
{
    constexpr auto W = FakeMemAdapter::W;
    struct Case {
        const char* name;
        uint32_t channel;
        bool flag;
        bool bypass;
        uint32_t low;
        uint32_t count;
        uint32_t second;
        uint32_t high;
    };
    // In the high word the flag sets bit 21 and bypass sets bit 22, as the audio and bypass rows
    // show, and the count is cut to 20 bits.
    const Case cases[] = {
        {"video cache", 3, true, false, 0x70000000, 0x7FFF, 1, 0x00217FFF},
        {"audio cache", 4, true, false, 0x5F000000, 1023, 0, 0x002003FF},
        {"bypass", 0, true, true, 0, 0, 0, 0x00600000},
        {"count keeps 20 bits", 1, false, false, 0, 0xFFFFFFFF, 0, 0x000FFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMemAdapter fake;
        St20227FpgaHal hal(fake);
        EXPECT_TRUE(hal.SetAvDataCache(c.channel, c.flag, c.bypass, c.low, c.count, c.second));
        EXPECT_EQ(fake.Log(), (Log{W(0x92024, c.channel), W(0x92028, c.low), W(0x9202C, c.high), W(0x92020, 1),
                                   W(0x92020, 0)}));
        EXPECT_TRUE(fake.AllInOneHold());
    }
}

} // namespace St20227FpgaHalTestFile
