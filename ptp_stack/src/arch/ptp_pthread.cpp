/*
 * Asks an installed fault hook before each pthread mutex or condition call the PTP port makes. A
 * nonzero answer is returned instead of the call, except for unlock, which still runs. With no
 * hook, every call goes straight to pthreads with default attributes. The hook pointer is the only
 * shared state, and any thread may swap it.
 */
#include "ptp_stack/src/arch/ptp_pthread.h"

#include <atomic>

namespace {

// Null means no fault injection. The pointer is atomic, so an install or a removal from another
// thread is seen whole.
std::atomic<ptp_pthread_fault_fnc_t> g_FaultHook{nullptr};

int Fault(ptp_pthread_op_e op, const char* name)
{
    const ptp_pthread_fault_fnc_t hook = g_FaultHook.load();
    // The hook is loaded once per call, so a removal that races a call applies to that call either
    // fully or not at all.
    return hook ? hook(op, name) : 0;
}

} // namespace

void ptp_pthread_set_fault_hook(ptp_pthread_fault_fnc_t hook)
{
    g_FaultHook.store(hook);
}

int ptp_pthread_mutex_init(pthread_mutex_t* mutex, const char* name)
{
    const int fault = Fault(PTP_PTHREAD_MUTEX_INIT, name);
    return fault != 0 ? fault : pthread_mutex_init(mutex, nullptr);
}

int ptp_pthread_mutex_lock(pthread_mutex_t* mutex, const char* name)
{
    const int fault = Fault(PTP_PTHREAD_MUTEX_LOCK, name);
    return fault != 0 ? fault : pthread_mutex_lock(mutex);
}

int ptp_pthread_mutex_unlock(pthread_mutex_t* mutex, const char* name)
{
    // An injected unlock failure still unlocks: a lock left held would hang the next caller,
    // which is not the failure under test.
    const int fault = Fault(PTP_PTHREAD_MUTEX_UNLOCK, name);
    const int rc = pthread_mutex_unlock(mutex);
    return fault != 0 ? fault : rc;
}

int ptp_pthread_mutex_destroy(pthread_mutex_t* mutex, const char* name)
{
    const int fault = Fault(PTP_PTHREAD_MUTEX_DESTROY, name);
    return fault != 0 ? fault : pthread_mutex_destroy(mutex);
}

int ptp_pthread_cond_init(pthread_cond_t* cond, const char* name)
{
    const int fault = Fault(PTP_PTHREAD_COND_INIT, name);
    return fault != 0 ? fault : pthread_cond_init(cond, nullptr);
}

int ptp_pthread_cond_destroy(pthread_cond_t* cond, const char* name)
{
    const int fault = Fault(PTP_PTHREAD_COND_DESTROY, name);
    return fault != 0 ? fault : pthread_cond_destroy(cond);
}

int ptp_pthread_cond_broadcast(pthread_cond_t* cond, const char* name)
{
    const int fault = Fault(PTP_PTHREAD_COND_BROADCAST, name);
    return fault != 0 ? fault : pthread_cond_broadcast(cond);
}
