/*
 * Builds two NMOS nodes in one process that find each other through one shared FakeDnsSd, and
 * records A's peer reports and the resource statuses of both nodes under one mutex. The
 * constructor makes each node right after its own root, gives both the same resources under
 * different names and MACs, then subscribes the rig's callbacks, which the destructor removes
 * before resetting nodes and roots. Start brings up B, then A, and announces both again once their
 * ports are known. NextRound starts one discovery round of A with a probe subscription and a
 * virtual-clock step, then waits for the report count to grow.
 */
#include "support/NmosPeerRig.h"

#include "nmos/NodeModel.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"

namespace TestSupport {

namespace {

using ReportFunctor = XP::CFunctor<void(const Nmos::NmosBroadcaster::P2pStatus_t&)>;
using StatusFunctor = XP::CFunctor<void(const Nmos::NmosBroadcaster::ResourceStatus_t&)>;

// Only the address, port and media code change between legs; pathPort is 8000 for every leg.
Nmos::ConnectionConfig_t Leg(const char* address, uint16_t port, uint8_t mediaCode)
{
    Nmos::ConnectionConfig_t leg;
    leg.mediaCode = mediaCode;
    leg.pathPort = 8000;
    leg.address = XP::CIpAddress(std::string(address));
    leg.port = port;
    return leg;
}

// A subscriber that only asks for a report: subscribing one is what a re-registration does.
struct AskProbe {
    // Empty, because NextRound removes the probe at once: subscribing it is the whole point, and
    // nothing it might see is kept.
    void Seen(const Nmos::NmosBroadcaster::P2pStatus_t&) {}
};

} // namespace

NmosPeerRig::NmosPeerRig(std::chrono::milliseconds requestTimeout)
    : m_DnsSd(std::make_shared<FakeDnsSd>()), m_Timeout(requestTimeout)
{
    // Each node reads its id seed from its own root when it is made.
    m_RootA = std::make_unique<TempRoot>();
    // The order root A, node A, root B, node B keeps each node reading its seed from the root made
    // just before it.
    m_A = std::make_unique<Nmos::NmosConfigurator>();
    m_RootB = std::make_unique<TempRoot>();
    m_B = std::make_unique<Nmos::NmosConfigurator>();
    // Distinct names and MACs are the only difference between the two nodes' configuration.
    Configure(*m_A, "unit-a", "00:1B:C5:00:00:0A");
    Configure(*m_B, "unit-b", "00:1B:C5:00:00:0B");
    // Only A's peer reports are recorded; B is subscribed for statuses alone.
    m_A->SubscribeP2pUpdate(ReportFunctor(this, &NmosPeerRig::OnReport));
    m_A->SubscribeInfo(StatusFunctor(this, &NmosPeerRig::OnStatusA));
    m_B->SubscribeInfo(StatusFunctor(this, &NmosPeerRig::OnStatusB));
}

NmosPeerRig::~NmosPeerRig()
{
    // A is null here after DestroyA, while B lives until the end, so only A's unsubscribe is
    // guarded.
    if (m_A) {
        m_A->UnsubscribeP2pUpdate(ReportFunctor(this, &NmosPeerRig::OnReport));
        m_A->UnsubscribeInfo(StatusFunctor(this, &NmosPeerRig::OnStatusA));
    }
    m_B->UnsubscribeInfo(StatusFunctor(this, &NmosPeerRig::OnStatusB));
    // Each node is reset before its root, B before A.
    m_B.reset();
    m_RootB.reset();
    m_A.reset();
    m_RootA.reset();
}

void NmosPeerRig::Configure(Nmos::NmosConfigurator& node, const std::string& name, const char* mac)
{
    Nmos::GeneralConfig_t config;
    config.name = name;
    config.label = name;
    // Port 0 leaves the port choice to the node; GetPort gives the real one after StartNmos.
    config.port = 0;
    config.nics = {{"eth0", "Port 1", XP::CMacAddress(std::string(mac)), XP::CIpAddress(std::string("127.0.0.1"))}};
    config.clocks = {{"clk0", 1}, {"clk1", 0}};
    node.SetGeneralConfig(config);

    SetTimeouts(node);

    Nmos::Device_t device;
    device.deviceName = "R-KTX-4";
    device.label = name;
    device.tags = {{"deviceNmosName", {name + "-dev"}}, {"deviceSupportKvm", {"1"}}};
    node.UpdateDevice(Nmos::UPDATE_ADD, device, false);

    Nmos::VideoSender_t video;
    video.deviceName = "R-KTX-4";
    video.id = "Video_sender.1";
    video.width = 1280;
    video.height = 720;
    video.primary = Leg("239.10.0.1", 5004, 112);
    video.primaryInterface = "eth0";
    video.format = 1; // JPEG XS
    video.tags = {{"streamMode", {"2"}}, {"streamInst", {".1.1.1.1"}}};
    node.UpdateVideoSender(Nmos::UPDATE_ADD, video, false, false);

    Nmos::AudioSender_t audio;
    audio.deviceName = "R-KTX-4";
    audio.id = "Audio_sender.1";
    audio.channelCount = 2;
    audio.packetTime = 1000;
    audio.primary = Leg("239.10.0.2", 5006, 97);
    audio.primaryInterface = "eth0";
    node.UpdateAudioSender(Nmos::UPDATE_ADD, audio, false, false);

    Nmos::VideoReceiver_t receiver;
    receiver.deviceName = "R-KTX-4";
    receiver.id = "Video_receiver.1";
    receiver.primary = Leg("0.0.0.0", 5010, 112);
    receiver.primaryInterface = "eth0";
    receiver.tags = {{"streamMode", {"2"}}};
    node.UpdateVideoReceiver(Nmos::UPDATE_ADD, receiver, false, false);
}

// Both nodes get the same short registration and discovery timings, with m_Timeout as the
// per-request limit of each.
void NmosPeerRig::SetTimeouts(Nmos::NmosConfigurator& node)
{
    Nmos::RegistrationClient::Options_t registration;
    registration.heartbeat = std::chrono::milliseconds(100);
    registration.requestTimeout = m_Timeout;
    registration.firstBackoff = std::chrono::milliseconds(50);
    registration.maxBackoff = std::chrono::milliseconds(200);
    registration.browseTime = std::chrono::milliseconds(10);
    registration.poll = std::chrono::milliseconds(10);
    registration.stopBudget = std::chrono::milliseconds(500);
    // The same FakeDnsSd goes to both nodes, so every Announce is visible to both.
    node.SetRegistrationSeams(m_DnsSd, registration);
    Nmos::PeerDiscovery::Options_t peers;
    // The round interval equals INTERVAL_MS, which NextRound advances by, so one advance brings
    // exactly one round due.
    peers.interval = std::chrono::milliseconds(INTERVAL_MS);
    peers.requestTimeout = m_Timeout;
    peers.browseTime = std::chrono::milliseconds(10);
    node.SetPeerDiscoveryOptions(peers);
}

// Applies to both nodes at once by re-sending the full option sets; the header requires a call
// before Start.
void NmosPeerRig::SetRequestTimeout(std::chrono::milliseconds requestTimeout)
{
    m_Timeout = requestTimeout;
    SetTimeouts(*m_A);
    SetTimeouts(*m_B);
}

void NmosPeerRig::Start()
{
    (void)m_B->StartNmos();
    // B is started first, so its announcement already carries its real port.
    Announce("unit-b", m_B->GetPort());
    Announce("unit-a", m_A->GetPort()); // 0 until started: announced again below
    (void)m_A->StartNmos();
    // Clears the port-0 entry of A along with B's, announces A with its real port, and the next
    // line restores B.
    OnlyA();
    Announce("unit-b", m_B->GetPort());
    // The first round reports whatever it saw; later rounds then start only as the test moves time.
    (void)WaitFor([&] { return !Reports().empty(); }, std::chrono::seconds(30));
}

void NmosPeerRig::Announce(const std::string& name, uint16_t port)
{
    Nmos::DnsSdInstance_t instance;
    instance.name = name;
    instance.host = name + ".local";
    instance.address = "127.0.0.1";
    instance.port = port;
    instance.txt = {{"api_proto", "http"}, {"api_ver", "v1.3"}, {"api_auth", "false"}};
    m_DnsSd->Add("_nmos-node._tcp", "local", instance);
}

// After DestroyA, m_A is null, so this leaves the fake registry with no announcements at all.
void NmosPeerRig::OnlyA()
{
    m_DnsSd->Clear();
    if (m_A) {
        Announce("unit-a", m_A->GetPort());
    }
}

// After this A(), Start, NextRound and SetRequestTimeout dereference a null m_A, so tests must not
// call them.
void NmosPeerRig::DestroyA()
{
    m_A->UnsubscribeP2pUpdate(ReportFunctor(this, &NmosPeerRig::OnReport));
    m_A->UnsubscribeInfo(StatusFunctor(this, &NmosPeerRig::OnStatusA));
    m_A.reset();
}

std::string NmosPeerRig::Dotted(Nmos::NmosConfigurator& node, const std::string& kind, const std::string& id) const
{
    return Nmos::NodeModel::ToDotted(node.GetResourceUuid(kind, id));
}

// Returns a copy taken under the lock, so callers can read it while node threads keep appending.
std::vector<Nmos::NmosBroadcaster::P2pStatus_t> NmosPeerRig::Reports() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Reports;
}

Nmos::NmosBroadcaster::P2pStatus_t NmosPeerRig::LastReport() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // A default-constructed report stands for "none yet".
    return m_Reports.empty() ? Nmos::NmosBroadcaster::P2pStatus_t{} : m_Reports.back();
}

bool NmosPeerRig::NextRound(std::chrono::milliseconds within)
{
    // The count is taken before the round is triggered, so a report arriving right after the clock
    // step still counts as new.
    const size_t before = Reports().size();
    AskProbe probe;
    m_A->SubscribeP2pUpdate(ReportFunctor(&probe, &AskProbe::Seen));
    m_A->UnsubscribeP2pUpdate(ReportFunctor(&probe, &AskProbe::Seen));
    // One interval, e.g. 2000 ms, brings the next round of A due under the manual clock.
    XP::CClock::Advance(INTERVAL_MS);
    // True as soon as any report beyond the earlier count arrives within the bound.
    return WaitFor([&] { return Reports().size() > before; }, within);
}

std::vector<Nmos::NmosBroadcaster::ResourceStatus_t> NmosPeerRig::Statuses(Nmos::NmosConfigurator& node) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Any node other than A, B included, yields B's statuses; after DestroyA, m_A.get() is null
    // and no node matches A.
    return &node == m_A.get() ? m_StatusesA : m_StatusesB;
}

bool NmosPeerRig::WaitForStatuses(Nmos::NmosConfigurator& node, size_t count) const
{
    // Counts are cumulative since construction, so count is a total, not a number of new statuses.
    return WaitFor([&] { return Statuses(node).size() >= count; });
}

// Called from the node, possibly on its own thread, hence the lock shared with Reports.
void NmosPeerRig::OnReport(const Nmos::NmosBroadcaster::P2pStatus_t& status)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Reports.push_back(status);
}

void NmosPeerRig::OnStatusA(const Nmos::NmosBroadcaster::ResourceStatus_t& status)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_StatusesA.push_back(status);
}

void NmosPeerRig::OnStatusB(const Nmos::NmosBroadcaster::ResourceStatus_t& status)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_StatusesB.push_back(status);
}

} // namespace TestSupport
