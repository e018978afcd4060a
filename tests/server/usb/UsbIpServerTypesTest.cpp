#include "usb/UsbIpServerTypes.h"

// Covers the export side's resource budget: which waiting devices are offered in bus-id order
// (text order), the total that fills up, the sums of devices that did not fit, the full budget
// looking at nothing, giving a score back without going below zero, and how many power cycles
// a device whose strings do not read gets before it is published without them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace UsbIpServerTypesTestFile {

namespace {

struct Waiting_t {
    std::string busId;
    uint8_t score;
    bool offered;
};

struct BudgetCase_t {
    const char* name;
    uint8_t totalBefore;
    std::vector<Waiting_t> devices;
    std::vector<std::string> offeredAfter;
    std::vector<unsigned> refusedSums;
    uint8_t totalAfter;
    bool maximumReached;
};

std::vector<BudgetCase_t> BudgetCases()
{
    // clang-format off
    return {
        // Three HID interfaces, a camera with a microphone, then a keyboard that no longer fits.
        {"HidAndCameraFillTheBudget", 0,
         {{"1-1.1", 3, false}, {"1-1.2", 2, false}, {"1-1.3", 1, false}},
         {"1-1.1", "1-1.2"}, {}, 5, false},
        {"FullBudgetLooksAtNothing", 5,
         {{"1-1.1", 3, true}, {"1-1.2", 2, true}, {"1-1.3", 1, false}},
         {"1-1.1", "1-1.2"}, {}, 5, true},
        {"ScoreSixIsNeverOffered", 0, {{"1-1.1", 6, false}}, {}, {6}, 0, false},
        {"LaterSmallerDeviceStillFits", 2,
         {{"1-1.1", 2, true}, {"1-1.2", 4, false}, {"1-1.3", 3, false}},
         {"1-1.1", "1-1.3"}, {6}, 5, false},
        {"BusIdsGoInTextOrder", 0,
         {{"1-1.2", 3, false}, {"1-1.10", 3, false}},
         {"1-1.10"}, {6}, 3, false},
        {"ZeroScoreDevicesAreOffered", 4,
         {{"1-1.1", 0, false}, {"1-1.2", 1, false}, {"1-1.3", 0, false}},
         {"1-1.1", "1-1.2"}, {}, 5, false},
    };
    // clang-format on
}

class UsbIpServerTypesBudgetTest : public testing::TestWithParam<BudgetCase_t> {};

TEST_P(UsbIpServerTypesBudgetTest, OffersWaitingDevicesThatFit)
{
    const BudgetCase_t& c = GetParam();
    UsbIpServerTypes::DeviceMap_t devices;
    for (const Waiting_t& waiting : c.devices) {
        UsbIpServerTypes::Device_t& device = devices[waiting.busId];
        device.busId = waiting.busId;
        device.score = waiting.score;
        device.offered = waiting.offered;
    }
    uint8_t total = c.totalBefore;
    const UsbIpServerTypes::BudgetCheck_t check = UsbIpServerTypes::OfferWithinBudget(devices, total);

    std::vector<std::string> offered;
    for (const auto& entry : devices) {
        if (entry.second.offered) {
            offered.push_back(entry.first);
        }
    }
    EXPECT_EQ(offered, c.offeredAfter);
    EXPECT_EQ(check.refusedSums, c.refusedSums);
    EXPECT_EQ(total, c.totalAfter);
    EXPECT_EQ(check.total, c.totalAfter);
    EXPECT_EQ(check.maximumReached, c.maximumReached);
}

INSTANTIATE_TEST_SUITE_P(UsbIpServerTypesTest, UsbIpServerTypesBudgetTest, testing::ValuesIn(BudgetCases()),
                         [](const testing::TestParamInfo<BudgetCase_t>& info) { return info.param.name; });

TEST(UsbIpServerTypesTest, GivingBackAScoreNeverGoesBelowZero)
{
    EXPECT_EQ(UsbIpServerTypes::GiveBackScore(5, 3), 2);
    EXPECT_EQ(UsbIpServerTypes::GiveBackScore(3, 3), 0);
    // A score-6 device a client switched on was offered without adding to the total.
    EXPECT_EQ(UsbIpServerTypes::GiveBackScore(0, 6), 0);
}

TEST(UsbIpServerTypesTest, UnreadableStringsResetThePortThreeTimesThenPublish)
{
    UsbIpServerTypes::StringResetMap_t resets;
    // Another device's failures are counted apart and do not use up this one's cycles.
    EXPECT_TRUE(UsbIpServerTypes::ResetForUnreadStrings(resets, "1-1.2"));
    for (uint32_t i = 0; i < UsbIpServerTypes::STRING_READ_RESET_LIMIT; ++i) {
        EXPECT_TRUE(UsbIpServerTypes::ResetForUnreadStrings(resets, "1-1.1")) << i;
    }
    EXPECT_FALSE(UsbIpServerTypes::ResetForUnreadStrings(resets, "1-1.1"));
    // Published once; if it fails again after leaving, it gets its cycles again.
    EXPECT_TRUE(UsbIpServerTypes::ResetForUnreadStrings(resets, "1-1.1"));
    EXPECT_TRUE(UsbIpServerTypes::ResetForUnreadStrings(resets, "1-1.2"));
}

TEST(UsbIpServerTypesTest, StringsThatReadStartTheCountAgain)
{
    UsbIpServerTypes::StringResetMap_t resets;
    EXPECT_TRUE(UsbIpServerTypes::ResetForUnreadStrings(resets, "1-1.1"));
    EXPECT_TRUE(UsbIpServerTypes::ResetForUnreadStrings(resets, "1-1.1"));
    UsbIpServerTypes::StringsRead(resets, "1-1.1");
    for (uint32_t i = 0; i < UsbIpServerTypes::STRING_READ_RESET_LIMIT; ++i) {
        EXPECT_TRUE(UsbIpServerTypes::ResetForUnreadStrings(resets, "1-1.1")) << i;
    }
    EXPECT_FALSE(UsbIpServerTypes::ResetForUnreadStrings(resets, "1-1.1"));
}

} // namespace

} // namespace UsbIpServerTypesTestFile
