#pragma once
// The lock calls of the PTP stack's port layers, each naming the lock it works on ("sem_app",
// "g_rcv_queue.mutex", ...). They pass straight to pthreads; the names exist so that a test can
// see which calls were made and make one named lock fail to see the port's failure path, which
// real locks never take.
// Callable from any thread; the fault hook is read atomically.
#include <pthread.h>

enum ptp_pthread_op_e {
    PTP_PTHREAD_MUTEX_INIT,
    PTP_PTHREAD_MUTEX_LOCK,
    PTP_PTHREAD_MUTEX_UNLOCK,
    PTP_PTHREAD_MUTEX_DESTROY,
    PTP_PTHREAD_COND_INIT,
    PTP_PTHREAD_COND_DESTROY,
    PTP_PTHREAD_COND_BROADCAST,
};

// Returns 0 to let the call through, or the error the call then returns without acting (an
// unlock still unlocks).
typedef int (*ptp_pthread_fault_fnc_t)(ptp_pthread_op_e op, const char* name);

// Test only (tests/support/PtpLockFault.h installs and removes it); nullptr removes it.
void ptp_pthread_set_fault_hook(ptp_pthread_fault_fnc_t hook);

// Each returns what pthreads (or the fault hook) returned: 0 on success.
int ptp_pthread_mutex_init(pthread_mutex_t* mutex, const char* name);
int ptp_pthread_mutex_lock(pthread_mutex_t* mutex, const char* name);
int ptp_pthread_mutex_unlock(pthread_mutex_t* mutex, const char* name);
int ptp_pthread_mutex_destroy(pthread_mutex_t* mutex, const char* name);
int ptp_pthread_cond_init(pthread_cond_t* cond, const char* name);
int ptp_pthread_cond_destroy(pthread_cond_t* cond, const char* name);
int ptp_pthread_cond_broadcast(pthread_cond_t* cond, const char* name);
