/*
 * Builds a peer node from fixed records: the constructor makes the node library object under a
 * temporary root, sets its general configuration and fast registration over the shared DNS-SD
 * fake, then adds one device and the senders or receivers of the unit kind. Start serves the node
 * and only then announces it with the port it got. Video builds the sender record that both
 * AddSenders and MoveVideo pass, so a move replaces the same sender id.
 */
#include "support/NmosPeerNode.h"

#include "support/TempRoot.h"

#include <chrono>
#include <string>

namespace TestSupport {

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

Nmos::VideoSender_t Video(const char* destination)
{
    Nmos::VideoSender_t video;
    video.deviceName = "R-KTX-4";
    video.id = "Video_sender.1";
    video.width = 1280;
    video.height = 720;
    video.primary = Leg(destination, 5004, 112);
    video.primaryInterface = "eth0";
    video.tags = {{"streamMode", {"2"}}};
    return video;
}

} // namespace

void NmosPeerNode::MoveVideo(const char* destination)
{
    m_Node->UpdateVideoSender(Nmos::UPDATE_UPDATE, Video(destination), false, false);
}

NmosPeerNode::NmosPeerNode(std::shared_ptr<FakeDnsSd> dnsSd, Unit_e unit)
    : m_DnsSd(std::move(dnsSd)), m_Name(unit == UNIT_TRANSMITTER ? "unit-tx" : "unit-rx")
{
    {
        // A root of its own while it is made: the node's ids come from its root's seed.
        TempRoot root;
        m_Node = std::make_unique<Nmos::NmosConfigurator>();
    }
    Nmos::GeneralConfig_t config;
    config.name = m_Name;
    config.label = m_Name;
    // Port 0 leaves the choice to the node; Start announces what GetPort then reports.
    config.port = 0;
    config.peerDiscovery = false;
    config.nics = {{"eth0", "Port 1", XP::CMacAddress(std::string("00:1B:C5:00:00:0A")),
                    XP::CIpAddress(std::string("127.0.0.1"))}};
    config.clocks = {{"clk0", 1}, {"clk1", 0}};
    m_Node->SetGeneralConfig(config);
    m_Node->SetRegistrationSeams(m_DnsSd, FastRegistration());

    Nmos::Device_t device;
    device.deviceName = unit == UNIT_TRANSMITTER ? "R-KTX-4" : "R-KRX-4";
    device.label = m_Name;
    device.tags = {{"deviceNmosName", {m_Name + "-dev"}}, {"deviceSupportKvm", {"1"}}};
    m_Node->UpdateDevice(Nmos::UPDATE_ADD, device, false);
    if (unit == UNIT_TRANSMITTER) {
        AddSenders();
    } else {
        // UNIT_RECEIVER_TAGGED gives the rows' streamInst tags, UNIT_RECEIVER_UNTAGGED none.
        AddReceivers(unit == UNIT_RECEIVER_TAGGED);
    }
}

void NmosPeerNode::AddSenders()
{
    m_Node->UpdateVideoSender(Nmos::UPDATE_ADD, Video("239.10.0.1"), false, false);

    Nmos::AudioSender_t audio;
    audio.deviceName = "R-KTX-4";
    audio.id = "Audio_sender.1";
    audio.channelCount = 2;
    audio.packetTime = 1000;
    audio.primary = Leg("239.10.0.2", 5006, 97);
    audio.primaryInterface = "eth0";
    m_Node->UpdateAudioSender(Nmos::UPDATE_ADD, audio, false, false);
}

void NmosPeerNode::AddReceivers(bool tagged)
{
    constexpr uint32_t FORMAT_JPEGXS = 4;
    constexpr uint32_t FORMAT_CODEC = 2;
    for (uint32_t group : {1u, 2u}) {
        Nmos::VideoReceiver_t video;
        video.deviceName = "R-KRX-4";
        video.id = "Video_receiver." + std::to_string(group);
        // Group 1 is the JPEG XS receiver on port 5001, group 2 the H.264/H.265 receiver on 5002;
        // with tags, group 2 gets ".2.1.1.1".
        video.format = group == 2 ? FORMAT_CODEC : FORMAT_JPEGXS;
        video.primary = Leg("0.0.0.0", static_cast<uint16_t>(5000 + group), 112);
        video.primaryInterface = "eth0";
        if (tagged) {
            video.tags = {{"streamInst", {"." + std::to_string(group) + ".1.1.1"}}};
        }
        m_Node->UpdateVideoReceiver(Nmos::UPDATE_ADD, video, false, false);
    }
}

NmosPeerNode::~NmosPeerNode() = default;

bool NmosPeerNode::Start()
{
    // When the node cannot serve, nothing is announced and the fake stays without this node.
    if (!m_Node->StartNmos()) {
        return false;
    }
    Nmos::DnsSdInstance_t instance;
    instance.name = m_Name;
    instance.host = m_Name + ".local";
    instance.address = "127.0.0.1";
    instance.port = m_Node->GetPort();
    // The TXT keys describe the Node API as plain HTTP, version v1.3, without authorization.
    instance.txt = {{"api_proto", "http"}, {"api_ver", "v1.3"}, {"api_auth", "false"}};
    m_DnsSd->Add("_nmos-node._tcp", "local", instance);
    return true;
}

Nmos::RegistrationClient::Options_t NmosPeerNode::FastRegistration()
{
    Nmos::RegistrationClient::Options_t options;
    // Every interval is in milliseconds, so heartbeats, retries and browsing come round many times
    // within a second of a test.
    options.heartbeat = 100ms;
    options.requestTimeout = 500ms;
    options.firstBackoff = 50ms;
    options.maxBackoff = 200ms;
    options.browseTime = 10ms;
    options.poll = 10ms;
    options.stopBudget = 500ms;
    return options;
}

Nmos::PeerDiscovery::Options_t NmosPeerNode::FastDiscovery()
{
    Nmos::PeerDiscovery::Options_t options;
    options.requestTimeout = 500ms;
    options.browseTime = 10ms;
    return options;
}

} // namespace TestSupport
