/*
 * The fixture builds the controller from the rig and wraps it in an NmosControllerAccess, which
 * reaches the peer pass, the vars handler, the event observer, the port choice and the device
 * resource under its mutex. Unit variables are written straight into the engine and read back
 * through the rig. Make must run before any m_Access call, since both pointers stay null until
 * then. Each link test writes the link's variables first, then feeds a peer report or a vars
 * event, then reads the id variable. The tag test starts the controller and gathers update events
 * from its event thread under m_UpdatesLock.
 */
#include "nmos/NmosSubsystemController.h"
// The USB/IP and serial links as peers see them: the device id of the peer each link's address
// names, by unit mode, link state and the peers of the last report, reached both by the peer
// pass and by a change of the link's parameters; and the export side's "UsbDevice" rows as the
// device's product tags, pushed with a device update.
#include "csf/CServerDataEngine.h"
#include "support/NmosControllerAccess.h"
#include "support/NmosControllerRig.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace NmosUsbSerialLinkTestFile {

namespace {

using namespace Nmos::NmosBroadcaster;
using Event_t = NmosSubsystemController::NmosEvent_t;

// The three variable names of one link: its on/off state, the peer address it points at, and the
// variable that receives that peer's device id.
struct Link_t {
    const char* state;
    const char* address;
    const char* id;
};
// Every link test loops over both rows, so USB/IP and serial are held to the same cases.
const Link_t LINKS[] = {{"usbipserverEnable", "usbipserverServerIpAddress", "nmosUsbConnectId"},
                        {"serialConnectState", "serialConnectIpAddress", "nmosSerialConnectId"}};

// One entry of a peer report; the name is derived from the ip and no test checks it.
DeviceInfo_t Peer(const std::string& ip, std::vector<std::string> deviceIds)
{
    DeviceInfo_t peer;
    peer.ip = ip;
    peer.name = "peer " + ip;
    peer.deviceIds = std::move(deviceIds);
    return peer;
}

class NmosUsbSerialLinkTest : public ::testing::Test {
protected:
    // The controller is reset in the body, before any member is destroyed: it goes ahead of
    // m_Access, which was made from it, and ahead of m_Updates and the lock that its observer
    // writes under.
    ~NmosUsbSerialLinkTest() override { m_Controller.reset(); }
    CSF::CServerDataEngine& Engine() { return m_Rig.Csf().Engine(); }
    // The result is discarded, so a write that failed shows up only as a wrong id later.
    void Status(const std::string& name, const std::string& inst, const std::string& value)
    {
        (void)Engine().UpdateVar(name, inst, value);
    }
    std::string Get(const std::string& name, const std::string& inst) { return m_Rig.Csf().Get(name, inst); }
    void Make()
    {
        m_Controller = m_Rig.MakeController();
        m_Access = std::make_unique<NmosControllerAccess>(*m_Controller);
    }
    // Read under the resource mutex because the started controller may change the device on its
    // own thread; "<absent>" tells a missing tag from a tag that is an empty list.
    std::vector<std::string> Tag(const std::string& name)
    {
        XP::CMutexLocker lock(m_Access->ResourceMutex());
        const auto it = m_Access->Device().tags.find(name);
        return it == m_Access->Device().tags.end() ? std::vector<std::string>{"<absent>"} : it->second;
    }
    // A failed insert ends only this helper, not the calling test, because ASSERT_TRUE returns
    // from the function it is in.
    void AddUsbDevice(const std::string& row, const std::string& product)
    {
        CSF::CParam data = CSF::CParam::MakeObject();
        data["usbdeviceProduct"] = CSF::CParam(product);
        ASSERT_TRUE(Engine().InsertRow("UsbDevice", ".1", row, data).Ok());
    }

    TestSupport::NmosControllerRig m_Rig;
    // Update events the event thread ran.
    std::mutex m_UpdatesLock;
    // Guarded by m_UpdatesLock, since the observer runs on the event thread while the test reads.
    std::vector<Event_t> m_Updates;
    std::unique_ptr<NmosSubsystemController> m_Controller;
    std::unique_ptr<NmosControllerAccess> m_Access;
};

TEST_F(NmosUsbSerialLinkTest, LinkIdIsTheFirstDeviceIdOfThePeerAtTheLinksAddress)
{
    struct Case_t {
        const char* what;
        const char* unitMode;
        const char* state;
        const char* address;
        std::map<std::string, DeviceInfo_t> peers;
        const char* id; // the id after the pass; it was "old" before
    };
    // Traces: "found" is mode 1, state 1 and an address equal to peer a's ip, so the id becomes
    // that peer's first device id, "dev-a" and not "dev-a2". Mode 2 keeps "old", state 2 clears
    // the id to "", and state 0 keeps it. In "first key of one address wins" std::map sorts the
    // keys, so "a" is visited before "b" whatever order the initializer lists them in.
    const Case_t cases[] = {
        {"transmitter", "2", "1", "10.0.0.62", {{"a", Peer("10.0.0.62", {"dev-a"})}}, "old"},
        {"found", "1", "1", "10.0.0.62", {{"a", Peer("10.0.0.62", {"dev-a", "dev-a2"})}}, "dev-a"},
        {"unknown address keeps the id", "1", "1", "10.0.0.99", {{"a", Peer("10.0.0.62", {"dev-a"})}}, "old"},
        {"no peers keep the id", "1", "1", "10.0.0.62", {}, "old"},
        {"off", "1", "2", "10.0.0.62", {{"a", Peer("10.0.0.62", {"dev-a"})}}, ""},
        {"other state", "1", "0", "10.0.0.62", {{"a", Peer("10.0.0.62", {"dev-a"})}}, "old"},
        {"first key of one address wins",
         "1",
         "1",
         "10.0.0.62",
         {{"b", Peer("10.0.0.62", {"dev-b"})}, {"a", Peer("10.0.0.62", {"dev-a"})}},
         "dev-a"},
        {"peer without device ids", "1", "1", "10.0.0.62", {{"a", Peer("10.0.0.62", {})}}, ""},
        {"empty address matches an empty ip", "1", "1", "", {{"a", Peer("", {"dev-a"})}}, "dev-a"},
        {"receiver of another mode number", "0", "1", "10.0.0.62", {{"a", Peer("10.0.0.62", {"dev-a"})}}, "dev-a"},
    };
    // The controller is made once, so state carries over between cases; each case therefore
    // rewrites all four variables and resets the id to "old" before the pass.
    Make();
    for (const Link_t& link : LINKS) {
        for (const Case_t& c : cases) {
            Status("unitMode", ".0", c.unitMode);
            Status(link.state, ".1", c.state);
            Status(link.address, ".1", c.address);
            Status(link.id, ".0", "old");
            P2pStatus_t report;
            report.devices = c.peers;
            m_Access->ReceiveP2pInfo(report);
            EXPECT_EQ(Get(link.id, ".0"), c.id) << link.id << ": " << c.what;
        }
    }
}

TEST_F(NmosUsbSerialLinkTest, ChangedLinkParametersLookTheAddressUpAmongTheKnownPeers)
{
    // unitMode is written before Make, so the controller sees receiver mode from its start.
    Status("unitMode", ".0", "1");
    Make();
    P2pStatus_t report;
    report.devices = {{"a", Peer("10.0.0.62", {"dev-a"})}, {"c", Peer("10.0.0.63", {"dev-c"})}};
    // The report is received once, before any link change; the later vars events have to find the
    // address among the peers it left.
    m_Access->ReceiveP2pInfo(report);
    for (const Link_t& link : LINKS) {
        Status(link.state, ".1", "1");
        Status(link.address, ".1", "10.0.0.63");
        // The variable is written before the event, so the engine already holds the address the
        // event reports.
        m_Access->HandleVarsEvent(link.address, ".1", "10.0.0.63");
        EXPECT_EQ(Get(link.id, ".0"), "dev-c") << link.id;
        Status(link.state, ".1", "2");
        // State 2 clears the id on a vars event as well, matching the "off" case of the peer pass.
        m_Access->HandleVarsEvent(link.state, ".1", "2");
        EXPECT_EQ(Get(link.id, ".0"), "") << link.id;
    }
}

// The export side's rows become the product tags, and a device update (type 7: update, the
// device, tags only) is queued for the event thread; no list at all counts as none.
TEST_F(NmosUsbSerialLinkTest, UsbDeviceRowsBecomeTheProductTagsAndQueueADeviceUpdate)
{
    Status("unitMode", ".0", "1");
    (void)m_Rig.Csf().Set("nmosStartup", ".0", "2");
    // The start mode and unit mode are set before Make; the observer is installed and a free port
    // chosen before Start, so the first update is not missed.
    Make();
    m_Access->SetEventObserver([this](const Event_t& event) {
        if (event.type == NmosSubsystemController::EVENT_UPDATE_RESOURCE) {
            std::lock_guard<std::mutex> guard(m_UpdatesLock);
            m_Updates.push_back(event);
        }
    });
    m_Access->UseFreePort();
    m_Controller->Start();
    auto updateCount = [this] {
        std::lock_guard<std::mutex> guard(m_UpdatesLock);
        return m_Updates.size();
    };

    m_Controller->UpdateUsbIpServerStatus();
    EXPECT_EQ(Tag("deviceUsbdeviceProductCount"), std::vector<std::string>{"0"});
    EXPECT_TRUE(Tag("deviceUsbdeviceProduct").empty());
    // ASSERT rather than EXPECT, so m_Updates[0] below is only read once one event is there.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return updateCount() == 1; }));
    {
        std::lock_guard<std::mutex> guard(m_UpdatesLock);
        EXPECT_EQ(m_Updates[0].updateType, Nmos::UPDATE_UPDATE);
        EXPECT_EQ(m_Updates[0].resourceType, NmosSubsystemController::NMOS_RESOURCE_DEVICE);
        EXPECT_TRUE(m_Updates[0].updateFlag);
    }

    // Rows are inserted out of order, yet the products come back in row order .1.1, .1.2, .1.3:
    // Mouse, Camera, Keyboard.
    AddUsbDevice(".1.3", "Keyboard");
    AddUsbDevice(".1.1", "Mouse");
    AddUsbDevice(".1.2", "Camera");
    m_Controller->UpdateUsbIpServerStatus();
    EXPECT_EQ(Tag("deviceUsbdeviceProductCount"), std::vector<std::string>{"3"});
    EXPECT_EQ(Tag("deviceUsbdeviceProduct"), (std::vector<std::string>{"Mouse", "Camera", "Keyboard"}));
    EXPECT_TRUE(TestSupport::WaitFor([&] { return updateCount() == 2; }));

    (void)Engine().RemoveAllRows("UsbDevice", ".1");
    m_Controller->UpdateUsbIpServerStatus();
    EXPECT_EQ(Tag("deviceUsbdeviceProductCount"), std::vector<std::string>{"0"});
    EXPECT_TRUE(Tag("deviceUsbdeviceProduct").empty());
}

} // namespace

} // namespace NmosUsbSerialLinkTestFile
