#pragma once
// A thread attached to the data engine: each run attaches before the body's first call and
// detaches after its last. The engine is only remembered at construction, so the thread
// may be built before the server that owns the engine.
#include "xp/CFunctor.h"
#include "xp/CThread.h"

#include <memory>
#include <string>

namespace CSF {

class CDataEngine;

class CDbThread {
public:
    CDbThread(CDataEngine& engine, XP::CThread::Body body, int priority = 0, const std::string& name = "CSF-DbThread",
              int policy = XP::CThread::POLICY_OTHER);
    CDbThread(CDataEngine& engine, const XP::CFunctor<bool()>& body, int priority = 0,
              const std::string& name = "CSF-DbThread", int policy = XP::CThread::POLICY_OTHER);
    CDbThread(CDataEngine* engine, XP::CThread::Body body, int priority = 0, const std::string& name = "CSF-DbThread",
              int policy = XP::CThread::POLICY_OTHER);
    ~CDbThread();
    CDbThread(const CDbThread&) = delete;
    CDbThread& operator=(const CDbThread&) = delete;

    // Starts or resumes the loop; the body is called again while it returns true.
    bool Run();
    void Pause();
    // Stops and joins.
    void Cancel();
    bool IsRunning() const;
    // See XP::CThread::WaitEnded.
    bool WaitEnded(std::chrono::milliseconds timeout) { return m_Thread->WaitEnded(timeout); }
    XP::CThread& Thread() { return *m_Thread; }

private:
    bool Step();

    CDataEngine* m_Engine;
    XP::CThread::Body m_Body;
    bool m_Attached = false;
    std::unique_ptr<XP::CThread> m_Thread;
};

} // namespace CSF
