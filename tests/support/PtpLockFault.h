#pragma once
// Sees every lock call of the PTP stack's port layers while the object lives, through the
// ports' test-only hook, and makes one named operation fail (with the given error, without
// acting, except that an unlock still unlocks; error 0 only records). The hook is removed
// afterwards. One at a time; calls may come from any thread.
//
//   TestSupport::PtpLockFault fault(PTP_PTHREAD_MUTEX_LOCK, "g_rcv_queue.mutex");
//   ... fault.Trace() holds "mutex_lock g_rcv_queue.mutex!" for each failed call
#include "ptp_stack/src/arch/ptp_pthread.h"

#include <cerrno>
#include <string>
#include <vector>

namespace TestSupport {

class PtpLockFault {
public:
    PtpLockFault(ptp_pthread_op_e op, std::string name, int error = EINVAL);
    ~PtpLockFault();
    PtpLockFault(const PtpLockFault&) = delete;
    PtpLockFault& operator=(const PtpLockFault&) = delete;

    // Every call as "<operation> <name>", in order; a failed one ends in "!".
    std::vector<std::string> Trace() const;
    // How many calls of the chosen operation and name were seen (failed or, with error 0, passed).
    int Hits() const;

private:
    static int Hook(ptp_pthread_op_e op, const char* name);

    const ptp_pthread_op_e m_Op;
    const std::string m_Name;
    const int m_Error;
    std::vector<std::string> m_Trace;
    int m_Hits = 0;
};

} // namespace TestSupport
