// Registration and live updates: the walks' order in the node library's journal, the leg,
// enable and format handlers on a built transmitter and receiver, publications held back while
// the node is neither started nor wanted, the IPMX connection status, and in one process the
// started controller serving its device and senders (schema-valid) and following a client write.
#include "nmos/NmosSubsystemController.h"

#include "support/NmosControllerAccess.h"
#include "support/NmosControllerFixture.h"
#include "support/NmosHttpClient.h"
#include "support/NmosSchema.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace NmosLiveUpdateTestFile {

namespace {

using Calls = std::vector<std::string>;

// Twelve IpmxOutput instances under the first digits .1 and .2, matching the two VideoEncode
// groups MakeTransmitter creates.
const char* const OUTPUT_ROWS[] = {".1.1.1.1", ".1.1.2.1", ".1.1.3.1", ".1.2.1.1", ".1.2.2.1", ".1.2.3.1",
                                   ".2.1.1.1", ".2.1.2.1", ".2.1.3.1", ".2.2.1.1", ".2.2.2.1", ".2.2.3.1"};
// Four IpmxInput instances: three under .1.1 and one under .2.1.
const char* const INPUT_ROWS[] = {".1.1.1.1", ".1.1.2.1", ".1.1.3.1", ".2.1.1.1"};

// Each test builds one unit with MakeTransmitter or MakeReceiver, then calls DeviceConfig before
// driving the handlers. CallsSinceMark then reads the journal from the most recent Mark.
class NmosLiveFixture : public TestSupport::NmosControllerFixture {
protected:
    // A transmitter with two IpmxOutput sets, both encoders and one HDMI input; a receiver
    // with four IpmxInput rows and one HDMI output.
    void MakeTransmitter()
    {
        (void)Engine().CreateGroup("VideoEncode", ".1", nullptr);
        (void)Engine().CreateGroup("VideoEncode", ".2", nullptr);
        for (const char* inst : OUTPUT_ROWS) {
            // The parent OID is made from GetDigitL(0) of the row's own instance, so each row is
            // inserted under the group its instance belongs to.
            Insert("IpmxOutput", CSF::COid(CSF::COid(inst).GetDigitL(0)).OidStr(), inst, "ipmxoutput");
        }
        Insert("HdmiInput", ".0", ".1", "hdmiinput");
        CSF::CParam adapter = CSF::CParam::MakeObject();
        adapter["networkadapterName"] = CSF::CParam("eth0");
        adapter["networkadapterIpAddress"] = CSF::CParam("127.0.0.1");
        // A failing ASSERT_TRUE inside this void helper returns only from the helper, so the
        // calling test keeps running on a unit without its adapter.
        ASSERT_TRUE(Engine().InsertRow("NetworkAdapter", ".0", ".1", adapter).Ok());
        Make("2");
    }
    void MakeReceiver()
    {
        for (const char* inst : INPUT_ROWS) {
            Insert("IpmxInput", ".0", inst, "ipmxinput");
        }
        Insert("HdmiOutput", ".0", ".1", "hdmioutput");
        Make("1");
    }
    // The library calls made from now on, as "operation action id".
    Calls CallsSinceMark()
    {
        // The action is left out when it is empty, so "SetSenderIpmxConnectionStatus Anc_sender.2"
        // has two words while "UpdateVideoSender add Video_sender.1" has three.
        return JournalSince(
            [](const auto& e) { return e.operation + (e.action.empty() ? "" : " " + e.action) + " " + e.id; });
    }
    // at() throws std::out_of_range for a key with no record, so a wrong key fails the test with
    // an exception.
    const Nmos::VideoSender_t& Video(const std::string& key) { return m_Access->VideoSenders().at(key); }
};

class NmosResourceWalkTest : public NmosLiveFixture {};
class NmosLiveUpdateTest : public NmosLiveFixture {};

// Registration goes device first, then the video, audio and anc senders in instance order, then
// the IS-11 input. Removal drops the senders in the same order, removes the device last, and makes
// no call for the IS-11 input.
TEST_F(NmosResourceWalkTest, TransmitterRegistersDeviceSendersAndInputsInOrderAndRemovesAllButIs11)
{
    MakeTransmitter();
    m_Access->DeviceConfig();
    // The mark comes after DeviceConfig, so only the calls AddDevice makes are compared.
    Mark();
    m_Access->AddDevice();
    EXPECT_EQ(CallsSinceMark(), (Calls{"UpdateDevice add R-KTX-4", "UpdateVideoSender add Video_sender.1",
                                       "UpdateVideoSender add Video_sender.2", "UpdateAudioSender add Audio_sender.1",
                                       "UpdateAudioSender add Audio_sender.2", "UpdateAncSender add Anc_sender.1",
                                       "UpdateAncSender add Anc_sender.2", "UpdateIs11Input add HDMI_Input.1"}));
    Mark();
    m_Access->RemoveDevice();
    EXPECT_EQ(CallsSinceMark(),
              (Calls{"UpdateVideoSender remove Video_sender.1", "UpdateVideoSender remove Video_sender.2",
                     "UpdateAudioSender remove Audio_sender.1", "UpdateAudioSender remove Audio_sender.2",
                     "UpdateAncSender remove Anc_sender.1", "UpdateAncSender remove Anc_sender.2",
                     "UpdateDevice remove R-KTX-4"}));
}

TEST_F(NmosResourceWalkTest, ReceiverWithoutSendersRegistersDeviceReceiversAndOutputs)
{
    MakeReceiver();
    m_Access->DeviceConfig();
    // A receiver builds no video sender records at all.
    EXPECT_TRUE(m_Access->VideoSenders().empty());
    Mark();
    m_Access->AddDevice();
    EXPECT_EQ(CallsSinceMark(),
              (Calls{"UpdateDevice add R-KTX-4", "UpdateVideoReceiver add Video_receiver.1",
                     "UpdateVideoReceiver add Video_receiver.2", "UpdateAudioReceiver add Audio_receiver.1",
                     "UpdateAncReceiver add Anc_receiver.1", "UpdateIs11Output add HDMI_Output.1"}));
}

TEST_F(NmosLiveUpdateTest, LegAndEnableChangesUpdateTheRecordAndPublishIt)
{
    struct Case_t {
        const char* name;
        const char* inst;
        const char* value;
        // The field lambda renders the value under test as text, so every case compares strings.
        const char* record; // "" when no publication
        std::function<std::string(const Nmos::VideoSender_t&)> field;
        const char* expected;
    };
    const auto port = [](const Nmos::VideoSender_t& s) { return std::to_string(s.primary.port); };
    const Case_t cases[] = {
        {"ipmxoutputDestinationPort", ".1.1.1.1", "5006", "Video_sender.1", port, "5006"},
        {"ipmxoutputDestinationPort", ".1.1.1.1", "TrUe", "Video_sender.1", port, "1"},
        {"ipmxoutputDestinationPort", ".1.1.1.1", "7x", "Video_sender.1", port, "7"},
        {"ipmxoutputDestinationPort", ".1.1.1.1", "", "Video_sender.1", port, "7"},
        {"ipmxoutputDestinationIpAddress", ".1.1.1.1", "239.5.5.5", "Video_sender.1",
         [](const Nmos::VideoSender_t& s) { return s.primary.address.ToString(); }, "239.5.5.5"},
        {"ipmxoutputDestinationIpAddress", ".1.1.1.1", "255.255.255.254", "",
         [](const Nmos::VideoSender_t& s) { return s.primary.address.ToString(); }, "239.5.5.5"},
        {"ipmxoutputConnector", ".1.2.1.1", "3", "Video_sender.1",
         [](const Nmos::VideoSender_t& s) { return s.secondaryInterface + "/" + s.primaryInterface; }, "eth2/eth0"},
        {"ipmxoutputState", ".1.2.1.1", "2", "Video_sender.1",
         [](const Nmos::VideoSender_t& s) {
             // std::to_string on a bool promotes it to int, so "10" reads as primary enabled and
             // secondary disabled.
             return std::to_string(s.primary.enabled) + std::to_string(s.secondary.enabled);
         },
         "10"},
        {"ipmxoutputState", ".1.3.1.1", "2", "Video_sender.1",
         [](const Nmos::VideoSender_t& s) {
             return std::to_string(s.primary.enabled) + std::to_string(s.secondary.enabled);
         },
         "10"},
        {"ipmxoutputDestinationPort", ".1.1.4.1", "9", "", port, "7"},
        {"videoencodeOutBitrateStatus", ".1", "1001", "Video_sender.1",
         [](const Nmos::VideoSender_t& s) { return std::to_string(s.bitrate); }, "2"},
        {"videoencodeOutputChromaFormat", ".1", "3", "Video_sender.1",
         [](const Nmos::VideoSender_t& s) { return std::to_string(s.sampling); }, "1"},
        {"videoencodeOutputProfile", ".1", "main", "Video_sender.1",
         [](const Nmos::VideoSender_t& s) { return s.profile; }, "main"},
    };
    MakeTransmitter();
    m_Access->DeviceConfig();
    for (const Case_t& c : cases) {
        Mark();
        m_Access->HandleVarsEvent(c.name, c.inst, c.value);
        // Testing the first character turns an empty record into an empty list of expected calls.
        const Calls expected = *c.record ? Calls{std::string("UpdateVideoSender update ") + c.record} : Calls{};
        EXPECT_EQ(CallsSinceMark(), expected) << c.name << "=" << c.value << " at " << c.inst;
        EXPECT_EQ(c.field(Video(".1.1")), c.expected) << c.name << "=" << c.value << " at " << c.inst;
    }
}

TEST_F(NmosLiveUpdateTest, UnitWideFormatChangesReachEachSenderInOrder)
{
    MakeTransmitter();
    m_Access->DeviceConfig();
    Mark();
    // One unit-wide value on .0 publishes every video sender, in instance order.
    m_Access->HandleVarsEvent("hdrStatus", ".0", "1");
    EXPECT_EQ(CallsSinceMark(),
              (Calls{"UpdateVideoSender update Video_sender.1", "UpdateVideoSender update Video_sender.2"}));
    // Both senders' hdr fields are checked in one sum, which is expected to be 2.
    EXPECT_EQ(Video(".1.1").hdr + Video(".2.1").hdr, 2u);

    Mark();
    m_Access->HandleVarsEvent("inputselectionAudioChannelNumberLayout", ".0", "0");
    EXPECT_EQ(CallsSinceMark(),
              (Calls{"UpdateAudioSender update Audio_sender.1", "UpdateAudioSender update Audio_sender.2"}));
    // Only the second audio sender's channel count is checked, and it is expected to read 1 after
    // layout 0.
    EXPECT_EQ(m_Access->AudioSenders().at(".2.2").channelCount, 1);

    Mark();
    // The value is written to the store first and then delivered as an event, so both carry 42
    // when the handler runs.
    Status("videoencodeOutputFormat", ".2", "42");
    m_Access->HandleVarsEvent("videoencodeOutputFormat", ".2", "42");
    EXPECT_EQ(CallsSinceMark(), (Calls{"UpdateVideoSender update Video_sender.2"}));
    // Width and height are packed into one number: 1920 * 10000 + 1080 = 19201080.
    EXPECT_EQ(Video(".2.1").width * 10000 + Video(".2.1").height, 19201080u);
    EXPECT_EQ(Video(".2.1").horizontalTotal, 2200u);
}

TEST_F(NmosLiveUpdateTest, PublicationsWaitWhileTheNodeIsNeitherStartedNorWanted)
{
    MakeTransmitter();
    m_Access->DeviceConfig();
    // With nmosStartup at 2, the event below must change the record but publish nothing.
    Status("nmosStartup", ".0", "2");
    Mark();
    m_Access->HandleVarsEvent("ipmxoutputDestinationPort", ".2.1.2.1", "6000");
    EXPECT_EQ(CallsSinceMark(), Calls{});
    // Port row .2.1.2.1 lands on the audio sender keyed .2.2.
    EXPECT_EQ(m_Access->AudioSenders().at(".2.2").primary.port, 6000);
    // The next registration publishes the record as it stands.
    m_Access->AddDevice();
    EXPECT_EQ(m_Access->AudioSenders().at(".2.2").primary.port, 6000);
}

TEST_F(NmosLiveUpdateTest, ReceiverLegsFollowTheirParameters)
{
    MakeReceiver();
    m_Access->DeviceConfig();
    Mark();
    m_Access->HandleVarsEvent("ipmxinputIpAddress", ".1.1.1.1", "239.192.1.1");
    // The second address is refused, so this event makes no call, and the first address is the one
    // checked below.
    m_Access->HandleVarsEvent("ipmxinputIpAddress", ".1.1.1.1", "255.255.255.254");
    // A connector change on .1.1.2.1 publishes the audio receiver, and a state change on .1.2.1.1
    // publishes the video receiver.
    m_Access->HandleVarsEvent("ipmxinputConnector", ".1.1.2.1", "2");
    m_Access->HandleVarsEvent("ipmxinputState", ".1.2.1.1", "1");
    EXPECT_EQ(CallsSinceMark(),
              (Calls{"UpdateVideoReceiver update Video_receiver.1", "UpdateAudioReceiver update Audio_receiver.1",
                     "UpdateVideoReceiver update Video_receiver.1"}));
    EXPECT_EQ(m_Access->VideoReceivers().at(".1.1").primary.address.ToString(), "239.192.1.1");
    EXPECT_EQ(m_Access->AudioReceivers().at(".1.2").primaryInterface, "eth1");
}

TEST_F(NmosLiveUpdateTest, ConnectionStatusGoesToTheSenderOfTheRowAndUnknownRecordsMakeNoCall)
{
    MakeTransmitter();
    m_Access->DeviceConfig();
    Mark();
    m_Access->HandleVarsEvent("ipmxoutputConnectionStatus", ".2.1.3.1", "true");
    // Instance .3.1 has no sender record, so this direct call adds nothing to the journal.
    m_Access->UpdateSenderIpmxConnectionStatus(".3.1", "1");
    EXPECT_EQ(CallsSinceMark(), (Calls{"SetSenderIpmxConnectionStatus Anc_sender.2"}));
}

TEST_F(NmosLiveUpdateTest, SchemaStartedTransmitterServesItsDeviceAndSendersAndFollowsAClientWrite)
{
    std::string why;
    // Skips with the reason the schema checker gives when it cannot run.
    if (!TestSupport::NmosSchema::Available(&why)) {
        GTEST_SKIP() << why;
    }
    MakeTransmitter();
    // A free port is chosen before Start, and the base URL reads it back with GetPort.
    m_Access->UseFreePort();
    m_Controller->Start();
    ASSERT_TRUE(m_Access->NmosStarted());
    const std::string base =
        "http://127.0.0.1:" + std::to_string(m_Access->Configurator().GetPort()) + "/x-nmos/node/v1.3/";
    TestSupport::NmosHttpClient client;
    std::vector<std::pair<std::string, std::string>> checks;
    // Each tuple holds the resource path, its schema and the expected count. Six senders match the
    // two sets of video, audio and anc senders seen in the walk test.
    const std::tuple<const char*, const char*, size_t> kinds[] = {{"devices", "is-04/device.json", 1},
                                                                  {"senders", "is-04/sender.json", 6},
                                                                  {"flows", "is-04/flow.json", 6},
                                                                  {"sources", "is-04/source.json", 6}};
    for (const auto& [kind, schema, count] : kinds) {
        const auto list = nlohmann::json::parse(client.Get(base + kind + "/").body);
        ASSERT_EQ(list.size(), count) << kind;
        for (const auto& document : list) {
            checks.emplace_back(schema, document.dump());
        }
    }
    // An empty string means every collected document passed its schema.
    EXPECT_EQ(TestSupport::NmosSchema::CheckAll(checks), "");
    const auto device = nlohmann::json::parse(client.Get(base + "devices/").body)[0];
    EXPECT_EQ(device["tags"]["deviceType"], nlohmann::json::array({"TX"}));
    EXPECT_EQ(device["tags"]["deviceNetworkCount"], nlohmann::json::array({"1"}));

    Mark();
    // The write goes through the parameter server rather than HandleVarsEvent, so it reaches the
    // controller's thread later, and the test polls with WaitFor.
    ASSERT_TRUE(m_Rig.Csf().Set("ipmxoutputDestinationPort", ".1.1.1.1", "5006").Ok());
    // The live update, then the push of the port's stream tag (tags only).
    const std::string expected = "UpdateVideoSender update Video_sender.1";
    ASSERT_TRUE(TestSupport::WaitFor([&] {
        const Calls calls = CallsSinceMark();
        // Two matching calls are needed: the live update and then the tags-only push.
        return std::count(calls.begin(), calls.end(), expected) >= 2;
    }));
    std::vector<uint32_t> flags;
    const auto journal = m_Access->Configurator().GetJournal();
    // m_Mark is the journal index the fixture's Mark saved.
    for (size_t i = m_Mark; i < journal.size(); ++i) {
        if (journal[i].operation == "UpdateVideoSender" && journal[i].id == "Video_sender.1") {
            flags.push_back(journal[i].flags);
        }
    }
    // The first call carries no flags (a full update), and the second carries only FLAG_TAGS_ONLY.
    EXPECT_EQ(flags, (std::vector<uint32_t>{0, Nmos::NmosJournal::FLAG_TAGS_ONLY}));
    // The controller is destroyed first, and the stored port is expected to still read 5006.
    m_Controller.reset();
    EXPECT_EQ(m_Rig.Csf().Get("ipmxoutputDestinationPort", ".1.1.1.1"), "5006");
}

TEST_F(NmosLiveUpdateTest, ReceiverStateOfEachLegReachesThatLegsEnableFlag)
{
    MakeReceiver();
    m_Access->DeviceConfig();
    struct Case_t {
        const char* inst;
        const char* value;
        const char* flags; // primary, secondary
    };
    // Traced in order: .1.1.1.1=2 gives "01", .1.2.1.1=2 gives "00", .1.1.1.1=1 gives "10" and
    // .1.2.1.1=1 gives "11". So .1.1.1.1 drives the primary leg and .1.2.1.1 the secondary leg,
    // "2" clears and "1" sets.
    const Case_t cases[] = {
        {".1.1.1.1", "2", "01"},
        {".1.2.1.1", "2", "00"},
        {".1.1.1.1", "1", "10"},
        {".1.2.1.1", "1", "11"},
    };
    for (const Case_t& c : cases) {
        // Every failure inside this iteration reports the instance and value.
        SCOPED_TRACE(std::string(c.inst) + "=" + c.value);
        Mark();
        m_Access->HandleVarsEvent("ipmxinputState", c.inst, c.value);
        EXPECT_EQ(CallsSinceMark(), Calls{"UpdateVideoReceiver update Video_receiver.1"});
        const Nmos::VideoReceiver_t& video = m_Access->VideoReceivers().at(".1.1");
        EXPECT_EQ(std::to_string(video.primary.enabled) + std::to_string(video.secondary.enabled), c.flags);
    }
}

} // namespace

} // namespace NmosLiveUpdateTestFile
