// The parameter-change dispatch on a started transmitter and receiver: every name reaches its
// own handler (seen in the node library's journal, the re-registration schedule or the
// parameters it writes), the tag step follows, and the edges of stopping, starting, renaming
// and the group hint.
#include "nmos/NmosSubsystemController.h"

#include "csf/CServerDataEngine.h"
#include "support/NmosControllerAccess.h"
#include "support/NmosControllerFixture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace NmosDispatchTestFile {

namespace {

using Calls = std::vector<std::string>;
using Event_t = NmosSubsystemController::NmosEvent_t;

const char* const OUTPUT_ROWS[] = {".1.1.1.1", ".1.1.2.1", ".1.1.3.1", ".2.1.1.1", ".2.1.2.1", ".2.1.3.1"};
const char* const INPUT_ROWS[] = {".1.1.1.1", ".1.1.2.1", ".1.1.3.1"};

class NmosDispatchTest : public TestSupport::NmosControllerFixture {
protected:
    // "2" a transmitter with two video senders (.1.1.1.1, .2.1.1.1) and HDMI input .1; "1" a
    // receiver with HDMI output .1. Started with the event thread running.
    void Start(const char* mode)
    {
        if (std::string(mode) == "2") {
            (void)Engine().CreateGroup("VideoEncode", ".1", nullptr);
            (void)Engine().CreateGroup("VideoEncode", ".2", nullptr);
            for (const char* inst : OUTPUT_ROWS) {
                Insert("IpmxOutput", CSF::COid(CSF::COid(inst).GetDigitL(0)).OidStr(), inst, "ipmxoutput");
            }
            Insert("HdmiInput", ".0", ".1", "hdmiinput");
        } else {
            for (const char* inst : INPUT_ROWS) {
                Insert("IpmxInput", ".0", inst, "ipmxinput");
            }
            Insert("HdmiOutput", ".0", ".1", "hdmioutput");
        }
        StartNode(mode);
    }
    void Mark()
    {
        NmosControllerFixture::Mark();
        m_WasStarted = m_Access->NmosStarted();
    }
    // The library calls since the mark as "operation action id flags".
    Calls Journal()
    {
        return JournalSince(
            [](const auto& e) { return e.operation + " " + e.action + " " + e.id + " " + std::to_string(e.flags); });
    }
    bool Called(const std::string& prefix)
    {
        const Calls calls = Journal();
        return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    }
    // A queued re-registration counts the node as stopped until it runs.
    bool ReRegisterQueued() { return m_WasStarted && !m_Access->NmosStarted(); }
    std::vector<std::string> Rows(const std::string& list)
    {
        const CSF::CParam groups = Engine().GetGroups("csf.server", CSF::CParam(list), ".0", false).Val();
        std::vector<std::string> rows;
        if (groups.KeyExists(list)) {
            for (size_t i = 0; i < groups[list].Length(); ++i) {
                rows.push_back(groups[list].GetKey(i));
            }
        }
        return rows;
    }
    void RunRoutes(const std::string& mode);
    void AddPeerRow(const std::string& inst)
    {
        CSF::CParam row = CSF::CParam::MakeObject();
        row["nmosdeviceIp"] = CSF::CParam("10.0.0.9");
        ASSERT_TRUE(Engine().InsertRow("NmosDevice", ".0", inst, row).Ok());
    }

    bool m_WasStarted = false;
};

// What shows that a handler ran: a library call with this prefix, a re-registration queued on
// the schedule, or a parameter the handler writes.
struct Route_t {
    const char* mode;
    const char* name;
    const char* inst;
    const char* value;
    const char* call;    // journal prefix; "" for none
    bool reRegister;     // a re-registration queued
    const char* setting; // parameter at ".0" expected empty after a link handler; "" for none
};

const Route_t ROUTES[] = {
    {"2", "networksettingsHostnameNew", ".0", "unit-h", "UpdateDevice remove", false, ""},
    {"2", "ipmxoutputDestinationIpAddress", ".1.1.1.1", "239.1.1.9", "UpdateVideoSender update", false, ""},
    {"2", "ipmxoutputDestinationPort", ".1.1.1.1", "5010", "UpdateVideoSender update", false, ""},
    {"2", "ipmxoutputConnector", ".1.1.1.1", "1", "UpdateVideoSender update", false, ""},
    {"2", "ipmxoutputState", ".1.1.1.1", "2", "UpdateVideoSender update", false, ""},
    {"1", "ipmxinputIpAddress", ".1.1.1.1", "239.1.1.7", "UpdateVideoReceiver update", false, ""},
    {"1", "ipmxinputPort", ".1.1.1.1", "5012", "UpdateVideoReceiver update", false, ""},
    {"1", "ipmxinputConnector", ".1.1.1.1", "1", "UpdateVideoReceiver update", false, ""},
    {"1", "ipmxinputState", ".1.1.1.1", "2", "UpdateVideoReceiver update", false, ""},
    {"2", "nmosStartup", ".0", "2", "StopNmos", false, ""},
    {"2", "nmosStartup", ".0", "1", "StartNmos", false, ""},
    {"1", "usbipserverEnable", ".1", "2", "", false, "nmosUsbConnectId"},
    {"1", "usbipserverServerIpAddress", ".1", "10.0.0.8", "", false, "nmosUsbConnectId"},
    {"1", "serialConnectState", ".1", "2", "", false, "nmosSerialConnectId"},
    {"1", "serialConnectIpAddress", ".1", "10.0.0.8", "", false, "nmosSerialConnectId"},
    {"2", "ptpState", ".1", "1", "SetPtpStatus locked", false, ""},
    {"2", "hdmiinputHotPlugStatus", ".1", "1", "UpdateIs11Input update HDMI_Input.1", false, ""},
    {"2", "hdmiinputConnectionStatus", ".1", "1", "UpdateIs11Input update HDMI_Input.1", false, ""},
    {"1", "hdmioutputHotPlugStatus", ".1", "1", "UpdateIs11Output update HDMI_Output.1", false, ""},
    {"1", "hdmioutputConnectionStatus", ".1", "1", "UpdateIs11Output update HDMI_Output.1", false, ""},
    {"2", "ipmxoutputConnectionStatus", ".1.1.1.1", "2", "SetSenderIpmxConnectionStatus", false, ""},
    {"2", "edidLastAppliedEdid", ".1", "", "UpdateIs11Input update HDMI_Input.1", false, ""},
    {"2", "st2110outputaudioPacketInterval", ".1", "1", "UpdateAudioSender update", false, ""},
    {"2", "inputselectionAudioSampleRate", ".1", "48000", "UpdateAudioSender update", false, ""},
    {"2", "inputselectionAudioChannelNumberLayout", ".1", "2", "UpdateAudioSender update", false, ""},
    {"2", "st2110outputaudioMeasuredSampleRate", ".1", "48000", "UpdateAudioSender update", false, ""},
    {"2", "videoencodeOutputChromaFormat", ".1", "1", "UpdateVideoSender update", false, ""},
    {"2", "videoencodeOutputFormat", ".1", "3", "UpdateVideoSender update", false, ""},
    {"2", "videoencodeOutputTimingStandard", ".1", "2", "UpdateVideoSender update", false, ""},
    {"2", "videoencodeOutputColorDepth", ".1", "1", "UpdateVideoSender update", false, ""},
    {"2", "videoencodeOutBitrateStatus", ".1", "9000", "UpdateVideoSender update", false, ""},
    {"2", "videoencodeOutputProfile", ".1", "2", "UpdateVideoSender update", false, ""},
    {"2", "videoencodeOutputLevel", ".1", "2", "UpdateVideoSender update", false, ""},
    {"2", "videoencodeOutputSublevel", ".1", "2", "UpdateVideoSender update", false, ""},
    {"2", "videoencodeOutputMeasuredClock", ".1", "60", "UpdateVideoSender update", false, ""},
    {"2", "hdmiinputVideoColorimetry", ".1", "2", "UpdateVideoSender update", false, ""},
    {"2", "hdrStatus", ".1", "1", "UpdateVideoSender update", false, ""},
    {"2", "nmosGroupName", ".0", "G", "UpdateVideoSender update", false, ""},
    // Outside the table: nothing but the tag step.
    {"2", "nmosSomethingElse", ".0", "1", "", false, ""},
    // Last: a re-registration counts the node as stopped until it ran.
    {"2", "networksettingsPrimaryNameserver", ".0", "10.0.0.53", "", true, ""},
};

// Each row of the side's table in turn on one started node (the stop row is followed by the
// start row, so the node runs again for the rows after them).
void NmosDispatchTest::RunRoutes(const std::string& mode)
{
    Start(mode.c_str());
    for (const Route_t& r : ROUTES) {
        if (r.mode != mode) {
            continue;
        }
        if (*r.setting != '\0') {
            // The link is off: its handler empties the published id.
            Status(r.setting, ".0", "before");
            Status(std::string(r.name).rfind("usbip", 0) == 0 ? "usbipserverEnable" : "serialConnectState", ".1", "2");
            Status(r.name, r.inst, r.value);
        }
        Mark();
        Change(r.name, r.inst, r.value);
        const Calls calls = Journal();
        if (*r.call != '\0') {
            EXPECT_TRUE(Called(r.call)) << r.name << " made: " << ::testing::PrintToString(calls);
        } else if (*r.setting == '\0' && !r.reRegister) {
            EXPECT_EQ(calls, Calls{}) << r.name;
        }
        EXPECT_EQ(ReRegisterQueued(), r.reRegister) << r.name;
        if (*r.setting != '\0') {
            EXPECT_EQ(Engine().GetVar("csf.server", r.setting, ".0", true).Val().ToString(""), "") << r.name;
        }
    }
}

TEST_F(NmosDispatchTest, TransmitterNamesReachTheirHandlers)
{
    RunRoutes("2");
}

TEST_F(NmosDispatchTest, ReceiverNamesReachTheirHandlers)
{
    RunRoutes("1");
}

// The stream-tag parameters are kept under the name followed by the instance: the handler runs
// and then the tag step finds the tag under the longer key and pushes the record's tags.
TEST_F(NmosDispatchTest, TagStepFallsBackToTheNameWithItsInstance)
{
    Start("2");
    const auto& tags = m_Access->TagVars();
    ASSERT_EQ(tags.count("ipmxoutputDestinationPort"), 0u);
    ASSERT_GT(tags.count("ipmxoutputDestinationPort.1.1.1.1"), 0u);
    Mark();
    Change("ipmxoutputDestinationPort", ".1.1.1.1", "5020");
    const Calls calls = Journal();
    ASSERT_GE(calls.size(), 2u);
    // The handler's push first, then the tag step's tags-only push.
    EXPECT_EQ(calls.front().rfind("UpdateVideoSender update", 0), 0u) << ::testing::PrintToString(calls);
    EXPECT_EQ(calls.back().rfind("UpdateVideoSender update", 0), 0u);
    EXPECT_EQ(calls.back().back(), '1') << "a tags-only push";
}

TEST_F(NmosDispatchTest, GroupHintGoesToEveryRecordByGroupAndIsPushedWhileStopped)
{
    Start("2");
    Change("nmosStartup", ".0", "2");
    Mark();
    Change("nmosGroupName", ".0", "Studio A");
    const auto& senders = m_Access->VideoSenders();
    // Records are kept under the group and the media type.
    ASSERT_EQ(senders.count(".1.1"), 1u);
    ASSERT_EQ(senders.count(".2.1"), 1u);
    EXPECT_EQ(senders.at(".1.1").tags.at(NmosSubsystemController::GROUP_HINT_TAG),
              std::vector<std::string>{"Studio A 1:Video"});
    EXPECT_EQ(senders.at(".2.1").tags.at(NmosSubsystemController::GROUP_HINT_TAG),
              std::vector<std::string>{"Studio A 2:Video"});
    for (const auto& [key, sender] : m_Access->AudioSenders()) {
        EXPECT_EQ(sender.tags.at(NmosSubsystemController::GROUP_HINT_TAG).size(), 1u);
        EXPECT_EQ(sender.tags.at(NmosSubsystemController::GROUP_HINT_TAG)[0].substr(0, 9), "Studio A ");
    }
    // Pushed as a tag change although the stopped node holds no records (it refuses them).
    EXPECT_TRUE(Called("UpdateVideoSender update " + senders.at(".2.1").id + " 5"))
        << ::testing::PrintToString(Journal());
}

// Stopping removes the peers and their streams but keeps the unit's own row, which only a
// re-registration would write again; starting adds the records it had.
TEST_F(NmosDispatchTest, StopThenStartKeepsTheUnitsOwnRowAndDropsThePeers)
{
    Start("2");
    AddPeerRow(".3");
    ASSERT_EQ(Rows("NmosDevice"), (std::vector<std::string>{".0", ".3"}));
    Mark();
    Change("nmosStartup", ".0", "2");
    EXPECT_FALSE(m_Access->Configurator().IsStarted());
    EXPECT_TRUE(Called("UpdateDevice remove"));
    EXPECT_EQ(Rows("NmosDevice"), std::vector<std::string>{".0"});
    EXPECT_TRUE(Rows("NmosDeviceStream").empty());
    Mark();
    Change("nmosStartup", ".0", "1");
    EXPECT_TRUE(m_Access->Configurator().IsStarted());
    EXPECT_TRUE(Called("UpdateDevice add"));
    EXPECT_TRUE(Called("UpdateVideoSender add"));
    EXPECT_EQ(Rows("NmosDevice"), std::vector<std::string>{".0"});
    EXPECT_TRUE(m_Access->NmosStarted());
}

TEST_F(NmosDispatchTest, StartupValuesReadAsNumbers)
{
    Start("2");
    Change("nmosStartup", ".0", "2");
    ASSERT_FALSE(m_Access->Configurator().IsStarted());
    for (const char* ignored : {"false", "", "x", "3"}) {
        Mark();
        Change("nmosStartup", ".0", ignored);
        EXPECT_EQ(Journal(), Calls{}) << '"' << ignored << '"';
    }
    Change("nmosStartup", ".0", "true");
    EXPECT_TRUE(m_Access->Configurator().IsStarted());
}

TEST_F(NmosDispatchTest, HostNameRenamesAtOnceAndReRegistersOnceWhenApplied)
{
    Start("2");
    Mark();
    Change("networksettingsHostnameNew", ".0", "");
    Change("networksettingsApplyNew", ".0", "0");
    EXPECT_EQ(Journal(), Calls{});
    EXPECT_FALSE(ReRegisterQueued());

    Change("networksettingsHostnameNew", ".0", "unit-7");
    const Calls calls = Journal();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].rfind("UpdateDevice remove", 0), 0u);
    EXPECT_EQ(calls[1], "UpdateDevice add unit-7 0");
    for (const auto& [key, sender] : m_Access->VideoSenders()) {
        EXPECT_EQ(sender.deviceName, "unit-7");
    }
    EXPECT_TRUE(m_Access->HostnameChanged());
    EXPECT_EQ(m_Access->GeneralConfig().name, "unit-7");
    Change("networksettingsApplyNew", ".0", "1");
    EXPECT_FALSE(ReRegisterQueued());
    Change("networksettingsApplyNew", ".0", "0");
    EXPECT_TRUE(ReRegisterQueued());
    EXPECT_FALSE(m_Access->HostnameChanged());
    Mark();
    Change("networksettingsApplyNew", ".0", "0");
    EXPECT_FALSE(ReRegisterQueued());
}

TEST_F(NmosDispatchTest, NameServersReRegisterOnlyWhileTheNodeIsWanted)
{
    Start("2");
    Status("nmosStartup", ".0", "0");
    Mark();
    Change("networksettingsPrimaryNameserver", ".0", "10.0.0.53");
    Change("networksettingsSecondaryNameserver", ".0", "10.0.0.54");
    EXPECT_FALSE(ReRegisterQueued());
    Status("nmosStartup", ".0", "1");
    Change("networksettingsSecondaryNameserver", ".0", "10.0.0.55");
    EXPECT_TRUE(ReRegisterQueued());
}

TEST_F(NmosDispatchTest, IpmxConnectionStatusGoesToTheSenderOfGroupAndStream)
{
    Start("2");
    Mark();
    Change("ipmxoutputConnectionStatus", ".2.1.3.1", "2");
    const auto& anc = m_Access->AncSenders();
    ASSERT_EQ(anc.count(".2.3"), 1u);
    EXPECT_TRUE(Called("SetSenderIpmxConnectionStatus  " + anc.at(".2.3").id + " 0"))
        << ::testing::PrintToString(Journal());
}

TEST_F(NmosDispatchTest, TagsStayWhileTagUpdatesAreOffButTheHandlerRuns)
{
    Start("2");
    Change("nmosTagUpdateEnable", ".0", "0");
    EXPECT_FALSE(m_Access->TagUpdateEnabled());
    Mark();
    Change("ipmxoutputDestinationPort", ".1.1.1.1", "5030");
    const Calls calls = Journal();
    ASSERT_EQ(calls.size(), 1u) << ::testing::PrintToString(calls);
    EXPECT_EQ(calls[0].rfind("UpdateVideoSender update", 0), 0u);
    Change("nmosTagUpdateEnable", ".0", "1");
    EXPECT_TRUE(m_Access->TagUpdateEnabled());
}

} // namespace

} // namespace NmosDispatchTestFile
