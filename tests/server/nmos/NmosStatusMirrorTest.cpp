// IS-05 activations mirrored into a transmitter and a receiver: the operations their owners
// receive in order (media-source switches, park addresses, source filter, destinations, input
// groups), primary and secondary rows of one stream, the last-connect parameters, row states and
// peer addresses for streams of discovered peers and for a controller's activation, the records'
// enable flags and legs, and statuses that change nothing.
#include "nmos/NmosSubsystemController.h"

#include "support/LogCapture.h"
#include "support/NmosActivationRig.h"
#include "support/VarWriteOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace NmosStatusMirrorTestFile {

namespace {

using Ops = std::vector<std::string>;
using Rig = TestSupport::NmosActivationRig;
using Status_t = Nmos::NmosBroadcaster::ResourceStatus_t;

// Sets only the destination of the sender leg; every other field keeps its default.
Nmos::NmosBroadcaster::SenderConnection_t SenderLeg(const std::string& address, uint16_t port)
{
    Nmos::NmosBroadcaster::SenderConnection_t leg;
    leg.destinationIp = address;
    leg.destinationPort = port;
    return leg;
}

// Builds a receiver leg with an empty source by default. The receiver tests show that an empty
// source is not written on enable.
Nmos::NmosBroadcaster::ReceiverConnection_t ReceiverLeg(const std::string& address, uint16_t port,
                                                        const std::string& source = "")
{
    Nmos::NmosBroadcaster::ReceiverConnection_t leg;
    leg.destinationIp = address;
    leg.destinationPort = port;
    leg.sourceIp = source;
    return leg;
}

// peerId left empty means the activation names no discovered peer stream, which the
// controller-activation test shows is handled like an unknown id.
Status_t Sender(const std::string& id, bool enable, std::vector<Nmos::NmosBroadcaster::SenderConnection_t> legs,
                const std::string& peerId = "")
{
    Status_t status;
    status.id = id;
    status.masterEnable = enable;
    status.peerId = peerId;
    status.senderConnections = std::move(legs);
    return status;
}

// Same as Sender for the receiving side: only receiverConnections is filled.
Status_t Receiver(const std::string& id, bool enable, std::vector<Nmos::NmosBroadcaster::ReceiverConnection_t> legs,
                  const std::string& peerId = "")
{
    Status_t status;
    status.id = id;
    status.masterEnable = enable;
    status.peerId = peerId;
    status.receiverConnections = std::move(legs);
    return status;
}

// A peer transmitter with a video sender on each channel and an audio sender whose instance tag
// names group 2; a peer receiver unit with a video receiver.
const Rig::Peer_t PEER_TX = {"peer-tx",
                             "10.0.0.62",
                             8081,
                             {{"7.1", "dev-tx", 1, 1, ""},
                              {"7.2", "dev-tx", 1, 2, ""},
                              {"7.3", "dev-tx", 2, 2, R"({"streamInst": [".2.1.2.1"]})"},
                              {"7.4", "dev-tx", 2, 1, R"({"streamInst": ".1.1.2"})"},
                              {"7.5", "dev-tx", 3, 1, ""}},
                             {}};
// Among PEER_TX's rows, 7.3 carries its instance as a JSON array and 7.4 as a plain string, and
// the audio test shows both forms are read. PEER_RX offers only receivers, 8.1 and 8.2, for the
// transmitter tests.
const Rig::Peer_t PEER_RX = {
    "peer-rx", "10.0.0.63", 8082, {}, {{"8.1", "dev-rx", 1, 1, ""}, {"8.2", "dev-rx", 3, 1, ""}}};

class NmosStatusMirrorTest : public ::testing::Test {
protected:
    // Each test makes the side it needs.
    void Make(Rig::Side_e side)
    {
        // A fresh rig is made on every call and both peers are added, so every test starts with
        // the same discovered streams.
        m_Rig = std::make_unique<Rig>(side);
        m_Rig->AddPeer(PEER_TX);
        m_Rig->AddPeer(PEER_RX);
    }
    // The recorded ops are cleared first, so the returned list holds only the operations caused by
    // this one status, in the order the owners received them.
    Ops Mirror(const Status_t& status)
    {
        m_Rig->ClearOps();
        m_Rig->Access().ReceiveResourceStatus(status);
        return m_Rig->Ops();
    }
    std::string Get(const std::string& name, const std::string& inst) { return m_Rig->Get(name, inst); }

    std::unique_ptr<Rig> m_Rig;
};

// One enable case: the resource id, its master enable and the exact operations expected.
struct EnableCase_t {
    const char* id;
    bool enable;
    Ops ops;
};

TEST_F(NmosStatusMirrorTest, SenderEnableSwitchesTheMediaSourceOrParksTheStream)
{
    Make(Rig::TRANSMITTER);
    const std::vector<EnableCase_t> cases = {
        {"Video_sender.1", false, {"videoencodeState .1=2"}},
        {"Video_sender.1", true, {"videoencodeState .1=1"}},
        {"Video_sender.2", false, {"videoencodeState .2=2"}},
        {"Audio_sender.1", false, {"st2110outputaudioState .1=2"}},
        {"Audio_sender.2", false, {"audioencodeState .1=2"}},
        {"Audio_sender.2", true, {"audioencodeState .1=1"}},
        {"Anc_sender.1", false, {"ipmxoutputDestinationIpAddress .1.1.3.1=255.255.255.254"}},
        {"Anc_sender.2", true, {}},
    };
    for (const EnableCase_t& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.enable ? " on" : " off"));
        // No legs: the transport step only warns, so the enable step's operations stand alone.
        EXPECT_EQ(Mirror(Sender(c.id, c.enable, {})), c.ops);
    }
}

TEST_F(NmosStatusMirrorTest, SenderLegsGoToPrimaryAndSecondaryRowsAndIntoTheRecord)
{
    Make(Rig::TRANSMITTER);
    // video refers into the controller's record, so the checks below see the updates made by later
    // Mirror calls.
    const auto& video = m_Rig->Access().VideoSenders().at(".1.1");
    // The record must not already hold port 5010, or the record check below would pass without any
    // update.
    ASSERT_NE(video.primary.port, 5010);

    // After the enable state, the first leg goes to the primary row .1.1.1.1 and the second to the
    // secondary row .1.2.1.1, address then port for each.
    EXPECT_EQ(Mirror(Sender("Video_sender.1", true, {SenderLeg("239.9.0.1", 5010), SenderLeg("239.9.0.2", 5012)})),
              (Ops{"videoencodeState .1=1", "ipmxoutputDestinationIpAddress .1.1.1.1=239.9.0.1",
                   "ipmxoutputDestinationPort .1.1.1.1=5010", "ipmxoutputDestinationIpAddress .1.2.1.1=239.9.0.2",
                   "ipmxoutputDestinationPort .1.2.1.1=5012"}));
    EXPECT_EQ(video.primary.address.ToString() + ":" + std::to_string(video.primary.port), "239.9.0.1:5010");
    EXPECT_EQ(video.secondary.address.ToString() + ":" + std::to_string(video.secondary.port), "239.9.0.2:5012");

    // The same legs again: the primary address only. One leg: the secondary row is left alone.
    EXPECT_EQ(Mirror(Sender("Video_sender.1", true, {SenderLeg("239.9.0.1", 5010), SenderLeg("239.9.0.2", 5012)})),
              (Ops{"videoencodeState .1=1", "ipmxoutputDestinationIpAddress .1.1.1.1=239.9.0.1"}));
    EXPECT_EQ(Mirror(Sender("Video_sender.1", true, {SenderLeg("239.9.0.1", 5020)})),
              (Ops{"videoencodeState .1=1", "ipmxoutputDestinationIpAddress .1.1.1.1=239.9.0.1",
                   "ipmxoutputDestinationPort .1.1.1.1=5020"}));
    EXPECT_EQ(video.secondary.address.ToString(), "239.9.0.2");
}

TEST_F(NmosStatusMirrorTest, DisablingClearsBothLegFlagsOfTheRecordAndEnablingSetsThem)
{
    Make(Rig::TRANSMITTER);
    // Audio_sender.2 is held at record .2.2. One status flips the flags of both its legs together,
    // even when no legs are given.
    const auto& audio = m_Rig->Access().AudioSenders().at(".2.2");
    (void)Mirror(Sender("Audio_sender.2", false, {}));
    EXPECT_FALSE(audio.primary.enabled);
    EXPECT_FALSE(audio.secondary.enabled);
    (void)Mirror(Sender("Audio_sender.2", true, {}));
    EXPECT_TRUE(audio.primary.enabled);
    EXPECT_TRUE(audio.secondary.enabled);
}

TEST_F(NmosStatusMirrorTest, ReceiverDisableStopsTheStreamAndEnableTakesTheSourceFilter)
{
    Make(Rig::RECEIVER);
    // Disabling clears the source filter to empty and parks the destination at 255.255.255.254.
    // Enabling with an empty source writes no source, while Anc_receiver.2 with a source writes it
    // first.
    EXPECT_EQ(Mirror(Receiver("Audio_receiver.1", false, {})),
              (Ops{"ipmxinputSourceIpAddress .1.1.2.1=", "ipmxinputIpAddress .1.1.2.1=255.255.255.254"}));
    EXPECT_FALSE(m_Rig->Access().AudioReceivers().at(".1.2").primary.enabled);
    EXPECT_EQ(Mirror(Receiver("Audio_receiver.1", true, {ReceiverLeg("239.4.0.1", 5030)})),
              (Ops{"ipmxinputIpAddress .1.1.2.1=239.4.0.1", "ipmxinputPort .1.1.2.1=5030"}));
    EXPECT_EQ(Mirror(Receiver("Anc_receiver.2", true, {ReceiverLeg("239.4.0.3", 5032, "10.0.0.62")})),
              (Ops{"ipmxinputSourceIpAddress .2.1.3.1=10.0.0.62", "ipmxinputIpAddress .2.1.3.1=239.4.0.3",
                   "ipmxinputPort .2.1.3.1=5032"}));
    EXPECT_TRUE(m_Rig->Access().AudioReceivers().at(".1.2").primary.enabled);
}

TEST_F(NmosStatusMirrorTest, VideoReceiverConnectedToAPeerSenderSwitchesTheInputGroupByChannel)
{
    Make(Rig::RECEIVER);
    // Peer stream 7.2 selects IP group 2, stores .7.2 with a leading dot, sets the peer row's
    // status and connect to 1 each, and takes PEER_TX's address and port.
    EXPECT_EQ(Mirror(Receiver("Video_receiver.2", true, {}, "7.2")), (Ops{"inputselectionIpGroup .0=2"}));
    EXPECT_EQ(Get("nmosLastConnectId", ".0"), ".7.2");
    EXPECT_EQ(Get("nmosdevicestreamStatus", ".7.2") + Get("nmosdevicestreamConnect", ".7.2"), "11");
    EXPECT_EQ(m_Rig->Access().PeerIp() + " " + m_Rig->Access().PeerPort(), "10.0.0.62 8081");
    EXPECT_EQ(m_Rig->Access().LastConnect(1).OidStr(), ".7.2");
    // Saved, so the unit reconnects to it after a restart.
    EXPECT_NE(m_Rig->Rig().Csf().Root().ReadFile("/var/config/save/Nmos.0").find(".7.2"), std::string::npos);

    // Switching to 7.1 releases the old row to 2 and 2 and selects group 1.
    EXPECT_EQ(Mirror(Receiver("Video_receiver.1", true, {}, "7.1")), (Ops{"inputselectionIpGroup .0=1"}));
    EXPECT_EQ(Get("nmosLastConnectId", ".0"), ".7.1");
    EXPECT_EQ(Get("nmosdevicestreamStatus", ".7.2") + Get("nmosdevicestreamConnect", ".7.2"), "22");
    EXPECT_EQ(Get("nmosdevicestreamStatus", ".7.1") + Get("nmosdevicestreamConnect", ".7.1"), "11");
    // The first channel needs no peer port for private control.
    EXPECT_EQ(m_Rig->Access().PeerIp() + " [" + m_Rig->Access().PeerPort() + "]", "10.0.0.62 []");
}

TEST_F(NmosStatusMirrorTest, ReenablingTheSameStreamReleasesItFirst)
{
    Make(Rig::RECEIVER);
    (void)Mirror(Receiver("Video_receiver.1", true, {}, "7.1"));
    // Writes are recorded only from here on, so just the second activation's writes appear.
    TestSupport::VarWriteOrder row(m_Rig->Engine(), {"nmosdevicestreamStatus", "nmosdevicestreamConnect"}, ".7.1");
    TestSupport::VarWriteOrder last(m_Rig->Engine(), {"nmosLastConnectId"}, ".0");
    (void)Mirror(Receiver("Video_receiver.1", true, {}, "7.1"));
    // The same stream is released (2, with the id cleared) before it is taken again (1, with
    // .7.1).
    EXPECT_EQ(row.Writes(), (std::vector<std::string>{"nmosdevicestreamStatus=2", "nmosdevicestreamConnect=2",
                                                      "nmosdevicestreamStatus=1", "nmosdevicestreamConnect=1"}));
    EXPECT_EQ(last.Writes(), (std::vector<std::string>{"nmosLastConnectId=", "nmosLastConnectId=.7.1"}));
}

TEST_F(NmosStatusMirrorTest, ControllerActivationClearsTheParameterButKeepsTheStreamToDisconnect)
{
    Make(Rig::RECEIVER);
    (void)Mirror(Receiver("Video_receiver.1", true, {}, "7.1"));
    // Named by a controller: no discovered peer stream has this id (nor has an empty one).
    for (const char* peerId : {"99.1", ""}) {
        SCOPED_TRACE(peerId);
        // Nothing is sent, the id is cleared and row .7.1 is released, yet LastConnect(1) still
        // names .7.1. The loop's second pass repeats this from the already-cleared state.
        EXPECT_EQ(Mirror(Receiver("Video_receiver.1", true, {}, peerId)), Ops{});
        EXPECT_EQ(Get("nmosLastConnectId", ".0"), "");
        EXPECT_EQ(Get("nmosdevicestreamStatus", ".7.1"), "2");
        EXPECT_EQ(m_Rig->Access().LastConnect(1).OidStr(), ".7.1");
        EXPECT_EQ(m_Rig->Access().PeerIp(), "");
    }
}

TEST_F(NmosStatusMirrorTest, AudioReceiverTakesTheGroupOfThePeerStreamsInstanceTag)
{
    Make(Rig::RECEIVER);
    struct Case_t {
        const char* peerId;
        Ops ops;
    };
    // A four-digit instance beginning with 2 is group 2; a shorter one, or none, group 1.
    const std::vector<Case_t> cases = {{"7.3", {"inputselectionAudioIpGroup .0=2"}},
                                       {"7.4", {"inputselectionAudioIpGroup .0=1"}},
                                       {"7.5", {"inputselectionAudioIpGroup .0=1"}},
                                       {"99.3", {}}};
    for (const Case_t& c : cases) {
        SCOPED_TRACE(c.peerId);
        EXPECT_EQ(Mirror(Receiver("Audio_receiver.1", true, {}, c.peerId)), c.ops);
    }
    // The unknown stream cleared the parameter and the peer address; the member still names 7.5.
    EXPECT_EQ(Get("nmosLastConnectAudioId", ".0"), "");
    // LastConnect(2) tracks audio, just as 1 tracks video and 3 tracks anc in the sender test.
    EXPECT_EQ(m_Rig->Access().LastConnect(2).OidStr(), ".7.5");
    EXPECT_EQ(m_Rig->Access().AudioPeerIp(), "");
    (void)Mirror(Receiver("Audio_receiver.1", true, {}, "7.3"));
    EXPECT_EQ(Get("nmosLastConnectAudioId", ".0"), ".7.3");
    EXPECT_EQ(m_Rig->Access().AudioPeerIp(), "10.0.0.62");
    // Audio leaves the video peer's address alone.
    EXPECT_EQ(m_Rig->Access().PeerIp(), "");
}

TEST_F(NmosStatusMirrorTest, SenderConnectedToAPeerReceiverKeepsItsAddressAndPort)
{
    Make(Rig::TRANSMITTER);
    // A sender linked to a peer receiver only switches its encode state; the link itself lives in
    // the parameter and the peer address.
    EXPECT_EQ(Mirror(Sender("Video_sender.1", true, {}, "8.1")), (Ops{"videoencodeState .1=1"}));
    EXPECT_EQ(Get("nmosLastConnectId", ".0"), ".8.1");
    EXPECT_EQ(m_Rig->Access().PeerIp() + ":" + m_Rig->Access().PeerPort(), "10.0.0.63:8082");
    (void)Mirror(Sender("Anc_sender.1", true, {}, "8.2"));
    EXPECT_EQ(Get("nmosLastConnectAncId", ".0"), ".8.2");
    // A disabling activation connects nothing: the parameter is cleared, the row released, and
    // no stream is left for a disconnect to address.
    (void)Mirror(Sender("Video_sender.1", false, {}, "8.1"));
    EXPECT_EQ(Get("nmosLastConnectId", ".0"), "");
    EXPECT_EQ(Get("nmosdevicestreamConnect", ".8.1"), "2");
    EXPECT_EQ(m_Rig->Access().PeerIp() + m_Rig->Access().PeerPort(), "");
    EXPECT_TRUE(m_Rig->Access().LastConnect(1).IsEmpty());
    EXPECT_EQ(m_Rig->Access().LastConnect(3).OidStr(), ".8.2");
}

TEST_F(NmosStatusMirrorTest, UnknownIdsAndEmptyTransportListsChangeNothingButWarn)
{
    Make(Rig::TRANSMITTER);
    TestSupport::LogCapture log("sw.nmos.controller");
    TestSupport::VarWriteOrder last(m_Rig->Engine(), {"nmosLastConnectId"}, ".0");
    // An unknown sender id writes no ops and not even nmosLastConnectId, although it names peer
    // 8.1.
    EXPECT_EQ(Mirror(Sender("Video_sender.9", false, {SenderLeg("239.9.0.1", 5010)}, "8.1")), Ops{});
    // Video_receiver.1 is unknown on a transmitter rig, so it changes nothing.
    EXPECT_EQ(Mirror(Receiver("Video_receiver.1", false, {ReceiverLeg("239.9.0.1", 5010)})), Ops{});
    EXPECT_TRUE(last.Writes().empty());
    // Neither unknown id reaches the transport step, so no warning has been logged.
    EXPECT_EQ(log.Count("no sender connection info from nmos operater"), 0u);
    (void)Mirror(Sender("Video_sender.1", true, {}));
    EXPECT_EQ(log.Count("UpdateConnectionInfo()"), 1u);
    EXPECT_EQ(log.Count("no sender connection info from nmos operater"), 1u);
}

TEST_F(NmosStatusMirrorTest, DisabledResourcesStayStoppedWhateverLegsTheirInactiveTransportCarries)
{
    struct Case_t {
        Rig::Side_e side;
        Status_t status;
        Ops ops;
    };
    // One leg of each kind is reused as both primary and secondary in the cases below.
    const Nmos::NmosBroadcaster::SenderConnection_t senderLeg = SenderLeg("239.9.0.1", 5010);
    const Nmos::NmosBroadcaster::ReceiverConnection_t receiverLeg = ReceiverLeg("239.4.0.1", 5030, "10.0.0.62");
    // Both legs: the secondary row must not take its leg either.
    const std::vector<Case_t> cases = {
        {Rig::RECEIVER,
         Receiver("Video_receiver.1", false, {receiverLeg, receiverLeg}),
         {"ipmxinputSourceIpAddress .1.1.1.1=", "ipmxinputIpAddress .1.1.1.1=255.255.255.254"}},
        {Rig::TRANSMITTER,
         Sender("Anc_sender.1", false, {senderLeg, senderLeg}),
         {"ipmxoutputDestinationIpAddress .1.1.3.1=255.255.255.254"}},
        {Rig::TRANSMITTER, Sender("Video_sender.1", false, {senderLeg, senderLeg}), {"videoencodeState .1=2"}},
    };
    for (const Case_t& c : cases) {
        SCOPED_TRACE(c.status.id);
        // One unit at a time: the operations go to the one parameter server there is.
        m_Rig.reset();
        Make(c.side);
        EXPECT_EQ(Mirror(c.status), c.ops);
    }
    // Enabled again with the same legs: the destinations are taken again, the secondary's too.
    EXPECT_EQ(Mirror(Sender("Video_sender.1", true, {senderLeg, SenderLeg("239.9.0.2", 5012)})),
              (Ops{"videoencodeState .1=1", "ipmxoutputDestinationIpAddress .1.1.1.1=239.9.0.1",
                   "ipmxoutputDestinationPort .1.1.1.1=5010", "ipmxoutputDestinationIpAddress .1.2.1.1=239.9.0.2",
                   "ipmxoutputDestinationPort .1.2.1.1=5012"}));
}

} // namespace

} // namespace NmosStatusMirrorTestFile
