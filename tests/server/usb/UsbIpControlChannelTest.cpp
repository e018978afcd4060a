/*
 * Checks two string functions of the control channel: Parse turns one block into export bus ids
 * and a disconnect flag, and Announcement builds the text sent to a partner. No socket or thread
 * is involved, and a round trip ties the two together.
 */
#include "usb/UsbIpControlChannel.h"

// Covers the pairing channel's words and block parser: the export tokens found in a block (order,
// missing brackets, an empty bus id, text between tokens), the bare "disconnect" recognised only
// alone, the over-long block ignored, and announcements in ascending bus-id order or a heartbeat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace UsbIpControlChannelTestFile {

namespace {

// One parser case: test name, block text, bus ids expected in order, and whether the block is a
// disconnect.
struct ParseCase_t {
    const char* name;
    std::string block;
    std::vector<std::string> busIds;
    bool disconnect;
};

std::vector<ParseCase_t> ParseCases()
{
    return {
        {"TwoTokensKeepTheirOrder", "[export:1-1.2][export:1-1.1]", {"1-1.2", "1-1.1"}, false},
        {"NoOpeningBracketStillCounts", "export:1-1.3]", {"1-1.3"}, false},
        {"NoClosingBracketAttachesNothing", "[export:1-1.3", {}, false},
        {"LastTokenUnclosedKeepsTheFirst", "[export:1-1.1][export:1-1.4", {"1-1.1"}, false},
        {"EmptyBusIdIsHandedOn", "[export:]", {""}, false},
        {"TextBetweenTokensIsSkipped", "[hbeat]xx[export:2-1]  junk[hbeat][export:1-9.9]", {"2-1", "1-9.9"}, false},
        {"HeartbeatAloneHoldsNothing", "[hbeat]", {}, false},
        {"EmptyBlockHoldsNothing", "", {}, false},
        {"AttachWordIsNotRecognised", "[attach:1-1.2]", {}, false},
        {"DisconnectAlone", "disconnect", {}, true},
        {"DisconnectWithOtherTextIsIgnored", "disconnect[hbeat]", {}, false},
        {"DisconnectWithLineEndIsIgnored", "disconnect\n", {}, false},
        {"BracketedDisconnectIsNotDisconnect", "[disconnect]", {}, false},
    };
}

class UsbIpControlChannelParseTest : public testing::TestWithParam<ParseCase_t> {};

TEST_P(UsbIpControlChannelParseTest, FindsTheExportTokensAndDisconnect)
{
    const ParseCase_t& c = GetParam();
    const UsbIpControlChannel::Block_t block = UsbIpControlChannel::Parse(c.block);
    EXPECT_EQ(block.exportBusIds, c.busIds);
    EXPECT_EQ(block.disconnect, c.disconnect);
}

// Each case's name becomes the test suffix, so names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(UsbIpControlChannelTest, UsbIpControlChannelParseTest, testing::ValuesIn(ParseCases()),
                         [](const testing::TestParamInfo<ParseCase_t>& info) { return info.param.name; });

TEST(UsbIpControlChannelTest, BlockOfOneReadIsReadAndALongerOneIgnored)
{
    const std::string token = "[export:1-1.5]";
    // 4096 minus the 14-character token leaves 4082 filler bytes, so the block is exactly 4096
    // long and its token is found.
    std::string block(4096 - token.size(), 'x');
    block += token;
    EXPECT_EQ(UsbIpControlChannel::Parse(block).exportBusIds, std::vector<std::string>{"1-1.5"});
    // One more byte makes 4097, and the whole block is dropped.
    block.insert(0, 1, 'x');
    EXPECT_TRUE(UsbIpControlChannel::Parse(block).exportBusIds.empty());
}

TEST(UsbIpControlChannelTest, OverLongDisconnectBlockIsIgnored)
{
    // 10 bytes of word plus 4096 spaces give 4106 bytes, over the limit.
    EXPECT_FALSE(UsbIpControlChannel::Parse("disconnect" + std::string(4096, ' ')).disconnect);
}

TEST(UsbIpControlChannelTest, AnnouncementListsBusIdsInAscendingOrder)
{
    EXPECT_EQ(UsbIpControlChannel::Announcement({"1-1.3", "1-1.1", "1-1.2"}),
              "[export:1-1.1][export:1-1.2][export:1-1.3]");
}

TEST(UsbIpControlChannelTest, AnnouncementWithoutDevicesIsAHeartbeat)
{
    EXPECT_EQ(UsbIpControlChannel::Announcement({}), "[hbeat]");
}

TEST(UsbIpControlChannelTest, AnnouncementReadsBackAsItsBusIds)
{
    const std::vector<std::string> busIds = {"1-1.1", "1-1.2", "1-9.9"};
    // The ids are already ascending, so the announcement's sort leaves them unchanged and Parse
    // must return the same list.
    EXPECT_EQ(UsbIpControlChannel::Parse(UsbIpControlChannel::Announcement(busIds)).exportBusIds, busIds);
}

} // namespace

} // namespace UsbIpControlChannelTestFile
