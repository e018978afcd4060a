/*
 * Tests the CEC side of HdmiOutput. It checks the static parse of typed command text and, through
 * HdmiOutputCecRig, the standard commands, typed commands and custom-command rows. The rig builds
 * a receiver-mode output at instance .1, and Sent reads back the frames the output chip model has
 * sent, in order. Values are set one at a time through the bench, or as several row operations in
 * one engine transaction, and LogCapture counts the output's log lines. One test inserts a row in
 * the engine before building its own output, to check that construction reads existing rows.
 */
#include "video/HdmiOutput.h"

// CEC of the HDMI output on the baseband bench: the parse of typed commands, the standard
// commands and their Apply, the typed frame, and the custom-command rows (creation, update,
// trigger, deletion). Frames are read back from the LT9611UXC model.
#include "csf/CServerDataEngine.h"
#include "support/BasebandBench.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace HdmiOutputCecTestFile {

namespace {

using Frame = std::vector<uint8_t>;
using Frames = std::vector<Frame>;

TEST(HdmiOutputCecTest, CommandTextsParseToFramesOrAreRefusedWhole)
{
    struct Case_t {
        std::string text;
        std::optional<std::vector<unsigned char>> frame;
    };
    // Builds 17 bytes of "0A" joined by colons, 50 characters; the first 47 characters hold
    // exactly 16 whole bytes.
    std::string seventeen;
    for (int i = 0; i < 17; ++i) {
        seventeen += (i ? ":" : "") + std::string("0A");
    }
    // A trailing colon is accepted; spaces and dashes also separate bytes, lowercase hex is read,
    // and a single digit "1" gives 0x01. Empty text gives an empty frame rather than a refusal.
    // Any bad byte, empty field, leading colon, seventeenth byte or over-long text refuses the
    // whole command, giving nullopt.
    const Case_t cases[] = {
        {"40:36", std::vector<unsigned char>{0x40, 0x36}},
        {"40:36:", std::vector<unsigned char>{0x40, 0x36}},
        {"4F:82:10:00", std::vector<unsigned char>{0x4F, 0x82, 0x10, 0x00}},
        {"4f 82-1", std::vector<unsigned char>{0x4F, 0x82, 0x01}},
        {"", std::vector<unsigned char>{}},
        {seventeen.substr(0, 47), std::vector<unsigned char>(16, 0x0A)},
        {seventeen, std::nullopt},
        {"4G:04", std::nullopt},
        {"40::36", std::nullopt},
        {":40", std::nullopt},
        {std::string(300, '4'), std::nullopt},
        {std::string(300, ':'), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.frame, HdmiOutput::ParseCecCommand(c.text)) << "\"" << c.text << "\"";
    }
}

class HdmiOutputCecRig {
public:
    HdmiOutputCecRig() : m_Bench(UNIT_MODE_RECEIVER)
    {
        // Constructing the output is all it takes; there is no separate start call before values
        // are set.
        m_Output = std::make_unique<HdmiOutput>(m_Bench.Server(), CSF::COid(".1"), m_Bench.Schedule(), m_Bench.Mipi(),
                                                m_Bench.Lt9611uxc(), m_Bench.Lt86121ex());
    }
    Frames Sent() { return m_Bench.OutputChip().CecFrames(); }
    // Runs all the operations as one transaction, so a row's status and command can arrive
    // together.
    CSF::CRet Txn(const std::vector<CSF::COp>& ops) { return m_Bench.Engine().ExecuteTransaction("test", ops); }

    TestSupport::BasebandBench m_Bench;
    std::unique_ptr<HdmiOutput> m_Output;
};

TEST(HdmiOutputCecTest, StandardCommandsSendOnChangeAndApplyResends)
{
    HdmiOutputCecRig rig;
    TestSupport::LogCapture log("sw.HdmiOutput.1");
    ASSERT_TRUE(rig.m_Bench.Set("hdmioutputCecStandardCommand", ".1", "2").IsSuccess());
    // Setting the same standard command again counts as no change and sends nothing.
    ASSERT_TRUE(rig.m_Bench.Set("hdmioutputCecStandardCommand", ".1", "2").IsSuccess());
    EXPECT_EQ((Frames{{0x40, 0x36}}), rig.Sent()) << "the same value again is no change";
    ASSERT_TRUE(rig.m_Bench.Set("hdmioutputCecStandardCommandApply", ".1", "1").IsSuccess());
    // Apply resends the current standard command each time it is set, so two Apply calls add two
    // frames.
    ASSERT_TRUE(rig.m_Bench.Set("hdmioutputCecStandardCommandApply", ".1", "1").IsSuccess());
    EXPECT_EQ((Frames{{0x40, 0x36}, {0x40, 0x36}, {0x40, 0x36}}), rig.Sent());

    for (const char* value : {"1", "3", "4"}) {
        ASSERT_TRUE(rig.m_Bench.Set("hdmioutputCecStandardCommand", ".1", value).IsSuccess());
    }
    const Frames sent = rig.Sent();
    // Values 1, 3 and 4 give the three frames shown, in that order.
    EXPECT_EQ((Frames{{0x40, 0x04}, {0x40, 0x44, 0x65}, {0x40, 0x44, 0x66}}), Frames(sent.end() - 3, sent.end()));

    // 0 and 5 send nothing, leave the frames as they were, and log the default line once each.
    for (const char* value : {"0", "5"}) {
        ASSERT_TRUE(rig.m_Bench.Set("hdmioutputCecStandardCommand", ".1", value).IsSuccess());
    }
    EXPECT_EQ(sent, rig.Sent());
    EXPECT_EQ(2u, log.Count("CEC_DEFAULT."));
}

TEST(HdmiOutputCecTest, TypedCommandsSendTheirBytesAndARefusedTextSendsNothing)
{
    HdmiOutputCecRig rig;
    TestSupport::LogCapture log("sw.HdmiOutput.1");
    ASSERT_TRUE(rig.m_Bench.Set("hdmioutputCecCustomCommand", ".1", "4F:82:10:00").IsSuccess());
    // "4G" is not hex, so the whole command is refused and logged as not sent, while the Set
    // itself still succeeds.
    ASSERT_TRUE(rig.m_Bench.Set("hdmioutputCecCustomCommand", ".1", "4G:04").IsSuccess());
    EXPECT_EQ((Frames{{0x4F, 0x82, 0x10, 0x00}}), rig.Sent());
    EXPECT_TRUE(log.Contains("not sent"));
    ASSERT_TRUE(rig.m_Bench.Set("hdmioutputCecCustomCommand", ".1", "40:36").IsSuccess());
    // Apply sends the current typed command again, which makes two 40:36 frames.
    ASSERT_TRUE(rig.m_Bench.Set("hdmioutputCecCustomCommandApply", ".1", "1").IsSuccess());
    EXPECT_EQ((Frames{{0x4F, 0x82, 0x10, 0x00}, {0x40, 0x36}, {0x40, 0x36}}), rig.Sent());
}

TEST(HdmiOutputCecTest, CustomRowsAreRecordedTriggeredUpdatedAndForgotten)
{
    HdmiOutputCecRig rig;
    TestSupport::LogCapture log("sw.HdmiOutput.1");
    // Row status 4 with no command fails the transaction, and nothing of the row is kept.
    EXPECT_FALSE(rig.Txn({CSF::COp("hdmiceccustomercmdRowStatus", ".1.7", "4")}).IsSuccess())
        << "a row without a command is not recorded";
    EXPECT_EQ("", rig.m_Bench.Get("hdmiceccustomercmdRowStatus", ".1.7"));
    // Triggering an instance that was never recorded sends nothing and logs the not-found line.
    ASSERT_TRUE(rig.m_Bench.Set("hdmioutputCecControlCmd", ".1", ".1.7").IsSuccess());
    EXPECT_EQ(1u, log.Count("Not found in the cmd map."));

    ASSERT_TRUE(rig.Txn({CSF::COp("hdmiceccustomercmdRowStatus", ".1.5", "4"),
                         CSF::COp("hdmiceccustomercmdRawCmd", ".1.5", "40:04")})
                    .IsSuccess());
    ASSERT_TRUE(rig.m_Bench.Set("hdmioutputCecControlCmd", ".1", ".1.5").IsSuccess());
    // Each trigger of a recorded row sends its frame again; nothing is deduplicated.
    ASSERT_TRUE(rig.m_Bench.Set("hdmioutputCecControlCmd", ".1", ".1.5").IsSuccess());
    EXPECT_EQ((Frames{{0x40, 0x04}, {0x40, 0x04}}), rig.Sent());

    // Changing the command of an existing row is picked up by the next trigger.
    ASSERT_TRUE(rig.m_Bench.Set("hdmiceccustomercmdRawCmd", ".1.5", "40:36").IsSuccess());
    ASSERT_TRUE(rig.m_Bench.Set("hdmioutputCecControlCmd", ".1", ".1.5").IsSuccess());
    EXPECT_EQ((Frame{0x40, 0x36}), rig.Sent().back());

    // Row status 6 removes the row, so the trigger after it finds nothing and the frame count
    // stays at 3.
    ASSERT_TRUE(rig.Txn({CSF::COp("hdmiceccustomercmdRowStatus", ".1.5", "6")}).IsSuccess());
    ASSERT_TRUE(rig.m_Bench.Set("hdmioutputCecControlCmd", ".1", ".1.5").IsSuccess());
    EXPECT_EQ(2u, log.Count("Not found in the cmd map."));
    EXPECT_EQ(3u, rig.Sent().size());
}

TEST(HdmiOutputCecTest, RowsKeptByTheParameterServerAreKnownAtConstruction)
{
    TestSupport::BasebandBench bench(UNIT_MODE_TRANSMITTER);
    CSF::CParam row;
    row["hdmiceccustomercmdRawCmd"] = CSF::CParam("40:44:65");
    // The row is in the engine before the output exists, under parent .1 and instance .1.3, with
    // only its command set.
    ASSERT_TRUE(bench.Engine().InsertRow(HdmiOutput::CEC_LIST, CSF::COid(".1"), CSF::COid(".1.3"), row).IsSuccess());
    HdmiOutput output(bench.Server(), CSF::COid(".1"), bench.Schedule(), bench.Mipi(), bench.Lt9611uxc(),
                      bench.Lt86121ex());
    // The trigger works only if construction loaded the rows already in the engine.
    ASSERT_TRUE(bench.Set("hdmioutputCecControlCmd", ".1", ".1.3").IsSuccess());
    EXPECT_EQ((Frames{{0x40, 0x44, 0x65}}), bench.OutputChip().CecFrames());
}

// A row created to wait (row status 5) is recorded with its command like one created to go (4),
// and is triggered later by its instance.
TEST(HdmiOutputCecTest, ARowCreatedToWaitIsRecordedAndTriggeredLater)
{
    HdmiOutputCecRig rig;
    // Status 5 and the command are given together in one transaction, as with status 4.
    ASSERT_TRUE(rig.Txn({CSF::COp("hdmiceccustomercmdRowStatus", ".1.9", "5"),
                         CSF::COp("hdmiceccustomercmdRawCmd", ".1.9", "40:44:41")})
                    .IsSuccess());
    EXPECT_EQ("40:44:41", rig.m_Bench.Get("hdmiceccustomercmdRawCmd", ".1.9"));
    // Creating a row only records it; frames go out only when hdmioutputCecControlCmd names the
    // row.
    EXPECT_TRUE(rig.Sent().empty()) << "creating the row sends nothing";
    ASSERT_TRUE(rig.m_Bench.Set("hdmioutputCecControlCmd", ".1", ".1.9").IsSuccess());
    EXPECT_EQ((Frames{{0x40, 0x44, 0x41}}), rig.Sent());
}

} // namespace

} // namespace HdmiOutputCecTestFile
