#include "support/PtpLockFault.h"

#include <mutex>
#include <utility>

namespace TestSupport {

namespace {

// Held by a hook for its whole call and by the destructor to let go of the object, so that a
// call from another thread that began just before the destructor never reaches a freed object.
std::mutex g_HookLock;
PtpLockFault* g_Current = nullptr;

const char* OpName(ptp_pthread_op_e op)
{
    switch (op) {
    case PTP_PTHREAD_MUTEX_INIT: return "mutex_init";
    case PTP_PTHREAD_MUTEX_LOCK: return "mutex_lock";
    case PTP_PTHREAD_MUTEX_UNLOCK: return "mutex_unlock";
    case PTP_PTHREAD_MUTEX_DESTROY: return "mutex_destroy";
    case PTP_PTHREAD_COND_INIT: return "cond_init";
    case PTP_PTHREAD_COND_DESTROY: return "cond_destroy";
    case PTP_PTHREAD_COND_BROADCAST: return "cond_broadcast";
    }
    return "?";
}

} // namespace

PtpLockFault::PtpLockFault(ptp_pthread_op_e op, std::string name, int error)
    : m_Op(op), m_Name(std::move(name)), m_Error(error)
{
    {
        std::lock_guard<std::mutex> guard(g_HookLock);
        g_Current = this;
    }
    ptp_pthread_set_fault_hook(Hook);
}

PtpLockFault::~PtpLockFault()
{
    ptp_pthread_set_fault_hook(nullptr);
    std::lock_guard<std::mutex> guard(g_HookLock);
    g_Current = nullptr;
}

std::vector<std::string> PtpLockFault::Trace() const
{
    std::lock_guard<std::mutex> guard(g_HookLock);
    return m_Trace;
}

int PtpLockFault::Hits() const
{
    std::lock_guard<std::mutex> guard(g_HookLock);
    return m_Hits;
}

int PtpLockFault::Hook(ptp_pthread_op_e op, const char* name)
{
    std::lock_guard<std::mutex> guard(g_HookLock);
    PtpLockFault* self = g_Current;
    if (!self) {
        return 0;
    }
    const bool hit = op == self->m_Op && self->m_Name == name;
    const bool fails = hit && self->m_Error != 0;
    self->m_Trace.push_back(std::string(OpName(op)) + " " + name + (fails ? "!" : ""));
    self->m_Hits += hit;
    return fails ? self->m_Error : 0;
}

} // namespace TestSupport
