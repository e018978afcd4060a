/*
 * Runs a started NmosConfigurator for the IS-05 connection tests. The constructor sets a general
 * config with two loopback NICs, adds one device, subscribes to resource statuses and starts the
 * node. The destructor unsubscribes before stopping it. Tests add sender and receiver records
 * built by the helpers below and reach them over HTTP through Url and the path builders. They then
 * read the statuses that OnStatus collects under m_Lock.
 */
#include "support/NmosConnectionRig.h"

#include "support/WaitFor.h"

namespace TestSupport {

namespace {

using StatusFunctor = XP::CFunctor<void(const Nmos::NmosBroadcaster::ResourceStatus_t&)>;

// Builds one transport leg: destination address and port, the source port as pathPort, and the
// media code.
Nmos::ConnectionConfig_t Leg(const char* address, uint16_t port, uint16_t pathPort, uint8_t mediaCode)
{
    Nmos::ConnectionConfig_t leg;
    leg.mediaCode = mediaCode;
    leg.pathPort = pathPort;
    leg.address = XP::CIpAddress(std::string(address));
    leg.port = port;
    return leg;
}

// Fills the fields that sender and receiver records share. The deviceName matches the device the
// constructor adds; with twoLegs false, the secondary leg and interface keep their defaults.
template <typename Record>
void Legs(Record& record, const std::string& id, bool twoLegs, uint8_t mediaCode)
{
    record.deviceName = "R-KTX-4";
    record.id = id;
    record.primary = Leg("239.1.1.1", 5004, 8000, mediaCode);
    record.primaryInterface = "eth0";
    if (twoLegs) {
        record.secondary = Leg("239.2.1.1", 5006, 8001, mediaCode);
        record.secondaryInterface = "eth1";
    }
}

} // namespace

NmosConnectionRig::NmosConnectionRig()
{
    Nmos::GeneralConfig_t config;
    config.name = "unit-1";
    config.label = "unit-1";
    // Port 0 lets the node take a free port, which Url reads back with GetPort.
    config.port = 0;
    config.ptpDomain = 127;
    config.nics = {
        {"eth0", "Port 1", XP::CMacAddress(std::string("00:1B:C5:00:00:01")), XP::CIpAddress(std::string("127.0.0.1"))},
        {"eth1", "Port 2", XP::CMacAddress(std::string("00:1B:C5:00:00:02")),
         XP::CIpAddress(std::string("127.0.0.2"))}};
    config.clocks = {{"clk0", 1}, {"clk1", 0}};
    m_Node.SetGeneralConfig(config);
    Nmos::Device_t device;
    device.deviceName = "R-KTX-4";
    device.label = "unit-1";
    m_Node.UpdateDevice(Nmos::UPDATE_ADD, device, false);
    // The subscription is made before StartNmos, so statuses reported once the node runs reach
    // OnStatus.
    m_Node.SubscribeInfo(StatusFunctor(this, &NmosConnectionRig::OnStatus));
    (void)m_Node.StartNmos();
}

NmosConnectionRig::~NmosConnectionRig()
{
    // Unsubscribes before stopping, so OnStatus is no longer called into a rig that is being
    // destroyed.
    m_Node.UnsubscribeInfo(StatusFunctor(this, &NmosConnectionRig::OnStatus));
    m_Node.StopNmos();
}

Nmos::VideoSender_t NmosConnectionRig::VideoSender(const std::string& id, bool twoLegs) const
{
    Nmos::VideoSender_t sender;
    Legs(sender, id, twoLegs, 112);
    sender.width = 1280;
    sender.height = 720;
    sender.frameRate = 5; // 50
    sender.sampling = 1;
    sender.colorimetry = 1;
    sender.bitDepth = 10;
    return sender;
}

Nmos::AudioSender_t NmosConnectionRig::AudioSender(const std::string& id) const
{
    Nmos::AudioSender_t sender;
    // The audio sender always has one leg, payload 97.
    Legs(sender, id, false, 97);
    sender.channelCount = 2;
    sender.packetTime = 1000;
    return sender;
}

Nmos::VideoReceiver_t NmosConnectionRig::VideoReceiver(const std::string& id, bool twoLegs) const
{
    Nmos::VideoReceiver_t receiver;
    Legs(receiver, id, twoLegs, 112);
    return receiver;
}

void NmosConnectionRig::AddVideoSender(const std::string& id, bool twoLegs)
{
    // Adds the record VideoSender builds, with both trailing flags false; the receiver and audio
    // variants below work the same way.
    m_Node.UpdateVideoSender(Nmos::UPDATE_ADD, VideoSender(id, twoLegs), false, false);
}

void NmosConnectionRig::AddAudioSender(const std::string& id)
{
    m_Node.UpdateAudioSender(Nmos::UPDATE_ADD, AudioSender(id), false, false);
}

void NmosConnectionRig::AddVideoReceiver(const std::string& id, bool twoLegs)
{
    m_Node.UpdateVideoReceiver(Nmos::UPDATE_ADD, VideoReceiver(id, twoLegs), false, false);
}

std::string NmosConnectionRig::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_Node.GetPort()) + path;
}

std::string NmosConnectionRig::SenderPath(const std::string& id) const
{
    // The node maps the record id to its resource UUID; the trailing slash lets callers append
    // "staged" or "active".
    return "/x-nmos/connection/v1.1/single/senders/" + Uuid("sender", id) + "/";
}

std::string NmosConnectionRig::ReceiverPath(const std::string& id) const
{
    return "/x-nmos/connection/v1.1/single/receivers/" + Uuid("receiver", id) + "/";
}

std::string NmosConnectionRig::Uuid(const std::string& kind, const std::string& id) const
{
    return m_Node.GetResourceUuid(kind, id);
}

std::vector<Nmos::NmosBroadcaster::ResourceStatus_t> NmosConnectionRig::Statuses() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Statuses;
}

// Polls through Statuses, so each check takes the lock; returns false if WaitFor's bound passes
// first.
bool NmosConnectionRig::WaitForStatuses(size_t count) const
{
    return WaitFor([&] { return Statuses().size() >= count; });
}

// Called by the node for each status it reports; statuses are appended under m_Lock in arrival
// order.
void NmosConnectionRig::OnStatus(const Nmos::NmosBroadcaster::ResourceStatus_t& status)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Statuses.push_back(status);
}

} // namespace TestSupport
