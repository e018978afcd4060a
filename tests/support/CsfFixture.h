#pragma once
// A running in-process parameter server on its own temporary device root, for tests of
// components that own or watch parameters. Restart() builds a new server on the same root,
// so saved values come back as after a reboot. MemoryEngine() gives an engine alone, in
// memory, for tests that need no server.
#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"
#include "support/TempRoot.h"

#include <memory>
#include <string>

namespace TestSupport {

class CsfFixture {
public:
    // definitions: the parameter definitions file's text ("" for none); listen: open the
    // client socket.
    explicit CsfFixture(const std::string& definitions = "", bool listen = false);
    ~CsfFixture();
    CsfFixture(const CsfFixture&) = delete;
    CsfFixture& operator=(const CsfFixture&) = delete;

    CSF::CCsfServer& Server() { return *m_Server; }
    CSF::CServerDataEngine& Engine() { return m_Server->GetDataEngine(); }
    const TempRoot& Root() const { return m_Root; }

    // Stops the server and builds a new one on the same root.
    void Restart();

    // The value's text ("" when absent).
    std::string Get(const std::string& name, const std::string& inst);
    // One client write as its own transaction; the refusal's message when refused.
    CSF::CRet Set(const std::string& name, const std::string& inst, const std::string& value);

    static constexpr const char* DEFINITIONS_PATH = "/usr/share/sollwind/parameters.json";

    // An engine alone, without a server, definitions or files: nothing is read or written.
    // For components that only need an engine to own or watch parameters.
    static CSF::CServerDataEngine::Options_t MemoryOptions();
    static std::unique_ptr<CSF::CServerDataEngine> MemoryEngine();

private:
    void Start();

    TempRoot m_Root;
    bool m_Listen;
    std::unique_ptr<CSF::CCsfServer> m_Server;
};

} // namespace TestSupport
