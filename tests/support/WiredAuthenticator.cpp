/*
 * Sets up hostapd as the authenticator of a wired 802.1X port. The constructor writes the EAP user
 * file and a config that points at the certificates. Start launches hostapd in the peer namespace
 * with its log in dir, then polls that log. Log reads the log back, so it shows only the
 * not-started note until Start has run.
 */
#include "support/WiredAuthenticator.h"

#include "support/TempRoot.h"
#include "support/TestCertificates.h"
#include "support/WaitFor.h"

namespace TestSupport {

namespace {

// Both address fields are cleared, so neither end of the pair gets an address.
NetnsPair::Options_t Unaddressed(const std::string& tag)
{
    NetnsPair::Options_t options;
    options.tag = tag;
    options.unitAddress = "";
    options.peerAddress = "";
    return options;
}

} // namespace

WiredAuthenticator::WiredAuthenticator(const TempRoot& dir, const TestCertificates& pki, const std::string& tag,
                                       const std::string& eapUsers)
    : m_Dir(dir), m_Net(Unaddressed(tag))
{
    dir.WriteFile("/eap_user", eapUsers);
    m_Conf =
        dir.WriteFile("/hostapd.conf", "interface=peer0\ndriver=wired\nieee8021x=1\neapol_version=2\neap_server=1\n"
                                       "logger_stdout=-1\nlogger_stdout_level=1\neap_user_file=" +
                                           dir("/eap_user") + "\nca_cert=" + pki.Path("ca.pem") + "\nserver_cert=" +
                                           pki.Path("server.pem") + "\nprivate_key=" + pki.Path("server.key") + "\n");
}

bool WiredAuthenticator::Start()
{
    m_Pid = m_Net.StartInPeer({"hostapd", m_Conf}, m_Dir("/hostapd.log"));
    // Start succeeds only once the log holds AP-ENABLED within WaitFor's default five seconds. A
    // launch that returns no positive pid skips the wait.
    return m_Pid > 0 && WaitFor([&] { return m_Dir.ReadFile("/hostapd.log").find("AP-ENABLED") != std::string::npos; });
}

std::string WiredAuthenticator::Log() const
{
    return m_Pid > 0 ? m_Dir.ReadFile("/hostapd.log") : "hostapd was not started";
}

} // namespace TestSupport
