#include "network/Dot1xConfigGenerator.h"
// Our 802.1X configuration files against the real supplicant: eapol_test (Debian eapoltest)
// reads the generated file and authenticates through hostapd (Debian hostapd), run on loopback
// as a RADIUS server with its own EAP server and certificates the openssl CLI makes for the
// test. PEAP/MSCHAPV2, TTLS/PAP and TLS with an encrypted key must all succeed, also with a
// password holding a quote and a backslash, which the plain quoted form cannot carry.

#include "support/ChildProcess.h"
#include "support/TempRoot.h"
#include "support/TestCertificates.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace Dot1xOracleTestFile {

namespace {

using TestSupport::ChildProcess;

constexpr const char* SECRET = "testing123";
constexpr const char* ODD_PASSWORD = "pa\"ss\\word";
constexpr const char* CONF = "/tmp/ieee8021x.conf";

std::string Hex(const std::string& text)
{
    std::string out;
    char byte[3];
    for (unsigned char c : text) {
        std::snprintf(byte, sizeof(byte), "%02x", c);
        out += byte;
    }
    return out;
}

// A UDP port on loopback nobody uses right now.
int FreeUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    int port = -1;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

class Dot1xOracleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* program : {"hostapd", "eapol_test", "openssl"}) {
            if (ChildProcess::FindProgram(program).empty()) {
                GTEST_SKIP() << program << " not installed (scripts/setup installs hostapd, eapoltest, openssl)";
            }
        }
        m_Root.MkDir("/tmp");
        m_Root.MkDir("/pki");
        const TestSupport::TestCertificates pki(m_Root("/pki"), ODD_PASSWORD);
        ASSERT_TRUE(pki.Made()) << pki.Error();
        ASSERT_TRUE(StartServer());
    }

    // hostapd without a driver, as RADIUS server for loopback clients, with users for each
    // method whose passwords are given in hex so that any byte can be one.
    bool StartServer()
    {
        m_Port = FreeUdpPort();
        if (m_Port <= 0) {
            return false;
        }
        m_Root.WriteFile("/pki/clients", std::string("127.0.0.1/32 ") + SECRET + "\n");
        m_Root.WriteFile("/pki/eap_user", "\"alice\" PEAP\n\"alice\" MSCHAPV2 " + Hex("s3cret") +
                                              " [2]\n\"odd\" PEAP\n\"odd\" MSCHAPV2 " + Hex(ODD_PASSWORD) +
                                              " [2]\n\"bob\" TTLS\n\"bob\" TTLS-PAP " + Hex("pw") +
                                              " [2]\n\"oddt\" TTLS\n\"oddt\" TTLS-PAP " + Hex(ODD_PASSWORD) +
                                              " [2]\n\"unit\" TLS\n");
        const std::string conf =
            m_Root.WriteFile("/pki/hostapd.conf",
                             "driver=none\nlogger_stdout=-1\nlogger_stdout_level=1\neap_server=1\n"
                             "eap_user_file=" +
                                 Pki("eap_user") + "\nca_cert=" + Pki("ca.pem") + "\nserver_cert=" + Pki("server.pem") +
                                 "\nprivate_key=" + Pki("server.key") + "\nradius_server_clients=" + Pki("clients") +
                                 "\nradius_server_auth_port=" + std::to_string(m_Port) + "\n");
        m_Server = std::make_unique<ChildProcess>(std::vector<std::string>{"hostapd", conf}, Pki("hostapd.log"));
        const bool up = m_Server->IsStarted() && TestSupport::WaitFor([&] {
                            return m_Root.ReadFile("/pki/hostapd.log").find("AP-ENABLED") != std::string::npos ||
                                   m_Server->Wait() != ChildProcess::STILL_RUNNING;
                        });
        EXPECT_TRUE(up && m_Server->Wait() == ChildProcess::STILL_RUNNING) << m_Root.ReadFile("/pki/hostapd.log");
        return up && m_Server->Wait() == ChildProcess::STILL_RUNNING;
    }

    // eapol_test with the file at CONF: its last line ("SUCCESS" or "FAILURE") and status.
    std::string Authenticate(int& status, std::string& output)
    {
        status = ChildProcess::Run({"eapol_test", "-c", m_Root(CONF), "-a", "127.0.0.1", "-p", std::to_string(m_Port),
                                    "-s", SECRET, "-t", "10", "-r", "0"},
                                   &output, std::chrono::seconds(30));
        const size_t end = output.find_last_not_of('\n');
        const size_t begin = output.rfind('\n', end);
        return end == std::string::npos ? "" : output.substr(begin == std::string::npos ? 0 : begin + 1, end - begin);
    }

    std::string Pki(const std::string& name) const { return m_Root("/pki/" + name); }

    TestSupport::TempRoot m_Root;
    int m_Port = -1;
    std::unique_ptr<ChildProcess> m_Server;
};

TEST_F(Dot1xOracleTest, EapolTestAuthenticatesWithOurFileForEveryMethod)
{
    const struct {
        const char* identity;
        const char* password;
        const char* keyPassword;
        Dot1xConfigGenerator::EapType type;
    } cases[] = {
        {"alice", "s3cret", "", Dot1xConfigGenerator::EAP_TYPE_PEAP},
        {"odd", ODD_PASSWORD, "", Dot1xConfigGenerator::EAP_TYPE_PEAP},
        {"bob", "pw", "", Dot1xConfigGenerator::EAP_TYPE_TTLS},
        {"oddt", ODD_PASSWORD, "", Dot1xConfigGenerator::EAP_TYPE_TTLS},
        {"unit", "", ODD_PASSWORD, Dot1xConfigGenerator::EAP_TYPE_TLS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.identity) + " / " + c.password);
        const bool tls = c.type == Dot1xConfigGenerator::EAP_TYPE_TLS;
        ASSERT_TRUE(Dot1xConfigGenerator::GenerateDotx1Config(CONF, c.identity, c.password, Pki("ca.pem"),
                                                              tls ? Pki("client.pem") : "",
                                                              tls ? Pki("client.key") : "", c.keyPassword, c.type));
        int status = -1;
        std::string output;
        EXPECT_EQ(Authenticate(status, output), "SUCCESS") << m_Root.ReadFile(CONF) << output;
        EXPECT_EQ(status, 0);
    }
}

// The control that shows the oracle tells the forms apart: the plain quoted form with
// backslash escapes carries a different password, and the server refuses it.
TEST_F(Dot1xOracleTest, PlainQuotedFormOfAPasswordWithAQuoteFails)
{
    m_Root.WriteFile(CONF, "network={\n    key_mgmt=IEEE8021X\n    ca_cert=\"" + Pki("ca.pem") +
                               "\"\n    identity=\"odd\"\n    eap=PEAP\n    password=\"pa\\\"ss\\\\word\"\n"
                               "    phase2=\"auth=MSCHAPV2\"\n}\n");
    int status = -1;
    std::string output;
    EXPECT_EQ(Authenticate(status, output), "FAILURE") << output;
    EXPECT_NE(status, 0);
}

TEST_F(Dot1xOracleTest, WrongPasswordFails)
{
    ASSERT_TRUE(Dot1xConfigGenerator::GenerateDotx1Config(CONF, "alice", "wrong", Pki("ca.pem"), "", "", "",
                                                          Dot1xConfigGenerator::EAP_TYPE_PEAP));
    int status = -1;
    std::string output;
    EXPECT_EQ(Authenticate(status, output), "FAILURE") << output;
}

} // namespace

} // namespace Dot1xOracleTestFile
