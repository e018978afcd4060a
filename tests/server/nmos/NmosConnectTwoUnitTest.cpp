// Two units on loopback through the node library: a receiver's controller discovers a
// transmitter node, a user connects the transmitter's video stream on its NmosDeviceStream row,
// and the IS-05 activation that follows comes back as a resource status: the receiver's IPMX
// input takes the transmitter's destination, the row becomes the last connection, and the
// transmitter's transport file reaches the receiver's SDP upload row.
#include "nmos/NmosSubsystemController.h"

#include "nmos/NodeModel.h"
#include "support/FakeDnsSd.h"
#include "support/NmosActivationRig.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace NmosConnectTwoUnitTestFile {

namespace {

using Rig = TestSupport::NmosActivationRig;

constexpr const char* TX_DESTINATION = "239.10.0.1";
constexpr uint16_t TX_PORT = 5004;
constexpr uint32_t DISCOVERY_INTERVAL_MS = 2000;

Nmos::ConnectionConfig_t Leg(const char* address, uint16_t port, uint8_t mediaCode)
{
    Nmos::ConnectionConfig_t leg;
    leg.mediaCode = mediaCode;
    leg.pathPort = 8000;
    leg.address = XP::CIpAddress(std::string(address));
    leg.port = port;
    return leg;
}

Nmos::RegistrationClient::Options_t Registration()
{
    Nmos::RegistrationClient::Options_t options;
    options.heartbeat = std::chrono::milliseconds(100);
    options.requestTimeout = std::chrono::milliseconds(500);
    options.firstBackoff = std::chrono::milliseconds(50);
    options.maxBackoff = std::chrono::milliseconds(200);
    options.browseTime = std::chrono::milliseconds(10);
    options.poll = std::chrono::milliseconds(10);
    options.stopBudget = std::chrono::milliseconds(500);
    return options;
}

Nmos::PeerDiscovery::Options_t Discovery()
{
    Nmos::PeerDiscovery::Options_t options;
    options.interval = std::chrono::milliseconds(DISCOVERY_INTERVAL_MS);
    options.requestTimeout = std::chrono::milliseconds(500);
    options.browseTime = std::chrono::milliseconds(10);
    return options;
}

class NmosConnectTwoUnitTest : public ::testing::Test {
protected:
    NmosConnectTwoUnitTest()
    {
        // The transmitter reads its id seed from a root of its own; the receiver's root is made
        // after it, so it is the one in force while the test runs.
        m_TxRoot = std::make_unique<TestSupport::TempRoot>();
        m_Tx = std::make_unique<Nmos::NmosConfigurator>();
        ConfigureTransmitter();
        m_Rx = std::make_unique<Rig>(Rig::RECEIVER);
        m_Rx->Rig().Csf().Root().MkDir("/mnt/upload");
    }
    ~NmosConnectTwoUnitTest() override
    {
        m_Rx.reset();
        m_Tx.reset();
        m_TxRoot.reset();
    }

    void ConfigureTransmitter()
    {
        Nmos::GeneralConfig_t config;
        config.name = "unit-tx";
        config.label = "unit-tx";
        config.port = 0;
        config.nics = {{"eth0", "Port 1", XP::CMacAddress(std::string("00:1B:C5:00:00:0A")),
                        XP::CIpAddress(std::string("127.0.0.1"))}};
        config.clocks = {{"clk0", 1}, {"clk1", 0}};
        m_Tx->SetGeneralConfig(config);
        m_Tx->SetRegistrationSeams(m_DnsSd, Registration());
        m_Tx->SetPeerDiscoveryOptions(Discovery());
        Nmos::Device_t device;
        device.deviceName = "R-KTX-4";
        device.label = "unit-tx";
        device.tags = {{"deviceNmosName", {"unit-tx"}}};
        m_Tx->UpdateDevice(Nmos::UPDATE_ADD, device, false);
        Nmos::VideoSender_t video;
        video.deviceName = "R-KTX-4";
        video.id = "Video_sender.1";
        video.width = 1280;
        video.height = 720;
        video.primary = Leg(TX_DESTINATION, TX_PORT, 112);
        video.primaryInterface = "eth0";
        video.format = 1;
        video.tags = {{"streamMode", {"1"}}, {"streamInst", {".1.1.1.1"}}};
        m_Tx->UpdateVideoSender(Nmos::UPDATE_ADD, video, false, false);
    }

    // The receiver's node on a free port, finding its peers through the shared DNS-SD fake.
    void StartReceiver()
    {
        NmosControllerAccess& access = m_Rx->Access();
        access.GeneralConfig().port = 0;
        access.GeneralConfig().multicastDns = true;
        access.GeneralConfig().peerDiscovery = true;
        access.Configurator().SetGeneralConfig(access.GeneralConfig());
        access.Configurator().SetRegistrationSeams(m_DnsSd, Registration());
        access.Configurator().SetPeerDiscoveryOptions(Discovery());
        (void)m_Rx->Engine().UpdateVar("nmosStartup", ".0", "1");
        m_Rx->Controller().Start();
        ASSERT_TRUE(access.NmosStarted());
    }
    void Announce(const std::string& name, uint16_t port)
    {
        Nmos::DnsSdInstance_t instance;
        instance.name = name;
        instance.host = name + ".local";
        instance.address = "127.0.0.1";
        instance.port = port;
        instance.txt = {{"api_proto", "http"}, {"api_ver", "v1.3"}, {"api_auth", "false"}};
        m_DnsSd->Add("_nmos-node._tcp", "local", instance);
    }

    XP::CManualClockScope m_Clock;
    std::shared_ptr<TestSupport::FakeDnsSd> m_DnsSd = std::make_shared<TestSupport::FakeDnsSd>();
    std::unique_ptr<TestSupport::TempRoot> m_TxRoot;
    std::unique_ptr<Nmos::NmosConfigurator> m_Tx;
    std::unique_ptr<Rig> m_Rx;
};

TEST_F(NmosConnectTwoUnitTest, ConnectingTheTransmittersRowTakesItsStreamAndTransportFile)
{
    ASSERT_TRUE(m_Tx->StartNmos());
    Announce("unit-tx", m_Tx->GetPort());
    StartReceiver();
    Announce("unit-rx", m_Rx->Access().Configurator().GetPort());
    const std::string row = "." + Nmos::NodeModel::ToDotted(m_Tx->GetResourceUuid("sender", "Video_sender.1"));

    // Discovery lists the transmitter's video stream as a row of the receiver.
    ASSERT_TRUE(TestSupport::WaitForAdvancing([&] { return m_Rx->Get("nmosdevicestreamChannel", row) == "1"; },
                                              std::chrono::seconds(20), 100));

    ASSERT_TRUE(m_Rx->Rig().Csf().Set("nmosdevicestreamConnect", row, "1").Ok());
    const CSF::COid upload = CSF::COid::Str2Oid("VideoSdp.ch1", false);
    EXPECT_TRUE(TestSupport::WaitForAdvancing([&] { return m_Rx->Get("nmosLastConnectId", ".0") == row; }));
    EXPECT_TRUE(TestSupport::WaitForAdvancing([&] { return m_Rx->Get("uploadProcessFile", upload.OidStr()) == "1"; }));

    EXPECT_EQ(m_Rx->Get("ipmxinputIpAddress", ".1.1.1.1"), TX_DESTINATION);
    EXPECT_EQ(m_Rx->Get("ipmxinputPort", ".1.1.1.1"), std::to_string(TX_PORT));
    EXPECT_EQ(m_Rx->Get("nmosdevicestreamStatus", row), "1");
    EXPECT_EQ(m_Rx->Get("uploadFilePath", upload.OidStr()), "/mnt/upload/nmos_video_temp.sdp");
    const std::string sdp = m_Rx->Rig().Csf().Root().ReadFile("/mnt/upload/nmos_video_temp.sdp");
    EXPECT_NE(sdp.find("c=IN IP4 239.10.0.1"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("m=video 5004 "), std::string::npos) << sdp;
}

} // namespace

} // namespace NmosConnectTwoUnitTestFile
