/*
 * Drives the controller's peer pass by hand. A test writes rows into the rig's data engine, calls
 * Make to build the controller and its access wrapper, then hands P2pStatus_t reports built with
 * Stream, Sender and Report to Feed. It then reads back the NmosDevice and NmosDeviceStream rows
 * and the wrapper's maps. Values such as unitMode and the nmosLastConnect ids are written with
 * Status before Make. When AddInputs is used, RecordingInputOwner owns the IpmxInput list, so
 * every write the controller makes to those inputs can be read back as text with Take. Timer tests
 * install a manual clock and run due work from the rig's schedule.
 */
#include "nmos/NmosSubsystemController.h"
// Peer discovery's pass as a sequence of reports fed straight into the controller: the peer
// and stream rows with the unit's own row kept, the modes by the counts and stale streams,
// the channel and name rules, reconnection of the last connected streams (once, and not after a
// disabling activation and a restart; an unconfirmed one tried again with a growing delay until
// the user disconnects), the transport pushed into a receiver's own IPMX inputs
// only on change, and bad input skipped or read as "".
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "csf/ICsfHandler.h"
#include "support/LogCapture.h"
#include "support/NmosControllerAccess.h"
#include "support/NmosControllerRig.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace NmosPeerListTestFile {

namespace {

using namespace Nmos::NmosBroadcaster;
using Ops = std::vector<std::string>;

// The IpmxInput component as the controller's client writes reach it: each operation noted.
class RecordingInputOwner : public CSF::ICsfHandler {
public:
    // Each operation is noted as "label inst=value" and answered with a default CRet. The lock
    // lets Take run while writes are still arriving.
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS&, CSF::CServerDataEngine&) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Ops.push_back(op.Label() + " " + op.Inst().OidStr() + "=" + op.Value().ToString());
        return CSF::CRet();
    }
    // Swapping the list out empties it, so each Take returns only the operations made since the
    // previous one.
    Ops Take()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        Ops ops;
        ops.swap(m_Ops);
        return ops;
    }

private:
    std::mutex m_Lock;
    Ops m_Ops;
};

// Every stream belongs to device "dev-tx". A transport with a fixed MAC is added only when an
// address or a port is given, so Stream(id, media, format) reports no transport at all.
StreamInfo_t Stream(const std::string& id, int32_t mediaType, int32_t format, const std::string& ip = "",
                    int32_t port = 0)
{
    StreamInfo_t stream;
    stream.id = id;
    stream.deviceId = "dev-tx";
    stream.mediaType = mediaType;
    stream.format = format;
    if (!ip.empty() || port != 0) {
        TransportParam_t transport;
        transport.destinationIp = ip;
        transport.destinationPort = port;
        transport.macAddress = "02:00:00:00:01:01";
        stream.transports.push_back(transport);
    }
    return stream;
}

// A transmitter peer showing its senders.
DeviceInfo_t Sender(const std::string& ip, const std::string& name, std::vector<StreamInfo_t> senders)
{
    // The peer has port 8181, a sender count taken from the list and no receivers. Its device tags
    // carry the KVM and RS232 flags and the name "TX-7", which H.26x stream names use.
    DeviceInfo_t peer;
    peer.ip = ip;
    peer.name = name;
    peer.port = 8181;
    peer.deviceIds = {"dev-tx"};
    peer.senderCount = static_cast<int32_t>(senders.size());
    peer.receiverCount = 0;
    peer.senders = std::move(senders);
    peer.tags["dev-tx"] =
        R"({"deviceNmosName":["TX-7"],"deviceSupportKvm":["1"],"deviceSupportRs232":["1"],"deviceType":["TX"]})";
    return peer;
}

// The default argument gives a report with no peers, which empties both lists.
P2pStatus_t Report(std::map<std::string, DeviceInfo_t> devices = {})
{
    P2pStatus_t status;
    status.devices = std::move(devices);
    return status;
}

// The row instance the controller is expected to give a peer key, made the same way through
// Str2Oid.
std::string PeerRow(const std::string& key)
{
    return CSF::COid::Str2Oid(key, true).OidStr();
}

class NmosPeerListTest : public ::testing::Test {
protected:
    // The unit's own NmosDevice row .0, named "this unit", exists before any controller, so tests
    // can check that passes keep it.
    NmosPeerListTest()
    {
        Status("unitMode", ".0", "1");
        CSF::CParam own = CSF::CParam::MakeObject();
        own["nmosdeviceName"] = CSF::CParam("this unit");
        (void)Engine().InsertRow("NmosDevice", ".0", ".0", own);
    }
    // The controller is destroyed in the body, so it is gone before the input owner and the rig it
    // writes to.
    ~NmosPeerListTest() override { m_Controller.reset(); }
    CSF::CServerDataEngine& Engine() { return m_Rig.Csf().Engine(); }
    void Status(const std::string& name, const std::string& inst, const std::string& value)
    {
        (void)Engine().UpdateVar(name, inst, value);
    }
    std::string Get(const std::string& name, const std::string& inst) { return m_Rig.Csf().Get(name, inst); }
    // The receiver's own inputs, owned by the recording owner, and the records built from them.
    void AddInputs(std::initializer_list<const char*> insts)
    {
        (void)Engine().CreateList("IpmxInput", ".0", &m_Inputs);
        for (const char* inst : insts) {
            CSF::CParam row = CSF::CParam::MakeObject();
            row["ipmxinputIpAddress"] = CSF::CParam("239.9.9.9");
            row["ipmxinputPort"] = CSF::CParam("5004");
            row["ipmxinputSourceIpAddress"] = CSF::CParam("0.0.0.0");
            row["ipmxinputState"] = CSF::CParam("1");
            ASSERT_TRUE(Engine().InsertRow("IpmxInput", ".0", inst, row).Ok());
        }
    }
    void Make()
    {
        m_Controller = m_Rig.MakeController();
        m_Access = std::make_unique<NmosControllerAccess>(*m_Controller);
        // The receiver-connection step runs only when IpmxInputConfig returns true.
        if (m_Access->IpmxInputConfig()) {
            m_Access->NmosReceiverConnectionConfig();
        }
    }
    void Feed(const P2pStatus_t& status) { m_Access->ReceiveP2pInfo(status); }
    // The row instances of a list, in order.
    std::vector<std::string> Rows(const std::string& list)
    {
        const CSF::CParam groups = Engine().GetGroups("test", CSF::CParam(list), ".0", false).Val();
        std::vector<std::string> rows;
        for (size_t i = 0; i < groups[list].Length(); ++i) {
            rows.push_back(groups[list].GetKey(i));
        }
        return rows;
    }
    // The channel is the third element of the stream-row tuple; an unknown instance throws.
    uint32_t Channel(const std::string& inst) { return std::get<2>(m_Access->StreamRows().at(inst)); }

    TestSupport::NmosControllerRig m_Rig;
    RecordingInputOwner m_Inputs;
    std::unique_ptr<NmosSubsystemController> m_Controller;
    std::unique_ptr<NmosControllerAccess> m_Access;
};

TEST_F(NmosPeerListTest, ReportWithoutPeersEmptiesBothListsAndTheMapsButKeepsTheUnitsOwnRow)
{
    Make();
    DeviceInfo_t tx = Sender("10.0.0.62", "tx-a",
                             {Stream("5.1.1.1", 1, 4, "239.1.1.1", 5004), Stream("5.1.2.1", 2, 5, "239.1.1.2", 5006),
                              Stream("5.1.3.1", 3, 3, "239.1.1.3", 5008)});
    DeviceInfo_t rx;
    rx.ip = "10.0.0.63";
    rx.name = "rx-b";
    rx.deviceIds = {"dev-rx"};
    rx.senderCount = 0;
    rx.receiverCount = 1;
    rx.receivers = {Stream("6.1.1.1", 1, 4)};
    rx.receivers[0].deviceId = "dev-rx";
    // The two peers sit in one std::map, so they are fed in key order, node-a before node-b.
    Feed(Report({{"node-a", tx}, {"node-b", rx}}));

    // Only the JPEG XS video sender and the receiver get stream rows. The audio and anc senders
    // are still tracked: four stream rows and three transports, one for each sender that has one.
    EXPECT_EQ(Rows("NmosDevice"), (std::vector<std::string>{".0", PeerRow("node-a"), PeerRow("node-b")}));
    EXPECT_EQ(Rows("NmosDeviceStream"), (std::vector<std::string>{".5.1.1.1", ".6.1.1.1"}));
    EXPECT_EQ(Get("nmosdeviceIp", PeerRow("node-a")), "10.0.0.62");
    EXPECT_EQ(Get("nmosdevicePort", PeerRow("node-a")), "8181");
    EXPECT_EQ(Get("nmosdeviceName", PeerRow("node-a")), "tx-a");
    EXPECT_EQ(Get("nmosdeviceSupportRs232", PeerRow("node-a")), "1");
    // node-b has no device tags, so its RS232 support reads "2".
    EXPECT_EQ(Get("nmosdeviceSupportRs232", PeerRow("node-b")), "2");
    EXPECT_EQ(Get("nmosdevicestreamType", ".6.1.1.1"), "2");
    EXPECT_EQ(Get("nmosdevicestreamIp", ".5.1.1.1"), "239.1.1.1");
    EXPECT_EQ(Get("nmosdevicestreamPort", ".5.1.1.1"), "5004");
    EXPECT_EQ(Get("nmosdevicestreamMacAddress", ".5.1.1.1"), "02:00:00:00:01:01");
    EXPECT_EQ(Get("nmosdevicestreamUnicastIp", ".5.1.1.1"), "10.0.0.62");
    EXPECT_EQ(Get("nmosdevicestreamKvmSupport", ".5.1.1.1"), "1");
    EXPECT_EQ(Get("nmosdevicestreamStatus", ".5.1.1.1"), "2");
    EXPECT_EQ(m_Access->StreamRows().size(), 4u);
    EXPECT_EQ(m_Access->StreamP2pInfo().size(), 3u);
    EXPECT_EQ(m_Access->PeerSenders().size(), 2u);

    // A report with no peers empties every list and map, but the unit's own row .0 and its name
    // stay.
    Feed(Report());
    EXPECT_EQ(Rows("NmosDevice"), std::vector<std::string>{".0"});
    EXPECT_EQ(Get("nmosdeviceName", ".0"), "this unit");
    EXPECT_TRUE(Rows("NmosDeviceStream").empty());
    EXPECT_TRUE(m_Access->P2pDevices().empty());
    EXPECT_TRUE(m_Access->PeerSenders().empty());
    EXPECT_TRUE(m_Access->StreamRows().empty());
    EXPECT_TRUE(m_Access->StreamP2pInfo().empty());
}

// One peer whose counts change from report to report: the mode follows, and streams on the side
// it no longer shows go as stale in the same pass.
TEST_F(NmosPeerListTest, ModeFollowsTheCountsAndStreamsOfTheOtherSideGoAsStale)
{
    // The steps run in order against one peer, so each step also checks the rows that go stale
    // from the previous one. For example, -1 senders with 0 receivers still gives mode "2" and the
    // sender row.
    struct Step_t {
        int32_t senders;
        int32_t receivers;
        const char* mode;
        std::vector<std::string> streamRows;
    };
    // clang-format off
    const Step_t steps[] = {
        {0, 1, "1", {".6.1.1.1"}},   // receivers only
        {1, 1, "2", {".5.1.1.1"}},   // both: only the senders
        {1, 0, "2", {".5.1.1.1"}},   // senders only
        {-1, 1, "0", {}},            // a negative count with the other not 0: nothing
        {1, -1, "0", {}},
        {-1, 0, "2", {".5.1.1.1"}},  // receivers 0: the senders
        {0, 1, "1", {".6.1.1.1"}},   // back to the receivers
    };
    // clang-format on
    Make();
    for (const Step_t& step : steps) {
        DeviceInfo_t peer = Sender("10.0.0.62", "tx-a", {Stream("5.1.1.1", 1, 4, "239.1.1.1", 5004)});
        peer.receivers = {Stream("6.1.1.1", 1, 4)};
        peer.senderCount = step.senders;
        peer.receiverCount = step.receivers;
        Feed(Report({{"node-a", peer}}));
        const std::string context = std::to_string(step.senders) + "/" + std::to_string(step.receivers);
        EXPECT_EQ(Get("nmosdeviceMode", PeerRow("node-a")), step.mode) << context;
        EXPECT_EQ(Rows("NmosDeviceStream"), step.streamRows) << context;
        EXPECT_EQ(m_Access->StreamRows().size(), step.streamRows.size()) << context;
        // The sender's transport lives exactly as long as its stream.
        EXPECT_EQ(m_Access->StreamP2pInfo().count("5.1.1.1"), step.streamRows == std::vector<std::string>{".5.1.1.1"})
            << context;
    }
}

TEST_F(NmosPeerListTest, ChannelAndNameFollowTheInstanceTagTheFormatAndTheMediaType)
{
    // Each case becomes sender "9.<n>" of a single peer. JPEG XS rows take the peer's name "tx-a",
    // while H.26x rows take the device tag name "TX-7". A case with a null name expects a channel
    // but no row.
    struct Case_t {
        const char* inst; // "streamInst" tag, "" for none
        int32_t format;
        int32_t mediaType;
        uint32_t channel;
        const char* name; // the row's name, nullptr for no row
    };
    const Case_t cases[] = {
        {"", 2, 1, 2, "TX-7-H.26x"},
        {"", 3, 1, 2, nullptr},
        {"", 4, 1, 1, "tx-a-JXS"},
        {"1.1.1.1", 2, 1, 1, "tx-a-JXS"},
        {"1.1.1.1", 3, 1, 1, "tx-a-JXS"},
        {"1.1.1.1", 4, 1, 1, "tx-a-JXS"},
        {"2.1.1.1", 2, 1, 2, "TX-7-H.26x"},
        {"2.1.1.1", 3, 1, 2, "TX-7-H.26x"},
        {"2.1.1.1", 4, 1, 1, "tx-a-JXS"},
        {"1.1.1", 4, 1, 1, "tx-a-JXS"},
        {"1.1.1", 3, 1, 2, nullptr},
        {"", 2, 2, 2, nullptr},
        {"", 3, 2, 2, nullptr},
        {"", 4, 2, 2, nullptr},
        {"", 5, 2, 1, nullptr},
        {"", 8, 2, 1, nullptr},
        {"", 9, 2, 2, nullptr},
        {"1.1.2.1", 2, 2, 1, nullptr},
        {"2.1.2.1", 5, 2, 2, nullptr},
        {"", 2, 3, 2, nullptr},
        {"", 3, 3, 2, nullptr},
        {"1.1.3.1", 3, 3, 1, nullptr},
        {"2.1.3.1", 4, 3, 2, nullptr},
        {"1.1.1.1", 4, 7, 0, nullptr},
    };
    Make();
    std::vector<StreamInfo_t> senders;
    DeviceInfo_t peer = Sender("10.0.0.62", "tx-a", {});
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string id = "9." + std::to_string(i + 1);
        senders.push_back(Stream(id, cases[i].mediaType, cases[i].format, "239.1.1.1", 5004));
        // Only tagged cases get a "streamInst" entry, keyed by the stream id as a one-element JSON
        // array.
        if (*cases[i].inst != '\0') {
            peer.tags[id] = std::string(R"({"streamInst":[")") + cases[i].inst + R"("]})";
        }
    }
    peer.senders = senders;
    peer.senderCount = static_cast<int32_t>(senders.size());
    Feed(Report({{"node-a", peer}}));

    const std::vector<std::string> rows = Rows("NmosDeviceStream");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case_t& c = cases[i];
        // Row instances are the stream ids with a leading dot, ".9.1" to ".9.24".
        const std::string inst = ".9." + std::to_string(i + 1);
        const std::string context = std::string("inst '") + c.inst + "' format " + std::to_string(c.format) +
                                    " media " + std::to_string(c.mediaType);
        EXPECT_EQ(Channel(inst), c.channel) << context;
        const bool hasRow = std::find(rows.begin(), rows.end(), inst) != rows.end();
        EXPECT_EQ(hasRow, c.name != nullptr) << context;
        if (c.name != nullptr) {
            EXPECT_EQ(Get("nmosdevicestreamName", inst), c.name) << context;
            EXPECT_EQ(Get("nmosdevicestreamChannel", inst), std::to_string(c.channel)) << context;
        }
    }
    // The record key of each stream is (channel, media type); a later stream of the same key wins.
    const auto& records = m_Access->PeerSenders().at("node-a").at("dev-tx");
    // Among the media-1 streams, the channel-1 ones are cases 3 to 6, 9 and 10, so the last,
    // "9.10", holds .1.1. Cases 1, 2, 7, 8 and 11 are channel 2, so .2.1 holds "9.11". The media-7
    // case on channel 0 gives .0.7.
    EXPECT_EQ(records.at(".1.1"), "9.10");
    EXPECT_EQ(records.at(".2.1"), "9.11");
    EXPECT_EQ(records.at(".0.7"), "9.24");
}

TEST_F(NmosPeerListTest, TransportModeIsTheStreamModeTagOrOneWhenItIsEmptyOrMissing)
{
    Make();
    DeviceInfo_t peer =
        Sender("10.0.0.62", "tx-a", {Stream("5.1.1.1", 1, 4), Stream("5.2.1.1", 1, 4), Stream("5.3.1.1", 1, 4)});
    // An empty "streamMode" and a missing one are both expected to read "1".
    peer.tags["5.1.1.1"] = R"({"streamMode":[""]})";
    peer.tags["5.2.1.1"] = R"({"streamMode":["3"]})";
    Feed(Report({{"node-a", peer}}));
    EXPECT_EQ(Get("nmosdevicestreamTransportMode", ".5.1.1.1"), "1");
    EXPECT_EQ(Get("nmosdevicestreamTransportMode", ".5.2.1.1"), "3");
    EXPECT_EQ(Get("nmosdevicestreamTransportMode", ".5.3.1.1"), "1");
    // A known stream is rewritten: the mode follows, and a report without transports keeps the
    // address and port the row has.
    peer.tags["5.1.1.1"] = R"({"streamMode":["2"]})";
    peer.senders[0] = Stream("5.1.1.1", 1, 4, "239.1.1.1", 5004);
    Feed(Report({{"node-a", peer}}));
    peer.senders[0] = Stream("5.1.1.1", 1, 4);
    peer.name = "tx-renamed";
    Feed(Report({{"node-a", peer}}));
    EXPECT_EQ(Get("nmosdevicestreamTransportMode", ".5.1.1.1"), "2");
    EXPECT_EQ(Get("nmosdevicestreamIp", ".5.1.1.1"), "239.1.1.1");
    EXPECT_EQ(Get("nmosdevicestreamPort", ".5.1.1.1"), "5004");
    EXPECT_EQ(Get("nmosdevicestreamName", ".5.1.1.1"), "tx-renamed-JXS");
    EXPECT_EQ(Get("nmosdeviceName", PeerRow("node-a")), "tx-renamed");
}

TEST_F(NmosPeerListTest, LastConnectedStreamsMetAsNewAreReconnectedOnceAndOnlyUpdatedAfter)
{
    // The three last-connected ids are stored before Make, so the first report meets them as new
    // streams.
    Status("nmosLastConnectId", ".0", ".5.1.1.1");
    Status("nmosLastConnectAudioId", ".0", ".5.1.2.1");
    Status("nmosLastConnectAncId", ".0", ".5.1.3.1");
    Make();
    TestSupport::LogCapture log("sw.nmos.controller");
    DeviceInfo_t peer = Sender("10.0.0.62", "tx-a",
                               {Stream("5.1.1.1", 1, 4, "239.1.1.1", 5004), Stream("5.1.2.1", 2, 5, "239.1.1.2", 5006),
                                Stream("5.1.3.1", 3, 3, "239.1.1.3", 5008), Stream("5.2.1.1", 1, 2)});
    Feed(Report({{"node-a", peer}}));
    // No activation has confirmed the reconnect yet: the row is not shown connected.
    EXPECT_EQ(Get("nmosdevicestreamStatus", ".5.1.1.1"), "2");
    EXPECT_EQ(Get("nmosdevicestreamConnect", ".5.1.1.1"), "2");
    EXPECT_EQ(Get("nmosdevicestreamStatus", ".5.2.1.1"), "2");
    EXPECT_EQ(Get("nmosdevicestreamConnect", ".5.2.1.1"), "2");
    // Reconnecting sets the video and audio peer addresses from that peer.
    EXPECT_EQ(m_Access->PeerIp(), "10.0.0.62");
    EXPECT_EQ(m_Access->AudioPeerIp(), "10.0.0.62");
    EXPECT_EQ(log.Count("reconnect .5.1.1.1"), 1u);
    EXPECT_EQ(log.Count("reconnect .5.1.2.1"), 1u);
    EXPECT_EQ(log.Count("reconnect .5.1.3.1"), 1u);
    EXPECT_EQ(log.Count("reconnect"), 3u);

    // Still known: only updated, never reconnected again.
    peer.ip = "10.0.0.70";
    Feed(Report({{"node-a", peer}}));
    EXPECT_EQ(log.Count("reconnect"), 3u);
    EXPECT_EQ(Get("nmosdevicestreamUnicastIp", ".5.1.1.1"), "10.0.0.70");
    EXPECT_EQ(m_Access->PeerIp(), "10.0.0.62");

    // Gone for a report and back: new again, so reconnected again.
    DeviceInfo_t without = peer;
    // Dropping .5.1.1.1 for one report makes it new again, so the next report reconnects it and
    // PeerIp moves to 10.0.0.70.
    without.senders.erase(without.senders.begin());
    Feed(Report({{"node-a", without}}));
    Feed(Report({{"node-a", peer}}));
    EXPECT_EQ(log.Count("reconnect .5.1.1.1"), 2u);
    EXPECT_EQ(m_Access->PeerIp(), "10.0.0.70");
}

TEST_F(NmosPeerListTest, AnUnconfirmedReconnectIsTriedAgainWithAGrowingDelayUntilTheUserDisconnects)
{
    // The manual clock is in place before Make, so the retry timers run in virtual time.
    XP::CManualClockScope clock;
    Status("nmosLastConnectId", ".0", ".5.1.1.1");
    Make();
    TestSupport::LogCapture log("sw.nmos.controller");
    // Virtual time passes; the timers due run and the events they queue are handled.
    const auto pass = [&](uint64_t ms) {
        XP::CClock::Advance(ms);
        (void)m_Rig.Schedule().RunDue();
        // Drains every event the due timers queued before counting the "again" logs.
        while (m_Access->RunQueuedEvent()) {
        }
        return log.Count("again");
    };
    Feed(Report({{"node-a", Sender("10.0.0.62", "tx-a", {Stream("5.1.1.1", 1, 4, "239.1.1.1", 5004)})}}));
    ASSERT_EQ(log.Count("reconnect .5.1.1.1"), 1u);
    // No activation comes: tried again after 0.5 s, 1 s, 2 s, then every 4 s.
    EXPECT_EQ(pass(499), 0u);
    EXPECT_EQ(pass(1), 1u);
    EXPECT_EQ(pass(999), 1u);
    EXPECT_EQ(pass(1), 2u);
    EXPECT_EQ(pass(1999), 2u);
    EXPECT_EQ(pass(1), 3u);
    EXPECT_EQ(pass(3999), 3u);
    EXPECT_EQ(pass(1), 4u);
    EXPECT_EQ(pass(3999), 4u);
    EXPECT_EQ(pass(1), 5u);
    // The row is still not shown connected after five unconfirmed retries.
    EXPECT_EQ(Get("nmosdevicestreamConnect", ".5.1.1.1"), "2");

    // The user's disconnect ends the retries.
    ASSERT_TRUE(m_Rig.Csf().Set("nmosdevicestreamConnect", ".5.1.1.1", "2").Ok());
    EXPECT_EQ(pass(0), 5u);
    EXPECT_EQ(pass(60000), 5u);
}

// A receiver connected to the peer's JPEG XS video (last connected ".5.1.1.1", channel 1) and
// to its audio on channel 2 (the instance tag): the transport reaches the inputs of the same
// channel on path 1 only, each value only when it differs, and only when the transport changed.
TEST_F(NmosPeerListTest, TransportOfTheConnectedSendersReachesTheOwnPrimaryInputsOnlyOnChange)
{
    // Of the five inputs, only .1.1.1.1 (video, channel 1) and .2.1.2.1 (the audio stream tagged
    // channel 2) are expected to receive writes.
    AddInputs({".1.1.1.1", ".1.2.1.1", ".2.1.1.1", ".2.1.2.1", ".1.1.2.1"});
    Status("nmosLastConnectId", ".0", ".5.1.1.1");
    Status("nmosLastConnectAudioId", ".0", ".5.1.2.1");
    Make();
    DeviceInfo_t peer = Sender("10.0.0.62", "tx-a",
                               {Stream("5.1.1.1", 1, 4, "239.1.1.1", 5004), Stream("5.1.2.1", 2, 2, "239.1.1.2", 5004),
                                Stream("5.1.9.1", 1, 2, "239.1.1.9", 5010)});
    peer.tags["5.1.2.1"] = R"({"streamInst":["2.1.2.1"]})";
    Feed(Report({{"node-a", peer}}));
    // No port is written, because 5004 already matches the inputs' default. The source address is
    // the peer's unicast address.
    EXPECT_EQ(m_Inputs.Take(),
              (Ops{"ipmxinputSourceIpAddress .1.1.1.1=10.0.0.62", "ipmxinputIpAddress .1.1.1.1=239.1.1.1",
                   "ipmxinputSourceIpAddress .2.1.2.1=10.0.0.62", "ipmxinputIpAddress .2.1.2.1=239.1.1.2"}));
    // Pushed ones are cleared; a stream nobody is connected to keeps its mark until unchanged.
    EXPECT_FALSE(m_Access->StreamP2pInfo().at("5.1.1.1").changed);
    EXPECT_TRUE(m_Access->StreamP2pInfo().at("5.1.9.1").changed);

    Feed(Report({{"node-a", peer}}));
    EXPECT_TRUE(m_Inputs.Take().empty());
    EXPECT_FALSE(m_Access->StreamP2pInfo().at("5.1.9.1").changed);

    // A new port goes alone (the rest was written); an empty address never overwrites.
    peer.senders[0] = Stream("5.1.1.1", 1, 4, "", 5006);
    Feed(Report({{"node-a", peer}}));
    EXPECT_EQ(m_Inputs.Take(), Ops{"ipmxinputPort .1.1.1.1=5006"});
    EXPECT_EQ(Get("ipmxinputIpAddress", ".1.1.1.1"), "239.1.1.1");
    EXPECT_EQ(Get("ipmxinputIpAddress", ".1.2.1.1"), "239.9.9.9");
}

TEST_F(NmosPeerListTest, UnitMode2PushesNothingToItsInputs)
{
    AddInputs({".1.1.1.1"});
    Status("nmosLastConnectId", ".0", ".5.1.1.1");
    // Overrides the constructor's unitMode 1 before the controller is built.
    Status("unitMode", ".0", "2");
    Make();
    Feed(Report({{"node-a", Sender("10.0.0.62", "tx-a", {Stream("5.1.1.1", 1, 4, "239.1.1.1", 5004)})}}));
    EXPECT_TRUE(m_Inputs.Take().empty());
    EXPECT_EQ(Get("ipmxinputIpAddress", ".1.1.1.1"), "239.9.9.9");
    // The lists are the same on every unit.
    EXPECT_EQ(Rows("NmosDeviceStream"), std::vector<std::string>{".5.1.1.1"});
}

TEST_F(NmosPeerListTest, TagTextsThatAreNoObjectReadAsEmpty)
{
    const std::map<std::string, std::string> tags = {{"bad", "not json"},
                                                     {"list", "[1]"},
                                                     {"empty", ""},
                                                     {"deep", R"({"t":{"a":1}})"},
                                                     {"one", R"({"t":"x","n":5})"},
                                                     {"many", R"({"t":["a","b"]})"}};
    struct Case_t {
        const char* id;
        const char* tag;
        unsigned int index;
        const char* value;
    };
    // Non-object texts and a missing id read "". A scalar is returned whatever the index, so "n"
    // at index 3 gives "5". An array index past the end gives "", and so does a nested object.
    const Case_t cases[] = {
        {"bad", "t", 0, ""},  {"list", "t", 0, ""}, {"empty", "t", 0, ""}, {"missing", "t", 0, ""},
        {"one", "u", 0, ""},  {"one", "t", 0, "x"}, {"one", "n", 3, "5"},  {"many", "t", 1, "b"},
        {"many", "t", 2, ""}, {"deep", "t", 0, ""},
    };
    for (const Case_t& c : cases) {
        EXPECT_EQ(NmosControllerAccess::GetValueFromTags(tags, c.id, c.tag, c.index), c.value)
            << c.id << " " << c.tag << "[" << c.index << "]";
    }
}

TEST_F(NmosPeerListTest, BadStreamIdsAndAnEmptyPeerKeyAreSkippedAndEmptyDeviceIdsReadTagsUnderEmpty)
{
    Make();
    DeviceInfo_t peer = Sender("10.0.0.62", "tx-a",
                               {Stream("x.1", 1, 4, "239.1.1.1", 5004), Stream("1..2", 1, 4, "239.1.1.1", 5004),
                                Stream("", 1, 4, "239.1.1.1", 5004), Stream("5.1.1.1", 1, 4)});
    // With no device ids, the device tags are read under the empty key. Erasing "dev-tx" leaves
    // the stream without KVM support.
    peer.deviceIds.clear();
    peer.tags[""] = R"({"deviceSupportRs232":["1"]})";
    peer.tags.erase("dev-tx");
    // The peer with the empty key is skipped entirely: no device row and no entry in P2pDevices.
    Feed(Report({{"node-a", peer}, {"", Sender("10.0.0.99", "no key", {Stream("7.1.1.1", 1, 4)})}}));

    EXPECT_EQ(Rows("NmosDeviceStream"), std::vector<std::string>{".5.1.1.1"});
    EXPECT_EQ(m_Access->StreamRows().size(), 1u);
    EXPECT_TRUE(m_Access->StreamP2pInfo().empty());
    // The sender record is still filed under "dev-tx", taken from the stream's own device id.
    EXPECT_EQ(m_Access->PeerSenders().at("node-a").at("dev-tx").size(), 1u);
    EXPECT_EQ(Get("nmosdeviceSupportRs232", PeerRow("node-a")), "1");
    // Without the device's tags its stream shows no KVM support.
    EXPECT_EQ(Get("nmosdevicestreamKvmSupport", ".5.1.1.1"), "2");
    EXPECT_EQ(Rows("NmosDevice"), (std::vector<std::string>{".0", PeerRow("node-a")}));
    EXPECT_EQ(Get("nmosdeviceName", ".0"), "this unit");
    EXPECT_EQ(m_Access->P2pDevices().count(""), 0u);
}

TEST_F(NmosPeerListTest, AudioAndAncStreamsStillListedStayKnownAndAreReconnectedOnlyOnce)
{
    Status("nmosLastConnectAudioId", ".0", ".5.1.2.1");
    Status("nmosLastConnectAncId", ".0", ".5.1.3.1");
    Make();
    TestSupport::LogCapture log("sw.nmos.controller");
    // The same peer is reported three times. All three streams stay tracked although only the
    // video one is listed, and the audio and anc reconnects are logged only on the first report.
    const DeviceInfo_t peer =
        Sender("10.0.0.62", "tx-a",
               {Stream("5.1.1.1", 1, 4, "239.1.1.1", 5004), Stream("5.1.2.1", 2, 5, "239.1.1.2", 5006),
                Stream("5.1.3.1", 3, 3, "239.1.1.3", 5008)});
    // The same peer in report after report: nothing goes, nothing is met as new again.
    for (int report = 1; report <= 3; ++report) {
        SCOPED_TRACE(report);
        Feed(Report({{"node-a", peer}}));
        EXPECT_EQ(m_Access->StreamRows().size(), 3u);
        EXPECT_EQ(m_Access->StreamRows().count(".5.1.2.1"), 1u);
        EXPECT_EQ(m_Access->StreamRows().count(".5.1.3.1"), 1u);
        EXPECT_EQ(Rows("NmosDeviceStream"), std::vector<std::string>{".5.1.1.1"});
        EXPECT_EQ(log.Count("reconnect .5.1.2.1"), 1u);
        EXPECT_EQ(log.Count("reconnect .5.1.3.1"), 1u);
    }
}

TEST_F(NmosPeerListTest, ADisablingActivationClearsTheSavedConnectionSoARestartReconnectsNothing)
{
    AddInputs({".1.1.1.1"});
    Make();
    const DeviceInfo_t peer = Sender("10.0.0.62", "tx-a", {Stream("5.1.1.1", 1, 4, "239.1.1.1", 5004)});
    Feed(Report({{"node-a", peer}}));
    ResourceStatus_t status;
    status.id = "Video_receiver.1";
    status.masterEnable = true;
    status.peerId = "5.1.1.1";
    m_Access->ReceiveResourceStatus(status);
    const std::string saveFile = "/var/config/save/Nmos.0";
    ASSERT_NE(m_Rig.Csf().Root().ReadFile(saveFile).find(".5.1.1.1"), std::string::npos);

    status.masterEnable = false;
    m_Access->ReceiveResourceStatus(status);
    EXPECT_EQ(m_Rig.Csf().Root().ReadFile(saveFile).find(".5.1.1.1"), std::string::npos);

    // The access wrapper goes before the controller it was built on, and the rig restarts from its
    // saved files.
    m_Access.reset();
    m_Controller.reset();
    m_Rig.Csf().Restart();
    Make();
    TestSupport::LogCapture log("sw.nmos.controller");
    Feed(Report({{"node-a", peer}}));
    EXPECT_EQ(log.Count("reconnect"), 0u);
    // After the restart, no last connection is loaded, so the first report reconnects nothing and
    // the row stays at "2".
    EXPECT_TRUE(m_Access->LastConnect(1).IsEmpty());
    EXPECT_EQ(Get("nmosdevicestreamConnect", ".5.1.1.1"), "2");
}

} // namespace

} // namespace NmosPeerListTestFile
