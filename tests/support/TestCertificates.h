#pragma once
// A small public-key infrastructure for tests of TLS peers, made with the openssl CLI (Debian
// openssl) into a directory: a CA ("ca.pem", "ca.key"), a server certificate it signed
// ("server.pem", "server.key", unencrypted) and a client certificate it signed ("client.pem")
// whose key ("client.key") is encrypted under the given pass phrase. Valid for two days; nothing
// of it is ever committed:
//
//   TestSupport::TestCertificates pki(dir, "pass phrase");
//   ASSERT_TRUE(pki.Made()) << pki.Error();
//   ... pki.Path("ca.pem") ...
#include <string>
#include <vector>

namespace TestSupport {

class TestCertificates {
public:
    TestCertificates(const std::string& dir, const std::string& clientKeyPassword);

    bool Made() const { return m_Error.empty(); }
    // What openssl said when a step failed; empty when all were made.
    const std::string& Error() const { return m_Error; }
    std::string Path(const std::string& name) const { return m_Dir + "/" + name; }

private:
    bool Openssl(const std::vector<std::string>& args);

    std::string m_Dir;
    std::string m_Error;
};

} // namespace TestSupport
