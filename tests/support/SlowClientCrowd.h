#pragma once
// A crowd of slow HTTP clients spread over loopback source addresses (127.0.200.1, 127.0.200.2,
// ...), as hosts that hold a server's connections do: each connection sends a request line, then one
// header line a second and never ends its headers; one that is cut off or refused connects again
// after a short pause. One thread of its own drives every socket without blocking, from the
// constructor to Stop or destruction, which closes them all.
//
//   TestSupport::SlowClientCrowd crowd(port, 8, 24);   // 8 addresses, 24 connections each
//   ...                                                // the server is under attack here
//   crowd.Stop();
#include <atomic>
#include <cstdint>
#include <thread>

namespace TestSupport {

class SlowClientCrowd {
public:
    // Addresses 127.0.200.1 to 127.0.200.addresses, connecting to 127.0.0.1:port.
    SlowClientCrowd(uint16_t port, unsigned addresses, unsigned perAddress);
    ~SlowClientCrowd();
    SlowClientCrowd(const SlowClientCrowd&) = delete;
    SlowClientCrowd& operator=(const SlowClientCrowd&) = delete;

    // Closes every connection and stops connecting; returns once the thread has ended.
    void Stop();
    // Connections made so far, whether the server kept them or not.
    unsigned Connects() const { return m_Connects.load(); }

private:
    void Run(uint16_t port, unsigned addresses, unsigned perAddress);

    std::atomic<bool> m_Stop{false};
    std::atomic<unsigned> m_Connects{0};
    std::thread m_Thread;
};

} // namespace TestSupport
