#pragma once
// hostapd (Debian hostapd) as the authenticator of a wired 802.1X port: its wired driver and
// its own EAP server, with the users given and the server certificate of a TestCertificates,
// on the peer's end of a NetnsPair whose ends have no addresses. The calling thread is moved to
// the unit's end, where a supplicant under test then runs; hostapd and both namespaces go with
// the object. Construct, use and destroy it on one thread:
//
//   TestSupport::WiredAuthenticator hostapd(dir, pki, "dot1x", "\"alice\" PEAP\n...");
//   if (!hostapd.IsUp()) GTEST_SKIP() << hostapd.SkipReason();
//   ASSERT_TRUE(hostapd.Start()) << hostapd.Log();
#include "support/NetnsPair.h"

#include <string>
#include <sys/types.h>

namespace TestSupport {

class TempRoot;
class TestCertificates;

class WiredAuthenticator {
public:
    // Writes "/eap_user" (eapUsers, hostapd's EAP user file) and "/hostapd.conf" into dir and
    // brings up the pair named with tag.
    WiredAuthenticator(const TempRoot& dir, const TestCertificates& pki, const std::string& tag,
                       const std::string& eapUsers);
    WiredAuthenticator(const WiredAuthenticator&) = delete;
    WiredAuthenticator& operator=(const WiredAuthenticator&) = delete;

    bool IsUp() const { return m_Net.IsUp(); }
    const std::string& SkipReason() const { return m_Net.SkipReason(); }
    // Starts hostapd in the peer and waits until it has enabled the port; false when it could
    // not be started or never got there.
    bool Start();
    // What hostapd has written so far, or why it is not running.
    std::string Log() const;

private:
    const TempRoot& m_Dir;
    NetnsPair m_Net;
    std::string m_Conf;
    pid_t m_Pid = -1;
};

} // namespace TestSupport
