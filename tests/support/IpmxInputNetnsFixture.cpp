/*
 * Builds a receiver's input source on a veth pair between two namespaces made for each test. SetUp
 * raises the pair first, then the parameter server, then the parameters the input source reads.
 * StartInput creates the source on ".0.1" with the fixture's schedule and HALs. StartCapture runs
 * tshark in the peer namespace, writing to a file made through the device root, and Captured
 * rereads that whole file. TearDown releases everything in reverse: the input source, then the
 * server, then the pair.
 */
#include "support/IpmxInputNetnsFixture.h"

#include "support/ProductDefinitions.h"
#include "support/UnitSetup.h"
#include "support/WaitFor.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace TestSupport {

IpmxInputNetnsFixture::IpmxInputNetnsFixture(const Unit_t& unit) : m_Unit(unit)
{
}

void IpmxInputNetnsFixture::SetUp()
{
    const std::string subnet = m_Unit.subnet;
    NetnsPair::Options_t options;
    options.tag = m_Unit.tag;
    options.unitInterface = "v0";
    options.unitAddress = subnet + ".1/24";
    options.unitMac = m_Unit.mac;
    options.peerInterface = "v1";
    options.peerAddress = subnet + ".2/24";
    m_Net = std::make_unique<NetnsPair>(options);
    // Without root or ip the pair stays down, and GTEST_SKIP returns from SetUp here, before any
    // server exists, so m_Csf stays null.
    if (!m_Net->IsUp()) {
        GTEST_SKIP() << m_Net->SkipReason();
    }
    m_Csf = std::make_unique<CsfFixture>(ProductDefinitions());
    // The forced version file of the namespace the writing thread is in.
    const std::string version = m_Csf->Root()(MulticastMembership::IGMP_VERSION_FILE);
    std::filesystem::create_directories(std::filesystem::path(version).parent_path());
    // A link rather than a copy, so a read through the root path reaches the live file of this
    // namespace.
    std::filesystem::create_symlink(MulticastMembership::IGMP_VERSION_FILE, version);
    CSF::CServerDataEngine& engine = m_Csf->Engine();
    (void)engine.CreateGroup("InputSelection", ".0", nullptr);
    (void)engine.CreateGroup("Igmp", ".1", nullptr);
    (void)engine.CreateGroup("Output", ".0", nullptr);
    (void)engine.CreateList("IpmxInput", ".0", nullptr);
    Set("unitMode", ".0", "1");
    LinkLogicImage(m_Csf->Root(), "rx");
    // Instance ".1" of the adapter parameters describes v0 with the same name, address and MAC
    // that the pair gave it.
    Set("networkadapterIndex", ".1", "0");
    Set("networkadapterName", ".1", "v0");
    Set("networkadapterIpAddress", ".1", subnet + ".1");
    Set("networkadapterMacAddress", ".1", m_Unit.mac);
    Set("outputState", ".0", "1");
    Set("inputselectionIpGroup", ".0", "1");
    Set("inputselectionAudioIpGroup", ".0", "0");
}

void IpmxInputNetnsFixture::TearDown()
{
    // The source goes first because it uses the server. The pair is released last, after the
    // source and server are gone.
    m_Input.reset();
    m_Csf.reset();
    m_Net.reset();
}

void IpmxInputNetnsFixture::Set(const std::string& name, const std::string& inst, const std::string& value)
{
    (void)m_Csf->Engine().UpdateVar(name, CSF::COid(inst), value);
}

bool IpmxInputNetnsFixture::StartCapture(const std::string& filter, const std::vector<std::string>& fields)
{
    // Each call makes a fresh empty file, and StartInPeer truncates it again as tshark's output.
    m_Capture = m_Csf->Root().WriteFile("/tmp/capture.txt", "");
    // tshark says "Capturing on" before its filter takes packets, and the kernel sends its
    // unsolicited reports within a second of a join: under load they went by unseen. So the
    // capture also takes the peer's echo requests, printed last, and counts as live once one
    // of them shows.
    std::vector<std::string> argv = {"tshark", "-i", "v1", "-l", "-n", "-f", "(" + filter + ") or icmp[icmptype] == 8"};
    argv.insert(argv.end(), {"-T", "fields", "-E", "separator=/t"});
    for (const std::string& field : fields) {
        argv.insert(argv.end(), {"-e", field});
    }
    // This is the last field, so an echo request's line ends in a tab, 8 and a newline, which is
    // what the wait below looks for.
    argv.insert(argv.end(), {"-e", "icmp.type"});
    const pid_t pid = m_Net->StartInPeer(argv, m_Capture);
    // A failed start (pid not above 0) gives false at once. Otherwise each try sends one ping from
    // the peer to the unit and rereads the file, for up to 30 s.
    return pid > 0 && WaitFor(
                          [&] {
                              (void)m_Net->RunInPeer({"ping", "-c", "1", "-W", "1", std::string(m_Unit.subnet) + ".1"});
                              return Captured().find("\t8\n") != std::string::npos;
                          },
                          std::chrono::seconds(30));
}

std::string IpmxInputNetnsFixture::Captured() const
{
    std::ifstream in(m_Capture);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void IpmxInputNetnsFixture::StartInput()
{
    // This must come after SetUp made the server. The source shares m_Schedule, which the test
    // runs, and the HALs over the fixture's fake memory.
    m_Input = std::make_unique<IpmxInputSource>(m_Csf->Server(), CSF::COid(".0.1"), m_Schedule, m_Hal, m_St);
}

} // namespace TestSupport
