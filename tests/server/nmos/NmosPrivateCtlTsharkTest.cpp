// Private control on the wire: the controller in the unit's namespace posts to a listener
// (socat) in the peer's namespace, and tshark on the peer's interface reads each request: one
// POST to "/x-nmos-ext/privateCtl" whose body is ReStartVcuGop per call, ten calls ten requests,
// and a peer address that is no plain IPv4 address sends nothing. Needs root (the namespaces,
// the capture) and socat and tshark (scripts/setup installs both): skipped with the reason
// otherwise.
#include "nmos/NmosSubsystemController.h"

#include "support/LogCapture.h"
#include "support/NetnsPair.h"
#include "support/NmosControllerAccess.h"
#include "support/NmosControllerRig.h"
#include "support/SplitText.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace NmosPrivateCtlTsharkTestFile {

namespace {

constexpr uint16_t PORT = 8181;
const char* const PEER = "10.77.0.2";
const char* const UNIT = "10.77.0.1";

bool HasProgram(const char* name)
{
    for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/bin/"}) {
        if (::access((std::string(dir) + name).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class NmosPrivateCtlTsharkTest : public ::testing::Test {
protected:
    ~NmosPrivateCtlTsharkTest() override
    {
        m_Controller.reset();
        m_Net.reset();
    }
    // The POST requests tshark saw, as "uri body".
    std::vector<std::string> Posts() const
    {
        std::vector<std::string> posts;
        for (const std::string& line : TestSupport::SplitText(ReadFile(m_Capture), '\n')) {
            const std::vector<std::string> fields = TestSupport::SplitText(line, '\t');
            if (fields.size() >= 3 && fields[0] == "POST") {
                posts.push_back(fields[1] + " " + fields[2]);
            }
        }
        return posts;
    }
    bool StartCapture()
    {
        m_Capture = m_Rig.Csf().Root().WriteFile("/tmp/capture.txt", "");
        const std::string port = std::to_string(PORT);
        // clang-format off
        const std::vector<std::string> argv = {
            "tshark", "-i", "peer0", "-l", "-n", "-f", "tcp port " + port + " or icmp",
            "-d", "tcp.port==" + port + ",http", "-T", "fields", "-E", "separator=/t",
            "-e", "http.request.method", "-e", "http.request.uri", "-e", "http.file_data", "-e", "icmp.type"};
        // clang-format on
        const pid_t pid = m_Net->StartInPeer(argv, m_Capture);
        // The peer's echo requests show that the capture runs.
        return pid > 0 && TestSupport::WaitFor(
                              [&] {
                                  (void)m_Net->RunInPeer({"ping", "-c", "1", "-W", "1", UNIT});
                                  return ReadFile(m_Capture).find("\t8\n") != std::string::npos;
                              },
                              std::chrono::seconds(30));
    }

    TestSupport::NmosControllerRig m_Rig;
    std::unique_ptr<TestSupport::NetnsPair> m_Net;
    std::unique_ptr<NmosSubsystemController> m_Controller;
    std::unique_ptr<NmosControllerAccess> m_Access;
    std::string m_Capture;
};

TEST_F(NmosPrivateCtlTsharkTest, EachCallIsOnePostWithTheMessageAndABadAddressSendsNothing)
{
    if (!HasProgram("socat") || !HasProgram("tshark")) {
        GTEST_SKIP() << "socat or tshark is not installed (scripts/setup installs both)";
    }
    TestSupport::NetnsPair::Options_t options;
    options.tag = "prvctl";
    m_Net = std::make_unique<TestSupport::NetnsPair>(options);
    if (!m_Net->IsUp()) {
        GTEST_SKIP() << m_Net->SkipReason();
    }
    // A listener that reads and never answers: each request ends at the (shortened) time-out.
    ASSERT_GT(m_Net->StartInPeer(
                  {"socat", "-u", "TCP-LISTEN:" + std::to_string(PORT) + ",reuseaddr,fork", "OPEN:/dev/null,wronly"},
                  m_Rig.Csf().Root().WriteFile("/tmp/socat.txt", "")),
              0);
    ASSERT_TRUE(m_Net->WaitForPeerListening(PORT));
    ASSERT_TRUE(StartCapture()) << ReadFile(m_Capture);

    // Built here, so the event thread is born in the unit's namespace.
    m_Controller = m_Rig.MakeController();
    m_Access = std::make_unique<NmosControllerAccess>(*m_Controller);
    m_Access->SetPrivateCtlTimeoutMs(150);
    m_Access->UseFreePort();
    m_Controller->Start();
    TestSupport::LogCapture log("sw.nmos.controller");

    const std::string expected = "/x-nmos-ext/privateCtl ReStartVcuGop";
    m_Access->SetPeer(PEER, std::to_string(PORT));
    m_Controller->SendPrivateCtl();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Posts().size() == 1; })) << ReadFile(m_Capture);
    EXPECT_EQ(Posts(), std::vector<std::string>{expected});

    for (int i = 0; i < 10; ++i) {
        m_Controller->SendPrivateCtl();
    }
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Posts().size() >= 11; })) << ReadFile(m_Capture);
    EXPECT_EQ(Posts(), std::vector<std::string>(11, expected));
    EXPECT_TRUE(TestSupport::WaitFor([&] { return log.Count("curl_easy_perform() failed") == 11; }));

    // A forged address, then a good request as the marker that the queue got past it.
    m_Access->SetPeer("1.2.3.4/x", "");
    m_Controller->SendPrivateCtl();
    m_Access->SetPeer(PEER, std::to_string(PORT));
    m_Controller->SendPrivateCtl();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Posts().size() >= 12; })) << ReadFile(m_Capture);
    EXPECT_EQ(Posts().size(), 12u);
    EXPECT_TRUE(log.Contains("private control not sent"));
}

} // namespace

} // namespace NmosPrivateCtlTsharkTestFile
