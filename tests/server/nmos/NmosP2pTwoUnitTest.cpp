#include "nmos/NmosSubsystemController.h"
// Two units through the node library on loopback: a receiver's controller discovers a
// transmitter's node (found through a shared FakeDnsSd) and lists it in "NmosDevice", with the
// row of its JPEG XS video sender in "NmosDeviceStream"; its audio sender gets no row.
#include "csf/CServerDataEngine.h"
#include "nmos/NmosConfigurator.h"
#include "nmos/NodeModel.h"
#include "support/FakeDnsSd.h"
#include "support/NmosControllerAccess.h"
#include "support/NmosControllerRig.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace NmosP2pTwoUnitTestFile {

namespace {

using namespace std::chrono_literals;

Nmos::ConnectionConfig_t Leg(const char* address, uint16_t port, uint8_t mediaCode)
{
    Nmos::ConnectionConfig_t leg;
    leg.mediaCode = mediaCode;
    leg.pathPort = 8000;
    leg.address = XP::CIpAddress(std::string(address));
    leg.port = port;
    return leg;
}

Nmos::RegistrationClient::Options_t FastRegistration()
{
    Nmos::RegistrationClient::Options_t options;
    options.heartbeat = 100ms;
    options.requestTimeout = 500ms;
    options.firstBackoff = 50ms;
    options.maxBackoff = 200ms;
    options.browseTime = 10ms;
    options.poll = 10ms;
    options.stopBudget = 500ms;
    return options;
}

Nmos::PeerDiscovery::Options_t FastDiscovery()
{
    Nmos::PeerDiscovery::Options_t options;
    options.requestTimeout = 500ms;
    options.browseTime = 10ms;
    return options;
}

class NmosP2pTwoUnitTest : public ::testing::Test {
protected:
    NmosP2pTwoUnitTest()
    {
        (void)m_Rig.Csf().Engine().UpdateVar("unitMode", ".0", "1");
        m_Receiver = m_Rig.MakeController();
        m_Access = std::make_unique<NmosControllerAccess>(*m_Receiver);
        m_Access->UseFreePort();
        m_Access->Configurator().SetRegistrationSeams(m_DnsSd, FastRegistration());
        m_Access->Configurator().SetPeerDiscoveryOptions(FastDiscovery());
        {
            // A root of its own while it is made: the node's ids come from its root's seed.
            TestSupport::TempRoot root;
            m_Transmitter = std::make_unique<Nmos::NmosConfigurator>();
        }
        ConfigureTransmitter();
    }
    ~NmosP2pTwoUnitTest() override
    {
        m_Receiver.reset();
        m_Transmitter.reset();
    }

    void ConfigureTransmitter()
    {
        Nmos::GeneralConfig_t config;
        config.name = "unit-tx";
        config.label = "unit-tx";
        config.port = 0;
        config.peerDiscovery = false;
        config.nics = {{"eth0", "Port 1", XP::CMacAddress(std::string("00:1B:C5:00:00:0A")),
                        XP::CIpAddress(std::string("127.0.0.1"))}};
        config.clocks = {{"clk0", 1}, {"clk1", 0}};
        m_Transmitter->SetGeneralConfig(config);
        m_Transmitter->SetRegistrationSeams(m_DnsSd, FastRegistration());

        Nmos::Device_t device;
        device.deviceName = "R-KTX-4";
        device.label = "unit-tx";
        device.tags = {{"deviceNmosName", {"unit-tx-dev"}}, {"deviceSupportKvm", {"1"}}};
        m_Transmitter->UpdateDevice(Nmos::UPDATE_ADD, device, false);

        Nmos::VideoSender_t video;
        video.deviceName = "R-KTX-4";
        video.id = "Video_sender.1";
        video.width = 1280;
        video.height = 720;
        video.primary = Leg("239.10.0.1", 5004, 112);
        video.primaryInterface = "eth0";
        video.tags = {{"streamMode", {"2"}}};
        m_Transmitter->UpdateVideoSender(Nmos::UPDATE_ADD, video, false, false);

        Nmos::AudioSender_t audio;
        audio.deviceName = "R-KTX-4";
        audio.id = "Audio_sender.1";
        audio.channelCount = 2;
        audio.packetTime = 1000;
        audio.primary = Leg("239.10.0.2", 5006, 97);
        audio.primaryInterface = "eth0";
        m_Transmitter->UpdateAudioSender(Nmos::UPDATE_ADD, audio, false, false);
    }
    std::vector<std::string> Rows(const std::string& list)
    {
        const CSF::CParam groups = m_Rig.Csf().Engine().GetGroups("test", CSF::CParam(list), ".0", false).Val();
        std::vector<std::string> rows;
        for (size_t i = 0; i < groups[list].Length(); ++i) {
            rows.push_back(groups[list].GetKey(i));
        }
        return rows;
    }
    std::string Get(const std::string& name, const std::string& inst) { return m_Rig.Csf().Get(name, inst); }

    std::shared_ptr<TestSupport::FakeDnsSd> m_DnsSd = std::make_shared<TestSupport::FakeDnsSd>();
    TestSupport::NmosControllerRig m_Rig;
    std::unique_ptr<NmosSubsystemController> m_Receiver;
    std::unique_ptr<NmosControllerAccess> m_Access;
    std::unique_ptr<Nmos::NmosConfigurator> m_Transmitter;
};

TEST_F(NmosP2pTwoUnitTest, ReceiverListsTheTransmitterAndItsJpegXsVideoSender)
{
    ASSERT_TRUE(m_Transmitter->StartNmos());
    Nmos::DnsSdInstance_t instance;
    instance.name = "unit-tx";
    instance.host = "unit-tx.local";
    instance.address = "127.0.0.1";
    instance.port = m_Transmitter->GetPort();
    instance.txt = {{"api_proto", "http"}, {"api_ver", "v1.3"}, {"api_auth", "false"}};
    m_DnsSd->Add("_nmos-node._tcp", "local", instance);

    m_Receiver->Start();
    const std::string peerRow = CSF::COid::Str2Oid(m_Transmitter->GetResourceUuid("node", ""), true).OidStr();
    const std::string streamRow =
        "." + Nmos::NodeModel::ToDotted(m_Transmitter->GetResourceUuid("sender", "Video_sender.1"));
    // The pass inserts a new peer's stream rows before its device row: wait for both.
    ASSERT_TRUE(TestSupport::WaitFor(
        [&] { return Rows("NmosDeviceStream").size() == 1 && Rows("NmosDevice").size() == 2; }, 10s))
        << "no stream row; peer rows: " << Rows("NmosDevice").size();

    EXPECT_EQ(Rows("NmosDevice"), (std::vector<std::string>{".0", peerRow}));
    EXPECT_EQ(Get("nmosdeviceName", peerRow), "unit-tx");
    EXPECT_EQ(Get("nmosdeviceIp", peerRow), "127.0.0.1");
    EXPECT_EQ(Get("nmosdevicePort", peerRow), std::to_string(m_Transmitter->GetPort()));
    EXPECT_EQ(Get("nmosdeviceMode", peerRow), "2");

    EXPECT_EQ(Rows("NmosDeviceStream"), std::vector<std::string>{streamRow});
    EXPECT_EQ(Get("nmosdevicestreamName", streamRow), "unit-tx-JXS");
    EXPECT_EQ(Get("nmosdevicestreamChannel", streamRow), "1");
    EXPECT_EQ(Get("nmosdevicestreamType", streamRow), "1");
    EXPECT_EQ(Get("nmosdevicestreamIp", streamRow), "239.10.0.1");
    EXPECT_EQ(Get("nmosdevicestreamPort", streamRow), "5004");
    EXPECT_EQ(Get("nmosdevicestreamUnicastIp", streamRow), "127.0.0.1");
    EXPECT_EQ(Get("nmosdevicestreamTransportMode", streamRow), "2");
    EXPECT_EQ(Get("nmosdevicestreamKvmSupport", streamRow), "1");
}

} // namespace

} // namespace NmosP2pTwoUnitTestFile
