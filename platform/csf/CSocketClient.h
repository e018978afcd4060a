#pragma once
// The client side of the socket protocol (PROTOCOL.md): one connection, requests and replies
// as JSON lines, and the stream of watch events. Used from one thread at a time; a failed
// call leaves the connection closed or usable as its result says.
#include "csf/CParam.h"

#include <cstdint>
#include <string>

namespace CSF {

class CSocketClient {
public:
    CSocketClient() = default;
    ~CSocketClient();
    CSocketClient(const CSocketClient&) = delete;
    CSocketClient& operator=(const CSocketClient&) = delete;

    // socketPath: a device path (resolved under the device root). False (errno set) when the
    // server cannot be reached.
    bool Connect(const std::string& socketPath);
    void Close();
    bool IsConnected() const { return m_Fd >= 0; }

    bool SendLine(const std::string& line);
    // Next line within the time-out; false on time-out, end or error.
    bool ReadLine(std::string& line, uint32_t timeoutMs);
    // One request, its reply (events that come first are skipped). False when the server
    // could not be reached or did not answer in time; error tells why.
    bool Request(const CParam& request, CParam& reply, uint32_t timeoutMs, std::string* error = nullptr);

private:
    int m_Fd = -1;
    std::string m_Buffer;
};

} // namespace CSF
