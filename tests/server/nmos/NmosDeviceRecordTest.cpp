// The unit's IS-04 device record: tags from the unit's parameters and tables on a receiver and a
// transmitter, adapters in "eth" number order (and table order when a name has no number),
// counts, USB products, the video wall, customer commands, the indexes kept for tag updates,
// and the unit's own "NmosDevice" row.
#include "nmos/NmosSubsystemController.h"

#include "nmos/NmosTagKeys.h"
#include "support/LogCapture.h"
#include "support/NmosControllerAccess.h"
#include "support/NmosControllerFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace NmosDeviceRecordTestFile {

namespace {

using Texts = std::vector<std::string>;

// Adds two helpers to the controller fixture, for tests that fill tables, make the controller and
// then read the device record that DeviceConfig builds.
class NmosDeviceRecordTest : public TestSupport::NmosControllerFixture {
protected:
    // Each adapter also gets a NetworkConnectStatus row at its own instance whose link speed
    // status is the adapter's alias, so the link-speed tag list shows the same order as the name
    // list and a sort that split the two would show.
    void AddAdapters(std::initializer_list<Adapter_t> adapters)
    {
        for (const Adapter_t& a : adapters) {
            AddAdapter(a);
            Row("NetworkConnectStatus", ".0", a.row, {{"networkconnectLinkSpeedStatus", a.alias}});
        }
    }
    // A missing tag comes back as the one-entry list "<absent>", so a test can compare it like any
    // other value instead of calling at() and throwing.
    Texts Tag(const std::string& name)
    {
        const auto& tags = m_Access->Device().tags;
        const auto it = tags.find(name);
        return it == tags.end() ? Texts{"<absent>"} : it->second;
    }
};

TEST_F(NmosDeviceRecordTest, AdaptersAreListedInEthNumberOrderWithTheirStatus)
{
    // Table order is eth2, eth0, eth10. Sorted by the number after "eth" it becomes eth0, eth2,
    // eth10 (aliases A, C, B). Sorting the names as text would put eth10 before eth2.
    AddAdapters(
        {{".1", "eth2", "C", "10.0.2.61"}, {".2", "eth0", "A", "10.0.0.61"}, {".3", "eth10", "B", "10.0.10.61"}});
    Make("2");
    m_Access->DeviceConfig();
    EXPECT_EQ(Tag("networkInterfaceName"), (Texts{"A", "C", "B"}));
    EXPECT_EQ(Tag("networkInterfaceIpAddress"), (Texts{"10.0.0.61", "10.0.2.61", "10.0.10.61"}));
    EXPECT_EQ(Tag("networkInterfaceLinkSpeed"), (Texts{"A", "C", "B"}));
    // The instance list follows the same sorted order, so entry i of every networkInterface tag
    // belongs to the same table row.
    EXPECT_EQ(Tag("networkInterfaceInst"), (Texts{".2", ".1", ".3"}));
    EXPECT_EQ(Tag("networkInterfaceGateway"), (Texts{"0.0.0.0", "0.0.0.0", "0.0.0.0"}));
    EXPECT_EQ(Tag("deviceNetworkCount"), (Texts{"3"}));
    // NicTags is keyed by the row instance, not by the sorted position. Row .3 is looked up
    // directly even though it comes last in the lists.
    EXPECT_EQ(m_Access->NicTags().at(".3").at(NmosSubsystemController::TAG_NETWORK_INTERFACE_IP_ADDRESS), "10.0.10.61");
}

TEST_F(NmosDeviceRecordTest, NamesWithoutAnEthNumberKeepTheTableOrder)
{
    // These are a name with no "eth" prefix, a bare "eth" with no digits, and a number too long to
    // read.
    const char* names[] = {"br0", "eth", "eth99999999999"};
    for (const char* odd : names) {
        SCOPED_TRACE(odd);
        // Each name gets a fresh rig and log capture, so its rows and its log line do not mix with
        // another name's.
        TestSupport::NmosControllerRig rig;
        TestSupport::LogCapture log("sw.nmos.controller");
        CSF::CServerDataEngine& engine = rig.Csf().Engine();
        const std::pair<const char*, const char*> rows[] = {{".1", "eth1"}, {".2", odd}, {".3", "eth0"}};
        for (const auto& [inst, name] : rows) {
            CSF::CParam data = CSF::CParam::MakeObject();
            data["networkadapterName"] = CSF::CParam(name);
            data["networkadapterAlias"] = CSF::CParam(name);
            ASSERT_TRUE(engine.InsertRow("NetworkAdapter", ".0", inst, data).Ok());
        }
        auto controller = rig.MakeController();
        NmosControllerAccess access(*controller);
        access.DeviceConfig();
        // When one name has no usable number, all three rows keep table order. This holds even for
        // eth0, which would otherwise sort ahead of eth1.
        EXPECT_EQ(access.Device().tags.at("networkInterfaceName"), (Texts{"eth1", odd, "eth0"}));
        EXPECT_TRUE(log.Contains(std::string("Failed to get eth index ") + odd));
    }
}

TEST_F(NmosDeviceRecordTest, EqualEthNumbersCompareEqual)
{
    using Adapter = std::pair<std::string, CSF::CParam>;
    auto adapter = [](const char* name) {
        CSF::CParam row = CSF::CParam::MakeObject();
        row["networkadapterName"] = CSF::CParam(name);
        return Adapter(".1", row);
    };
    // Taking the address as a plain function pointer shows the comparator is static. It takes
    // (instance, row) pairs.
    const auto less = &NmosControllerAccess::CompareNetworkAdapters;
    // eth1 and eth01 both read as 1, so neither is less.
    EXPECT_FALSE(less(adapter("eth1"), adapter("eth01")));
    EXPECT_FALSE(less(adapter("eth01"), adapter("eth1")));
    EXPECT_TRUE(less(adapter("eth2"), adapter("eth10")));
    EXPECT_FALSE(less(adapter("br0"), adapter("eth10")));
    // The number 4294967296 is 2^32. Kept to 32 bits it would be 0, and 0 < 1 would make it less
    // than eth1, so this checks that no such wrap happens.
    EXPECT_FALSE(less(adapter("eth4294967296"), adapter("eth1")));
}

TEST_F(NmosDeviceRecordTest, NoTablesGiveCountsOfZeroAndNoAdapterTags)
{
    // With no tables, counts read "0" and adapter tags are absent. The USB product list and
    // hdmiOutputState are still present, each holding one empty string.
    Make("0");
    m_Access->DeviceConfig();
    EXPECT_EQ(m_Access->Device().deviceName, "R-KTX-4");
    EXPECT_EQ(Tag("deviceType"), (Texts{"TX"}));
    EXPECT_EQ(Tag("deviceNetworkCount"), (Texts{"0"}));
    EXPECT_EQ(Tag("networkInterfaceName"), (Texts{"<absent>"}));
    EXPECT_EQ(Tag("networkInterfaceInst"), (Texts{"<absent>"}));
    EXPECT_EQ(Tag("deviceUsbdeviceProductCount"), (Texts{"0"}));
    EXPECT_EQ(Tag("deviceUsbdeviceProduct"), (Texts{""}));
    EXPECT_EQ(Tag("videoWallMatrixSize"), (Texts{"<absent>"}));
    EXPECT_EQ(Tag("rs232CustomerCmdCount"), (Texts{"0"}));
    EXPECT_EQ(Tag("hdmiOutputState"), (Texts{""}));
}

TEST_F(NmosDeviceRecordTest, SideDecidesTheSourcesAndTheSideOnlyKeys)
{
    struct Case_t {
        const char* mode;
        const char* type;
        const char* testMode;
        Texts usbId;
        Texts audioType;
        Texts timeout;
    };
    // Mode 1 is the receiver side. It takes the decode test mode, the USB subscription id and the
    // output timeout. Modes 2 and 3 take the encode test mode and the HDMI input's audio type. KVM
    // support and the serial NIC come out the same in every mode.
    const Case_t cases[] = {
        {"1", "RX", "decode", {"usb-7"}, {"<absent>"}, {"30"}},
        {"2", "TX", "encode", {"<absent>"}, {"4"}, {"<absent>"}},
        {"3", "TX", "encode", {"<absent>"}, {"4"}, {"<absent>"}},
    };
    for (const Case_t& c : cases) {
        SCOPED_TRACE(c.mode);
        TestSupport::NmosControllerRig rig;
        // The parameters and rows are written before MakeController, so DeviceConfig reads them on
        // the first call.
        CSF::CServerDataEngine& engine = rig.Csf().Engine();
        (void)engine.UpdateVar("unitMode", ".0", c.mode);
        (void)engine.UpdateVar("testmodedecodeEnable", ".1", "decode");
        (void)engine.UpdateVar("testmodeencodeEnable", ".1", "encode");
        (void)engine.UpdateVar("nmosUsbConnectId", ".0", "usb-7");
        CSF::CParam input = CSF::CParam::MakeObject();
        input["hdmiinputAudioSourceType"] = CSF::CParam("4");
        ASSERT_TRUE(engine.InsertRow("HdmiInput", ".0", ".1", input).Ok());
        CSF::CParam output = CSF::CParam::MakeObject();
        output["outputVideoModeTimeout"] = CSF::CParam("30");
        ASSERT_TRUE(engine.InsertRow("Output", ".0", ".1", output).Ok());
        auto controller = rig.MakeController();
        NmosControllerAccess access(*controller);
        access.DeviceConfig();
        const auto& tags = access.Device().tags;
        auto tag = [&](const char* name) {
            const auto it = tags.find(name);
            return it == tags.end() ? Texts{"<absent>"} : it->second;
        };
        EXPECT_EQ(tag("deviceType"), Texts{c.type});
        EXPECT_EQ(tag("deviceTestModeCtl"), Texts{c.testMode});
        EXPECT_EQ(tag("deviceUsbSubscriptionId"), c.usbId);
        EXPECT_EQ(tag("hdmiInputAudioType"), c.audioType);
        EXPECT_EQ(tag("hdmiOutputTimeout"), c.timeout);
        EXPECT_EQ(tag("deviceSupportKvm"), Texts{"1"});
        EXPECT_EQ(tag("deviceSerialNic"), Texts{"<absent>"});
    }
}

TEST_F(NmosDeviceRecordTest, NmosNicNamesTheInterfaceAndItsAddressAndTheOwnRowIsWritten)
{
    AddAdapters({{".1", "eth0", "Control", "10.0.0.61"}, {".2", "eth2", "Media", "10.2.0.61"}});
    Make("2");
    // Quietly: the controller would write back a number without an adapter.
    ASSERT_TRUE(Engine().UpdateVar("nmosNic", ".0", "2", false, CSF::CParam(), false).Ok());
    m_Access->DeviceConfig();
    // nmosNic 2 names the interface "eth1". No row has that name (the rows are eth0 and eth2), so
    // the address tag and the own row's IP stay empty rather than taking row .2's address.
    EXPECT_EQ(Tag("deviceNmosInterface"), (Texts{"eth1"}));
    EXPECT_EQ(Tag("deviceControlNic"), (Texts{"2"}));
    EXPECT_EQ(Tag("deviceNmosIpAddress"), (Texts{""}));
    EXPECT_EQ(m_Rig.Csf().Get("nmosdeviceIp", ".0"), "");

    // Value 1 names eth0, whose address then fills both the tag and the unit's own NmosDevice row.
    ASSERT_TRUE(Engine().UpdateVar("nmosNic", ".0", "1", false, CSF::CParam(), false).Ok());
    m_Access->DeviceConfig();
    EXPECT_EQ(Tag("deviceNmosIpAddress"), (Texts{"10.0.0.61"}));
    EXPECT_EQ(m_Rig.Csf().Get("nmosdeviceIp", ".0"), "10.0.0.61");
    EXPECT_EQ(m_Rig.Csf().Get("nmosdevicePort", ".0"), "8181");
    // The own row also carries the fixed port, the unit mode given to Make, RS-232 support and the
    // record's label as its name.
    EXPECT_EQ(m_Rig.Csf().Get("nmosdeviceMode", ".0"), "2");
    EXPECT_EQ(m_Rig.Csf().Get("nmosdeviceSupportRs232", ".0"), "1");
    EXPECT_EQ(m_Rig.Csf().Get("nmosdeviceName", ".0"), m_Access->Device().label);
}

TEST_F(NmosDeviceRecordTest, ListsOfUsbProductsCustomerCommandsAndTheVideoWall)
{
    Row("UsbDevice", ".0", ".1", {{"usbdeviceProduct", "Keyboard"}});
    Row("UsbDevice", ".0", ".2", {{"usbdeviceProduct", "Mouse"}});
    // The customer commands sit under group .1 with instances .1.x, and those instances are what
    // rs232CustomerInst lists.
    Row("SerialCustomerCmd", ".1", ".1.1", {{"serialcustomercmdName", "on"}, {"serialcustomercmdRawCmd", "PWR1"}});
    Row("SerialCustomerCmd", ".1", ".1.2", {{"serialcustomercmdName", "off"}, {"serialcustomercmdRawCmd", "PWR0"}});
    Row("SerialCustomerCmd", ".1", ".1.3", {{"serialcustomercmdName", "in"}, {"serialcustomercmdHexMode", "1"}});
    Row("VideoWall", ".0", ".1", {{"videowallMatrix", "2x2"}, {"videowallMode", "1"}});
    Make("2");
    m_Access->DeviceConfig();
    EXPECT_EQ(Tag("deviceUsbdeviceProductCount"), (Texts{"2"}));
    EXPECT_EQ(Tag("deviceUsbdeviceProduct"), (Texts{"Keyboard", "Mouse"}));
    EXPECT_EQ(Tag("rs232CustomerCmdName"), (Texts{"on", "off", "in"}));
    // A row with no raw command gives "". A row with no hex-mode column reads as "2", while the
    // row that sets it keeps "1".
    EXPECT_EQ(Tag("rs232CustomerRawCmd"), (Texts{"PWR1", "PWR0", ""}));
    EXPECT_EQ(Tag("rs232CustomerHexMode"), (Texts{"2", "2", "1"}));
    EXPECT_EQ(Tag("rs232CustomerInst"), (Texts{".1.1", ".1.2", ".1.3"}));
    EXPECT_EQ(Tag("rs232CustomerCmdCount"), (Texts{"3"}));
    // SerialCmdIndex maps each command's instance to its position in the rs232 lists, which tag
    // updates use to find the entry to change.
    EXPECT_EQ(m_Access->SerialCmdIndex(),
              (std::map<std::string, unsigned long>{{".1.1", 0}, {".1.2", 1}, {".1.3", 2}}));
    EXPECT_EQ(Tag("videoWallMatrixSize"), (Texts{"2x2"}));
    EXPECT_EQ(Tag("videowallMode"), (Texts{"1"}));
    // The video-wall row sets no panel id, so the panel id tag comes out as 1.
    EXPECT_EQ(Tag("videoWallPanelId"), (Texts{"1"})) << "the wall's default panel";
}

TEST_F(NmosDeviceRecordTest, SecondCallRebuildsTheSameTagsAndKeepsGoneAdaptersIndexed)
{
    AddAdapters({{".1", "eth0", "A", "10.0.0.61"}, {".2", "eth1", "B", "10.1.0.61"}});
    Make("1");
    m_Access->DeviceConfig();
    const Nmos::Tags_t first = m_Access->Device().tags;
    // The edit is made to the record in memory only. The next DeviceConfig rebuilds every tag from
    // the tables, so the edited value is gone and the result equals the first build.
    m_Access->Device().tags["deviceUnitModel"] = {"edited"};
    m_Access->DeviceConfig();
    EXPECT_EQ(m_Access->Device().tags, first);

    ASSERT_TRUE(Engine().RemoveRow("NetworkAdapter", ".0", ".2").Ok());
    m_Access->DeviceConfig();
    EXPECT_EQ(Tag("networkInterfaceName"), (Texts{"A"}));
    // NicTags keeps the removed row's entry even though the name list no longer has it.
    EXPECT_EQ(m_Access->NicTags().count(".2"), 1u);
    // A receiver without a video wall or customer commands: 79 tags, none beyond the table's keys.
    EXPECT_EQ(first.size(), 79u);
}

} // namespace

} // namespace NmosDeviceRecordTestFile
