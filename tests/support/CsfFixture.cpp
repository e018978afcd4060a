/*
 * Keeps one parameter server in a unique_ptr and rebuilds it on request. The constructor writes
 * any definitions into the temporary root before Start(), so the server reads them at startup.
 * Restart() releases the old server before Start() builds the next one on the same root. Get and
 * Set reach the running server's data engine.
 */
#include "support/CsfFixture.h"

#include "csf/COp.h"
#include "csf/CServerOpts.h"

namespace TestSupport {

CsfFixture::CsfFixture(const std::string& definitions, bool listen) : m_Listen(listen)
{
    if (!definitions.empty()) {
        m_Root.WriteFile(DEFINITIONS_PATH, definitions);
    }
    Start();
}

CsfFixture::~CsfFixture()
{
    m_Server.reset();
}

void CsfFixture::Start()
{
    CSF::CServerOpts opts(std::vector<std::string>{"--foreground"}, "csf-test");
    m_Server = std::make_unique<CSF::CCsfServer>(opts);
    m_Server->StartServer();
    if (m_Listen) {
        m_Server->StartListening();
    }
}

void CsfFixture::Restart()
{
    // The old server is gone before the new one starts, so two never run on one root.
    m_Server.reset();
    Start();
}

std::string CsfFixture::Get(const std::string& name, const std::string& inst)
{
    return Engine().GetVar("csf.server", name, CSF::COid(inst), true).Val().ToString();
}

CSF::CServerDataEngine::Options_t CsfFixture::MemoryOptions()
{
    CSF::CServerDataEngine::Options_t options;
    options.definitionsPath = "";
    options.persist = false;
    return options;
}

std::unique_ptr<CSF::CServerDataEngine> CsfFixture::MemoryEngine()
{
    auto engine = std::make_unique<CSF::CServerDataEngine>(MemoryOptions());
    engine->Load();
    return engine;
}

CSF::CRet CsfFixture::Set(const std::string& name, const std::string& inst, const std::string& value)
{
    return Engine().ExecuteTransaction("csf.test", {CSF::COp(name, CSF::COid(inst), value)});
}

} // namespace TestSupport
