// The node's HTTP side against clients that break the protocol or hold connections, through a
// raw socket client: request bodies at and one byte over each endpoint's limit; a NUL in the
// request line, two differing Content-Length headers and an unknown Transfer-Encoding answered
// at once; a good client from a second loopback address answered within a second while one
// address holds 64 slow connections or 200 idle ones; a request that trickles its headers is
// cut off at its deadline.
#include "nmos/NmosConfigurator.h"

#include "nmos/NodeServer.h"
#include "nmos/StreamCompatibilityApi.h"
#include "support/NmosStreamCompatRig.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace NmosServerHostileTestFile {

using Clock = std::chrono::steady_clock;

// One TCP connection from a chosen loopback address, closed with the object.
class RawClient {
public:
    RawClient(const char* from, uint16_t port)
    {
        m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        (void)inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        (void)inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        m_Connected = m_Fd >= 0 && ::bind(m_Fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
                      ::connect(m_Fd, reinterpret_cast<sockaddr*>(&server), sizeof(server)) == 0;
    }
    ~RawClient()
    {
        if (m_Fd >= 0) {
            ::close(m_Fd);
        }
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return m_Connected; }
    bool Send(const std::string& bytes)
    {
        return m_Connected && ::send(m_Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // The status of the first answer, 0 when none came in time (or the server closed first).
    int Status(std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        std::string got;
        while (got.find("\r\n") == std::string::npos && Clock::now() < deadline) {
            pollfd p{m_Fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) {
                break;
            }
            char buffer[512];
            const ssize_t n = ::recv(m_Fd, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                break;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
        return got.rfind("HTTP/1.", 0) == 0 && got.size() > 12 ? std::atoi(got.c_str() + 9) : 0;
    }
    // True once the server closed the connection (read end of file or reset) within the time-out.
    bool Closed(std::chrono::milliseconds timeout)
    {
        pollfd p{m_Fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
            return false;
        }
        char buffer[512];
        return ::recv(m_Fd, buffer, sizeof(buffer), MSG_DONTWAIT) <= 0;
    }

private:
    int m_Fd = -1;
    bool m_Connected = false;
};

std::string Post(const std::string& path, const std::string& body, const std::string& extraHeaders = "")
{
    return "POST " + path + " HTTP/1.1\r\nHost: node\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class NmosServerHostileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Rig.Started());
        m_Rig.node.SubscribePrivateCtl({this, &NmosServerHostileTest::OnPrivateCtl});
    }
    void TearDown() override { m_Rig.node.UnsubscribePrivateCtl({this, &NmosServerHostileTest::OnPrivateCtl}); }

    void OnPrivateCtl(const Nmos::NmosBroadcaster::PrivateCtlStatus_t& status)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Messages.push_back(status.message);
    }
    std::vector<std::string> Messages()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Messages;
    }
    uint16_t Port() const { return m_Rig.node.GetPort(); }
    // One request on a fresh connection; its status, 0 when none came within the time-out.
    int Ask(const std::string& request, std::chrono::milliseconds timeout = std::chrono::seconds(2),
            const char* from = "127.0.0.1")
    {
        RawClient client(from, Port());
        EXPECT_TRUE(client.Connected());
        EXPECT_TRUE(client.Send(request));
        return client.Status(timeout);
    }

    TestSupport::NmosStreamCompatRig m_Rig;
    std::mutex m_Lock;
    std::vector<std::string> m_Messages;
};

TEST_F(NmosServerHostileTest, ABodyOfExactlyTheLimitIsTakenAndOneByteMoreIs413)
{
    const std::string input = "/x-nmos/streamcompatibility/v1.0/inputs/" +
                              m_Rig.Uuid("input", TestSupport::NmosStreamCompatRig::INPUT_ID) + "/edid/base";
    const std::string receiver = "/x-nmos/connection/v1.1/single/receivers/" +
                                 m_Rig.Uuid("receiver", TestSupport::NmosStreamCompatRig::RECEIVER_ID) + "/staged";
    // Each body is whatever the endpoint answers without taking it; the size is what counts.
    const struct {
        const char* what;
        const char* method;
        std::string path;
        size_t limit;
        int taken;
    } cases[] = {
        {"private control", "POST", "/x-nmos-ext/privateCtl", Nmos::NodeServer::PRIVATE_CTL_MAX_BODY, 200},
        {"IS-05", "PATCH", receiver, Nmos::NodeServer::CONNECTION_MAX_BODY, 400},
        {"IS-11", "PUT", input, Nmos::StreamCompatibilityApi::MAX_BODY, 400},
    };
    for (const auto& c : cases) {
        for (const size_t size : {c.limit, c.limit + 1}) {
            const std::string head = std::string(c.method) + " " + c.path +
                                     " HTTP/1.1\r\nHost: node\r\nContent-Type: application/octet-stream\r\n"
                                     "Content-Length: " +
                                     std::to_string(size) + "\r\n\r\n";
            // One byte over is refused by its declared length, before the body is sent.
            const std::string request = size == c.limit ? head + std::string(size, 'x') : head;
            EXPECT_EQ(Ask(request), size == c.limit ? c.taken : 413) << c.what << " " << size;
        }
    }
    // A body sent without a declared length is counted as it comes.
    const std::string chunked =
        "POST /x-nmos-ext/privateCtl HTTP/1.1\r\nHost: node\r\nTransfer-Encoding: chunked\r\n\r\n"
        "401\r\n" +
        std::string(1025, 'y') + "\r\n0\r\n\r\n";
    EXPECT_EQ(Ask(chunked), 413);
    const std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], std::string(1024, 'x'));
}

TEST_F(NmosServerHostileTest, MalformedFramingIsAnsweredAtOnceAndReachesNobody)
{
    const std::string nul = std::string("POST /x-nmos-ext/privateCtl") + '\0' +
                            "/more HTTP/1.1\r\nHost: node\r\n"
                            "Content-Length: 2\r\n\r\nhi";
    const struct {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"NUL in the request line", nul, 400},
        {"NUL in a GET", std::string("GET /x-nmos/node/v1.3/") + '\0' + "x HTTP/1.1\r\nHost: node\r\n\r\n", 400},
        {"two differing lengths", Post("/x-nmos-ext/privateCtl", "hello!", "Content-Length: 5\r\n"), 400},
        {"unknown transfer coding",
         "POST /x-nmos-ext/privateCtl HTTP/1.1\r\nHost: node\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"transfer codings ending in no chunked",
         "POST /x-nmos-ext/privateCtl HTTP/1.1\r\nHost: node\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 501},
        {"two equal lengths", Post("/x-nmos-ext/privateCtl", "same", "Content-Length: 4\r\n"), 200},
        {"a query and an escape", "GET /x-nmos/node/v1.3/self%2F?paging.limit=10 HTTP/1.1\r\nHost: node\r\n\r\n", 200},
        {"HTTP/1.0", "GET /x-nmos/node/v1.3/self HTTP/1.0\r\n\r\n", 200},
        {"chunked",
         "POST /x-nmos-ext/privateCtl HTTP/1.1\r\nHost: node\r\nTransfer-Encoding: Chunked\r\n\r\n"
         "5\r\nchunk\r\n0\r\n\r\n",
         200},
    };
    for (const auto& c : cases) {
        const auto start = Clock::now();
        EXPECT_EQ(Ask(c.request, std::chrono::seconds(3)), c.status) << c.what;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << c.what;
    }
    EXPECT_EQ(Messages(), (std::vector<std::string>{"same", "chunk"}));
}

TEST_F(NmosServerHostileTest, AGoodClientIsAnsweredWhileOneAddressHoldsSlowOrIdleConnections)
{
    const std::string self = "GET /x-nmos/node/v1.3/self HTTP/1.1\r\nHost: node\r\n\r\n";
    auto goodClientAnswered = [&](const char* what) {
        for (int i = 0; i < 10; ++i) {
            const auto start = Clock::now();
            EXPECT_EQ(Ask(self, std::chrono::milliseconds(1500), "127.0.0.2"), 200) << what << " " << i;
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << what << " " << i;
        }
    };
    {
        std::vector<std::unique_ptr<RawClient>> slow;
        for (int i = 0; i < 64; ++i) {
            slow.push_back(std::make_unique<RawClient>("127.0.0.1", Port()));
            (void)slow.back()->Send("GET /x-nmos/node/v1.3/self HTTP/1.1\r\nHost: node\r\n");
        }
        for (auto& client : slow) {
            (void)client->Send("X-Slow: 1\r\n");
        }
        goodClientAnswered("64 slow");
    }
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<RawClient>("127.0.0.1", Port()));
    }
    goodClientAnswered("200 idle");
}

TEST_F(NmosServerHostileTest, ARequestThatTricklesItsHeadersIsCutOffAtItsDeadline)
{
    RawClient slow("127.0.0.1", Port());
    ASSERT_TRUE(slow.Send("GET /x-nmos/node/v1.3/self HTTP/1.1\r\nHost: node\r\n"));
    const auto start = Clock::now();
    // A header line every 200 ms keeps it far from the idle time-out, never from the deadline.
    bool closed = false;
    while (!closed && Clock::now() - start < std::chrono::seconds(12)) {
        (void)slow.Send("X-Slow: 1\r\n");
        closed = slow.Closed(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(closed);
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(4));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(9));
    // A request that completes in time on a connection is not cut off.
    RawClient good("127.0.0.1", Port());
    ASSERT_TRUE(good.Send("GET /x-nmos/node/v1.3/self HTTP/1.1\r\nHost: node\r\n\r\n"));
    EXPECT_EQ(good.Status(std::chrono::seconds(2)), 200);
}

} // namespace NmosServerHostileTestFile
