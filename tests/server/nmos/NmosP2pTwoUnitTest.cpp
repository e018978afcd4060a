#include "nmos/NmosSubsystemController.h"
// Two units through the node library on loopback: a receiver's controller discovers a
// transmitter's node (found through a shared FakeDnsSd) and lists it in "NmosDevice", with the
// row of its JPEG XS video sender in "NmosDeviceStream"; its audio sender gets no row. A
// receiver unit's two video receivers are listed on the channels of their paths, with their
// instance tags and without.
#include "csf/CServerDataEngine.h"
#include "nmos/NmosConfigurator.h"
#include "nmos/NodeModel.h"
#include "support/FakeDnsSd.h"
#include "support/NmosControllerAccess.h"
#include "support/NmosControllerRig.h"
#include "support/NmosPeerNode.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace NmosP2pTwoUnitTestFile {

namespace {

using namespace std::chrono_literals;

class NmosP2pTwoUnitTest : public ::testing::Test {
protected:
    NmosP2pTwoUnitTest()
    {
        (void)m_Rig.Csf().Engine().UpdateVar("unitMode", ".0", "1");
        m_Receiver = m_Rig.MakeController();
        m_Access = std::make_unique<NmosControllerAccess>(*m_Receiver);
        m_Access->UseFreePort();
        m_Access->Configurator().SetRegistrationSeams(m_DnsSd, TestSupport::NmosPeerNode::FastRegistration());
        m_Access->Configurator().SetPeerDiscoveryOptions(TestSupport::NmosPeerNode::FastDiscovery());
    }
    ~NmosP2pTwoUnitTest() override { m_Receiver.reset(); }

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
    TestSupport::NmosPeerNode m_Tx{m_DnsSd};
    Nmos::NmosConfigurator* m_Transmitter = &m_Tx.Node();
};

TEST_F(NmosP2pTwoUnitTest, ReceiverListsTheTransmitterAndItsJpegXsVideoSender)
{
    ASSERT_TRUE(m_Tx.Start());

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

class NmosP2pReceiverPeerTest : public NmosP2pTwoUnitTest, public ::testing::WithParamInterface<bool> {};

// A peer reads a receiver's path from the first media type it lists, and its channel from its
// "streamInst" tag where it has one: the JPEG XS receiver is channel 1 and the H.264/H.265 one
// channel 2 either way.
TEST_P(NmosP2pReceiverPeerTest, ReceiverUnitsVideoReceiversAreListedOnTheChannelsOfTheirPaths)
{
    const bool tagged = GetParam();
    TestSupport::NmosPeerNode rx(m_DnsSd, tagged ? TestSupport::NmosPeerNode::UNIT_RECEIVER_TAGGED
                                                 : TestSupport::NmosPeerNode::UNIT_RECEIVER_UNTAGGED);
    ASSERT_TRUE(rx.Start());
    m_Receiver->Start();
    const std::string peerRow = CSF::COid::Str2Oid(rx.Node().GetResourceUuid("node", ""), true).OidStr();
    const auto rowOf = [&](const char* id) {
        return "." + Nmos::NodeModel::ToDotted(rx.Node().GetResourceUuid("receiver", id));
    };
    ASSERT_TRUE(TestSupport::WaitFor(
        [&] { return Rows("NmosDeviceStream").size() == 2 && Rows("NmosDevice").size() == 2; }, 10s))
        << "stream rows: " << Rows("NmosDeviceStream").size() << ", peer rows: " << Rows("NmosDevice").size();
    EXPECT_EQ(Get("nmosdeviceMode", peerRow), "1");

    const std::string jpegXs = rowOf("Video_receiver.1");
    EXPECT_EQ(Get("nmosdevicestreamChannel", jpegXs), "1");
    EXPECT_EQ(Get("nmosdevicestreamName", jpegXs), "unit-rx-JXS");
    const std::string codec = rowOf("Video_receiver.2");
    EXPECT_EQ(Get("nmosdevicestreamChannel", codec), "2");
    EXPECT_EQ(Get("nmosdevicestreamName", codec), "unit-rx-dev-H.26x");
    // Stopped before the peer's node goes, so that no round reads it as it goes.
    m_Receiver.reset();
}

INSTANTIATE_TEST_SUITE_P(Tags, NmosP2pReceiverPeerTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Tagged" : "Untagged"); });

} // namespace

} // namespace NmosP2pTwoUnitTestFile
