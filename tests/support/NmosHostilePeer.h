#pragma once
// A peer node that answers discovery and then keeps every IS-05 request waiting: on 127.0.0.1 at
// a free port, its Node API lists one device and one JPEG XS video sender (SENDER_UUID) with no
// control of its own, so its Connection API is taken at the same origin; a request for a
// resource's "active" parameters gets 404 at once, and every other Connection API request is
// taken and never answered (the socket stays open until the peer is destroyed).
// Made with a refusal, it also lists a receiver (RECEIVER_UUID) on its device, whose "active"
// names 127.0.0.1:5004, and answers every PATCH of that receiver's "staged" with 400 and the
// refusal as its body, byte for byte.
//
//   TestSupport::NmosHostilePeer peer;
//   dnsSd->Add("_nmos-node._tcp", "local", {"hostile", "127.0.0.1", peer.Port(), {}});
//   ASSERT_TRUE(TestSupport::WaitFor([&] { return peer.HeldCount("transportfile") == 1; }));
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

class NmosHostilePeer {
public:
    static constexpr const char* NODE_UUID = "00000007-0000-0007-0000-000700000007";
    static constexpr const char* DEVICE_UUID = "00000007-0000-0007-0000-000700000008";
    static constexpr const char* FLOW_UUID = "00000007-0000-0007-0000-000700000009";
    static constexpr const char* SENDER_UUID = "00000007-0000-0008-0000-000900000002";
    static constexpr const char* RECEIVER_UUID = "00000007-0000-5008-8000-000900000003";

    explicit NmosHostilePeer(std::string refusal = "");
    ~NmosHostilePeer();
    NmosHostilePeer(const NmosHostilePeer&) = delete;
    NmosHostilePeer& operator=(const NmosHostilePeer&) = delete;

    // 0 when it could not listen.
    uint16_t Port() const { return m_Port; }
    // Requests held unanswered so far whose path contains the text.
    size_t HeldCount(const std::string& text) const;

private:
    void Serve();
    void Take(int fd);

    const std::string m_Refusal;
    int m_Listener = -1;
    uint16_t m_Port = 0;
    std::atomic<bool> m_Stop{false};
    mutable std::mutex m_Lock;
    std::vector<int> m_Held;
    std::vector<std::string> m_HeldPaths;
    std::thread m_Thread;
};

} // namespace TestSupport
