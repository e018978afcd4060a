/*
 * Owns the server's engine, upload service and listener. The first server constructed becomes the
 * process instance that in-process clients find. The engine loads before the upload service is
 * created; the first StartListening creates the listener. Destruction stops the listener,
 * withdraws the instance and then destroys the upload service.
 */
#include "csf/CCsfServer.h"

#include "csf/CServerOpts.h"
#include "csf/internal/CCsfListener.h"
#include "csf/internal/CUploadService.h"

#include <log4cpp/Category.hh>

#include <atomic>

namespace CSF {

namespace {

std::atomic<CCsfServer*> g_Instance{nullptr};

CServerDataEngine::Options_t EngineOptions(const CServerOpts& opts)
{
    CServerDataEngine::Options_t o;
    o.definitionsPath = opts.GetDefinitionsPath();
    return o;
}

} // namespace

CCsfServer::CCsfServer(const CServerOpts& options)
    : m_SocketPath(options.GetSocketPath()), m_Engine(EngineOptions(options)),
      m_IdleTimeoutMs(internal::CCsfListener::DEFAULT_IDLE_TIMEOUT_MS)
{
    m_Engine.Load();
    m_Upload = std::make_unique<internal::CUploadService>(m_Engine);
    CCsfServer* expected = nullptr;
    // The instance is set only when none exists, so a second server leaves the first one
    // registered.
    g_Instance.compare_exchange_strong(expected, this);
}

CCsfServer::~CCsfServer()
{
    StopListening();
    CCsfServer* expected = this;
    // The instance is cleared only if it is this server.
    g_Instance.compare_exchange_strong(expected, nullptr);
    // This runs after the listener, which holds a reference to the upload service, has been
    // stopped and destroyed.
    m_Upload.reset();
}

CCsfServer* CCsfServer::GetInstance()
{
    return g_Instance.load();
}

CRet CCsfServer::StartServer()
{
    m_Started = true;
    log4cpp::Category::getInstance("csf.server").info("%s()%d: parameter server started", __func__, __LINE__);
    return CRet();
}

CRet CCsfServer::StartListening()
{
    if (!m_Listener) {
        // The listener is kept across restarts; the idle timeout is applied again at each start.
        m_Listener = std::make_unique<internal::CCsfListener>(m_Engine, m_Versions, *m_Upload, m_SocketPath);
    }
    m_Listener->SetIdleTimeout(m_IdleTimeoutMs);
    if (!m_Listener->Start()) {
        return CRet::Fail("Cannot listen on " + m_SocketPath);
    }
    return CRet();
}

void CCsfServer::SetClientIdleTimeout(uint32_t ms)
{
    m_IdleTimeoutMs = ms;
    if (m_Listener) {
        m_Listener->SetIdleTimeout(ms);
    }
}

void CCsfServer::StopListening()
{
    if (m_Listener) {
        m_Listener->Stop();
        m_Listener.reset();
    }
}

bool CCsfServer::IsListening() const
{
    return m_Listener && m_Listener->IsRunning();
}

} // namespace CSF
