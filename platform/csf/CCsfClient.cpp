/*
 * Sends parameter reads and write transactions straight to the engine of the server in this
 * process. When there is no such server, or UseSocket was called, it sends them instead as request
 * objects over the server's socket, opening a new connection for each request.
 */
#include "csf/CCsfClient.h"

#include "csf/CCsfServer.h"
#include "csf/CSocketClient.h"

#include <cerrno>
#include <cstring>

namespace CSF {

// This default path is used until UseSocket replaces it.
CCsfClient::CCsfClient(const std::string& name, uint32_t timeoutMs)
    : m_Name(name), m_TimeoutMs(timeoutMs), m_SocketPath("/tmp/CSF.in")
{
}

CCsfClient::~CCsfClient() = default;

void CCsfClient::UseSocket(const std::string& socketPath)
{
    m_SocketPath = socketPath;
    // Once forced, the client never uses the in-process server again.
    m_ForceSocket = true;
}

CRet CCsfClient::SendOp(const std::string& requester, const std::string& name, const COid& inst, const std::string& value)
{
    return SendOps(requester, {COp(name, inst, value)});
}

CRet CCsfClient::SendOps(const std::string& requester, const std::vector<COp>& ops)
{
    // An empty requester falls back to the client's own name.
    const std::string who = requester.empty() ? m_Name : requester;
    // The instance is looked up on every call, so the client picks up a server created or
    // destroyed after it was built.
    CCsfServer* server = m_ForceSocket ? nullptr : CCsfServer::GetInstance();
    if (server) {
        return server->GetDataEngine().ExecuteTransaction(who, ops, m_TimeoutMs);
    }
    CParam request(CParam::TYPE_OBJECT);
    request["op"] = CParam("set");
    request["requester"] = CParam(who);
    CParam list(CParam::TYPE_ARRAY);
    for (const auto& op : ops) {
        CParam o(CParam::TYPE_OBJECT);
        o["name"] = CParam(op.Label());
        o["inst"] = CParam(op.Inst().OidStr());
        o["value"] = CParam(op.Value().ToString());
        list.AddParam(o);
    }
    request["ops"] = list;
    CRet ret = Request(request);
    // A reply that arrives but lacks "ok": true becomes a failure. It carries the reply's error
    // text ("refused" when there is none) and the whole reply.
    if (ret.IsSuccess() && !ret.Val()["ok"].ToBool(false)) {
        return CRet::Fail(ret.Val()["error"].ToString("refused"), ret.Val());
    }
    return ret;
}

CRet CCsfClient::GetVars(const std::vector<std::string>& patterns)
{
    CCsfServer* server = m_ForceSocket ? nullptr : CCsfServer::GetInstance();
    if (server) {
        return server->GetDataEngine().GetVarTable(m_Name, patterns);
    }
    CParam request(CParam::TYPE_OBJECT);
    request["op"] = CParam("get");
    request["requester"] = CParam(m_Name);
    CParam names(CParam::TYPE_ARRAY);
    for (const auto& p : patterns) {
        names.AddParam(CParam(p));
    }
    request["names"] = names;
    CRet ret = Request(request);
    if (!ret.IsSuccess()) {
        return ret;
    }
    // Only the reply's "values" member is returned, as the table.
    return CRet(true, ret.Val()["values"]);
}

CRet CCsfClient::Request(const CParam& request)
{
    // Each request uses a new connection.
    CSocketClient client;
    if (!client.Connect(m_SocketPath)) {
        return CRet::Fail("cannot reach the parameter server at " + m_SocketPath + ": " + std::strerror(errno));
    }
    CParam reply;
    std::string error;
    if (!client.Request(request, reply, m_TimeoutMs, &error)) {
        return CRet::Fail(error);
    }
    return CRet(true, reply);
}

} // namespace CSF
