#include "csf/CDbThread.h"

#include "csf/CDataEngine.h"

namespace CSF {

CDbThread::CDbThread(CDataEngine& engine, XP::CThread::Body body, int priority, const std::string& name, int policy)
    : m_Engine(&engine), m_Body(std::move(body)),
      m_Thread(std::make_unique<XP::CThread>([this] { return Step(); }, name, priority, policy))
{
}

CDbThread::CDbThread(CDataEngine& engine, const XP::CFunctor<bool()>& body, int priority, const std::string& name,
                     int policy)
    : CDbThread(engine, XP::CThread::Body([body] { return body(); }), priority, name, policy)
{
}

CDbThread::CDbThread(CDataEngine* engine, XP::CThread::Body body, int priority, const std::string& name, int policy)
    : m_Engine(engine), m_Body(std::move(body)),
      m_Thread(std::make_unique<XP::CThread>([this] { return Step(); }, name, priority, policy))
{
}

CDbThread::~CDbThread()
{
    m_Thread->Cancel();
}

bool CDbThread::Step()
{
    // Attachment is per thread: the first call of a run attaches, the body's last detaches.
    // A run stopped by Cancel ends its thread, which ends the attachment with it.
    if (!m_Attached && m_Engine) {
        m_Engine->AttachThread();
        m_Attached = true;
    }
    const bool again = m_Body ? m_Body() : false;
    if (!again && m_Attached && m_Engine) {
        m_Engine->DetachThread();
        m_Attached = false;
    }
    return again;
}

bool CDbThread::Run()
{
    // A body that returned false has ended its thread; a new Run starts it again.
    if (!m_Thread->IsRunning()) {
        m_Thread->Cancel();
        m_Attached = false;
    }
    return m_Thread->Run();
}

void CDbThread::Pause()
{
    m_Thread->Pause();
}

void CDbThread::Cancel()
{
    m_Thread->Cancel();
    m_Attached = false;
}

bool CDbThread::IsRunning() const
{
    return m_Thread->IsRunning();
}

} // namespace CSF
