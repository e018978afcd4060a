#pragma once
// One TCP connection a test holds itself, from a source address of its choice (127.0.0.2 and
// the like give a test several distinct peers on loopback), so it can act as a protocol partner
// step by step: connect, send a block, read what arrived, see the other side close. Blocking
// calls with deadlines; one thread at a time.
//
//   TestSupport::TcpTestPeer partner("127.0.0.2", "127.0.0.1", 65128);
//   ASSERT_TRUE(partner.IsConnected());
//   partner.Send("[export:1-1.1]");
//   EXPECT_TRUE(partner.WaitForClose());   // everything received is in partner.Received()
#include <chrono>
#include <cstdint>
#include <string>

namespace TestSupport {

class TcpTestPeer {
public:
    TcpTestPeer(const std::string& source, const std::string& destination, uint16_t port);
    ~TcpTestPeer();
    TcpTestPeer(const TcpTestPeer&) = delete;
    TcpTestPeer& operator=(const TcpTestPeer&) = delete;

    bool IsConnected() const { return m_Socket >= 0; }
    // The local port of the connection (0 when not connected).
    uint16_t LocalPort() const { return m_LocalPort; }
    bool Send(const std::string& bytes);
    // Reads until the received bytes contain the text; false at the time-out or the close.
    bool WaitForText(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads until the other side closes; false at the time-out.
    bool WaitForClose(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads what arrives within the wait: false once the other side has closed.
    bool ReadFor(std::chrono::milliseconds wait);
    // Everything received so far.
    const std::string& Received() const { return m_Received; }
    void Close();

private:
    // Reads what arrives within the wait: false once the other side closed.
    bool ReadSome(int waitMs);

    int m_Socket = -1;
    uint16_t m_LocalPort = 0;
    bool m_Closed = false;
    std::string m_Received;
};

} // namespace TestSupport
