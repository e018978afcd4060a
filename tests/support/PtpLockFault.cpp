#include "support/PtpLockFault.h"

#include <atomic>
#include <utility>

namespace TestSupport {

namespace {

std::atomic<PtpLockFault*> g_Current{nullptr};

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
    g_Current.store(this);
    ptp_pthread_set_fault_hook(Hook);
}

PtpLockFault::~PtpLockFault()
{
    ptp_pthread_set_fault_hook(nullptr);
    g_Current.store(nullptr);
}

std::vector<std::string> PtpLockFault::Trace() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Trace;
}

int PtpLockFault::Hits() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Hits;
}

int PtpLockFault::Hook(ptp_pthread_op_e op, const char* name)
{
    PtpLockFault* self = g_Current.load();
    if (!self) {
        return 0;
    }
    const bool hit = op == self->m_Op && self->m_Name == name;
    const bool fails = hit && self->m_Error != 0;
    std::lock_guard<std::mutex> guard(self->m_Lock);
    self->m_Trace.push_back(std::string(OpName(op)) + " " + name + (fails ? "!" : ""));
    self->m_Hits += hit;
    return fails ? self->m_Error : 0;
}

} // namespace TestSupport
