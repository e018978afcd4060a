#pragma once
// A parameter-server client. In the server's own process it runs operations directly
// through the engine, exactly as a socket client's (validation, ExecuteOp, commit event);
// elsewhere it speaks the socket protocol (PROTOCOL.md) to the server's socket.
#include "csf/COp.h"
#include "csf/CRet.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace CSF {

class CCsfClient {
public:
    // name: the client's name (the requester when none is given per call); timeoutMs bounds
    // each request.
    CCsfClient(const std::string& name, uint32_t timeoutMs);
    ~CCsfClient();
    CCsfClient(const CCsfClient&) = delete;
    CCsfClient& operator=(const CCsfClient&) = delete;

    // One operation as one transaction. The result's message is the refusal's text.
    CRet SendOp(const std::string& requester, const std::string& name, const COid& inst, const std::string& value);
    // Several operations as one transaction.
    CRet SendOps(const std::string& requester, const std::vector<COp>& ops);
    // GetVarTable over the patterns.
    CRet GetVars(const std::vector<std::string>& patterns);

    // Forces the socket (for tools and tests); socketPath is a device path.
    void UseSocket(const std::string& socketPath);

private:
    CRet Request(const CParam& request);

    std::string m_Name;
    uint32_t m_TimeoutMs;
    std::string m_SocketPath;
    bool m_ForceSocket = false;
};

} // namespace CSF
