#pragma once
// The pacing object of the Dante shared memory: the named POSIX semaphore the Dante process posts
// once per period, or nothing (then the waiter polls every millisecond). Used by the runner's
// thread only. This side never creates, posts or removes the semaphore.
#include <memory>
#include <string>

namespace Dante {

struct timing_object_subheader;

class Timing {
public:
    Timing();
    ~Timing();
    Timing(const Timing&) = delete;
    Timing& operator=(const Timing&) = delete;

    // 0, or an error number. Opens the semaphore only when the subheader names one (type 1);
    // a null subheader or any other type opens nothing and gives 0. A name that does not end
    // inside the name field gives 36 (name too long). The flag has no effect on this platform.
    int open(const timing_object_subheader* subheader, bool globalNamespace);
    void close();
    // Waits for the next period: at most one second on the semaphore, measured on the monotonic
    // clock so a step of the wall clock neither stretches nor shortens it; without a semaphore
    // a 1 ms sleep. 0 when a period came (or after the sleep), else the error number (110 on
    // time-out).
    int wait();

    // The system's text for the error number, empty for 0; writes nothing.
    static std::string getErrorMessage(int error);

private:
    class Impl;
    std::unique_ptr<Impl> m_Impl;
};

} // namespace Dante
