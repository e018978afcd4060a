// Tags that follow their parameters on a started node: the one-in-five bit-rate sampling, the
// adapter lists kept in the order of "networkInterfaceInst", the NMOS address, the customer
// command rows, one-text tags, the stream-mode double push, the second group's video receiver
// with feature 1, and nmosTagUpdateEnable switching it all off.
#include "nmos/NmosSubsystemController.h"

#include "core/DiscoverFeatures.h"
#include "support/NmosControllerAccess.h"
#include "support/NmosControllerFixture.h"
#include "support/UnitSetup.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace NmosTagUpdateTestFile {

namespace {

using Calls = std::vector<std::string>;
using Texts = std::vector<std::string>;
using Event_t = NmosSubsystemController::NmosEvent_t;

class NmosTagUpdateTest : public TestSupport::NmosControllerFixture {
protected:
    void AddAdapters(std::initializer_list<Adapter_t> adapters)
    {
        for (const Adapter_t& a : adapters) {
            AddAdapter(a);
            Row("NetworkConnectStatus", ".0", a.row, {{"networkconnectTotalRxBitrate", "0"}});
        }
    }
    void AddStreams(const char* list, const char* prefix, std::initializer_list<const char*> rows)
    {
        for (const char* inst : rows) {
            const std::string listInst =
                std::string(list) == "IpmxOutput" ? CSF::COid(CSF::COid(inst).GetDigitL(0)).OidStr() : ".0";
            Insert(list, listInst, inst, prefix);
        }
    }
    // Builds and starts the node of the side ("1" receiver, "2" transmitter) with the event
    // thread running; feature 1 is the JPEG XS path.
    void Start(const char* mode, bool feature1 = false)
    {
        UseFeatures(feature1);
        StartNode(mode);
    }
    // The record pushes since the mark, as "operation action id flags".
    Calls Pushes()
    {
        return JournalSince([](const auto& e) {
            return e.operation.rfind("Update", 0) == 0
                       ? e.operation + " " + e.action + " " + e.id + " " + std::to_string(e.flags)
                       : "";
        });
    }
    Texts Tag(const std::string& name)
    {
        XP::CMutexLocker lock(m_Access->ResourceMutex());
        const auto& tags = m_Access->Device().tags;
        const auto it = tags.find(name);
        return it == tags.end() ? Texts{"<absent>"} : it->second;
    }
};

const std::string DEVICE_PUSH = "UpdateDevice update R-KTX-4 1";

TEST_F(NmosTagUpdateTest, BitRatesReachTheDeviceEveryFifthChangeWithRxAndTxCountedApart)
{
    AddAdapters({{".1", "eth0", "A", "10.0.0.61"}, {".2", "eth1", "B", "10.1.0.61"}});
    Start("2");
    Mark();
    for (const char* inst : {".1", ".2", ".1", ".2"}) {
        Change("networkconnectTotalRxBitrate", inst, "40");
    }
    Change("networkconnectTotalTxBitrate", ".1", "7");
    EXPECT_EQ(Pushes(), Calls{});
    EXPECT_EQ(Tag("networkInterfaceRxBitrate"), (Texts{"0", "0"}));
    Change("networkconnectTotalRxBitrate", ".2", "55");
    EXPECT_EQ(Pushes(), Calls{DEVICE_PUSH});
    EXPECT_EQ(Tag("networkInterfaceRxBitrate"), (Texts{"0", "55"}));
    // The count starts again; the Tx count is at one.
    Mark();
    for (int i = 0; i < 4; ++i) {
        Change("networkconnectTotalRxBitrate", ".1", "60");
    }
    for (int i = 0; i < 3; ++i) {
        Change("networkconnectTotalTxBitrate", ".1", "8");
    }
    EXPECT_EQ(Pushes(), Calls{});
    Change("networkconnectTotalTxBitrate", ".1", "9");
    EXPECT_EQ(Pushes(), Calls{DEVICE_PUSH});
    EXPECT_EQ(Tag("networkInterfaceTxBitrate"), (Texts{"9", "0"}));
}

// ".1" is eth1 and ".2" eth0: the record lists eth0 first, so instance-text order would put
// the two adapters' values in each other's places.
TEST_F(NmosTagUpdateTest, AdapterListsKeepTheOrderOfTheInstTagAndTheNmosAddressFollowsOnlyTheAddress)
{
    AddAdapters({{".1", "eth1", "B", "10.1.0.61"}, {".2", "eth0", "A", "10.0.0.61"}});
    Status("nmosNic", ".0", "2");
    m_Rig.SetCarrier("eth1", "1\n");
    Start("2");
    ASSERT_EQ(Tag("networkInterfaceInst"), (Texts{".2", ".1"}));
    Mark();
    Change("networkadapterIpAddress", ".1", "10.1.0.99");
    EXPECT_EQ(Tag("networkInterfaceIpAddress"), (Texts{"10.0.0.61", "10.1.0.99"}));
    EXPECT_EQ(Tag("deviceNmosIpAddress"), Texts{"10.1.0.99"});
    Change("networkadapterSubnetMask", ".1", "255.255.0.0");
    EXPECT_EQ(Tag("networkInterfaceSubnetMask"), (Texts{"0.0.0.0", "255.255.0.0"}));
    EXPECT_EQ(Tag("deviceNmosIpAddress"), Texts{"10.1.0.99"});
    // The other adapter's address is no NMOS address.
    Change("networkadapterIpAddress", ".2", "10.0.0.99");
    EXPECT_EQ(Tag("networkInterfaceIpAddress"), (Texts{"10.0.0.99", "10.1.0.99"}));
    EXPECT_EQ(Tag("deviceNmosIpAddress"), Texts{"10.1.0.99"});
    EXPECT_EQ(Pushes(), (Calls{DEVICE_PUSH, DEVICE_PUSH, DEVICE_PUSH}));

    // An adapter gone at the last rebuild is no longer listed; its values stay known.
    ASSERT_TRUE(Engine().RemoveRow("NetworkAdapter", ".0", ".2").Ok());
    m_Access->DeviceConfig();
    Change("networkadapterIpAddress", ".1", "10.1.0.100");
    EXPECT_EQ(Tag("networkInterfaceIpAddress"), Texts{"10.1.0.100"});
    EXPECT_EQ(Tag("networkInterfaceInst"), Texts{".1"});
    EXPECT_EQ(m_Access->NicTags().count(".2"), 1u);
    // An adapter the record was not built with is not listed until the next rebuild.
    Change("networkadapterIpAddress", ".7", "10.7.0.1");
    EXPECT_EQ(Tag("networkInterfaceIpAddress"), Texts{"10.1.0.100"});
}

TEST_F(NmosTagUpdateTest, CustomerCommandChangesReplaceTheirPositionOrLeaveTheTagButAlwaysPush)
{
    (void)Engine().CreateList("SerialCustomerCmd", ".1", nullptr);
    Row("SerialCustomerCmd", ".1", ".1.1", {{"serialcustomercmdName", "first"}});
    Row("SerialCustomerCmd", ".1", ".1.2", {{"serialcustomercmdName", "second"}});
    Start("2");
    {
        // A row whose position lies beyond the list (the lists were edited under it).
        XP::CMutexLocker lock(m_Access->ResourceMutex());
        m_Access->Device().tags["rs232CustomerRawCmd"].resize(1);
    }
    struct Case_t {
        const char* name;
        const char* row;
        Texts name_tag;
        Texts raw_tag;
    };
    const Case_t cases[] = {
        {"serialcustomercmdName", ".1.2", {"first", "renamed"}, {""}},
        {"serialcustomercmdName", ".1.9", {"first", "renamed"}, {""}},
        {"serialcustomercmdRawCmd", ".1.2", {"first", "renamed"}, {""}},
        {"serialcustomercmdRawCmd", ".1.1", {"first", "renamed"}, {"raw"}},
    };
    for (const Case_t& c : cases) {
        Mark();
        Change(c.name, c.row, std::string(c.name) == "serialcustomercmdName" ? "renamed" : "raw");
        EXPECT_EQ(Tag("rs232CustomerCmdName"), c.name_tag) << c.name << c.row;
        EXPECT_EQ(Tag("rs232CustomerRawCmd"), c.raw_tag) << c.name << c.row;
        EXPECT_EQ(Pushes(), Calls{DEVICE_PUSH}) << c.name << c.row;
    }
}

TEST_F(NmosTagUpdateTest, AOneTextTagBecomesExactlyTheNewValue)
{
    Start("2");
    {
        XP::CMutexLocker lock(m_Access->ResourceMutex());
        m_Access->Device().tags["deviceUidCtl"] = {"2", "2"};
    }
    Status("unitUidLed", ".0", "1");
    Drain();
    EXPECT_EQ(Tag("deviceUidCtl"), Texts{"1"});
}

TEST_F(NmosTagUpdateTest, StreamModePushesVideoSendersTwiceAndAudioAndAncOnce)
{
    (void)Engine().CreateGroup("VideoEncode", ".1", nullptr);
    AddStreams("IpmxOutput", "ipmxoutput", {".1.1.1.1", ".1.1.2.1", ".1.1.3.1"});
    Start("2");
    const std::pair<const char*, Calls> cases[] = {
        {".1.1.1.1", {"UpdateVideoSender update Video_sender.1 1", "UpdateVideoSender update Video_sender.1 2"}},
        {".1.1.2.1", {"UpdateAudioSender update Audio_sender.1 1"}},
        {".1.1.3.1", {"UpdateAncSender update Anc_sender.1 1"}},
        // No record is fed by the second group's rows here.
        {".2.1.1.1", {}},
    };
    for (const auto& [inst, pushes] : cases) {
        Mark();
        Change("ipmxoutputStreamMode", inst, "3");
        EXPECT_EQ(Pushes(), pushes) << inst;
    }
    EXPECT_EQ(m_Access->VideoSenders().at(".1.1").tags.at("streamMode"), Texts{"3"});
    EXPECT_EQ(m_Access->AncSenders().at(".1.3").tags.at("streamMode"), Texts{"3"});
}

TEST_F(NmosTagUpdateTest, WithFeatureOneAVideoTagAlsoReachesTheSecondGroupsVideoReceiver)
{
    AddStreams("IpmxInput", "ipmxinput", {".1.1.1.1", ".2.1.1.1"});
    Start("1", true);
    Mark();
    Change("videodecodeCodec", ".1", "2");
    EXPECT_EQ(Pushes(), (Calls{"UpdateVideoReceiver update Video_receiver.1 1",
                               "UpdateVideoReceiver update Video_receiver.2 1"}));
    EXPECT_EQ(m_Access->VideoReceivers().at(".2.1").tags.at("videoStreamCodec"), Texts{"2"});
    // A stream tag reaches only the receiver it feeds, with the stream-mode push after.
    Mark();
    Change("ipmxinputStreamMode", ".1.1.1.1", "2");
    EXPECT_EQ(Pushes(), (Calls{"UpdateVideoReceiver update Video_receiver.1 1",
                               "UpdateVideoReceiver update Video_receiver.1 2"}));
}

TEST_F(NmosTagUpdateTest, TagUpdateEnableOtherThanOneStopsEveryTagUntilItIsOneAgain)
{
    Start("2");
    Status("nmosTagUpdateEnable", ".0", "0");
    Drain();
    Mark();
    Status("unitUidLed", ".0", "1");
    Drain();
    EXPECT_EQ(Pushes(), Calls{});
    EXPECT_EQ(Tag("deviceUidCtl"), Texts{"2"});
    Status("nmosTagUpdateEnable", ".0", "1");
    Drain();
    // The change made meanwhile stays unapplied; the next one goes through.
    EXPECT_EQ(Tag("deviceUidCtl"), Texts{"2"});
    Status("unitUidLed", ".0", "2");
    Status("unitUidLed", ".0", "1");
    Drain();
    EXPECT_EQ(Tag("deviceUidCtl"), Texts{"1"});
    EXPECT_EQ(Pushes(), (Calls{DEVICE_PUSH, DEVICE_PUSH}));
}

} // namespace

} // namespace NmosTagUpdateTestFile
