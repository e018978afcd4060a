/*
 * Opens, waits on and closes a named POSIX semaphore described by a timing subheader. open first
 * closes any semaphore still held, then records the object type. Only TIMING_OBJECT_SEMAPHORE
 * leads to sem_open of an existing semaphore, with no creation flag; every other case leaves none,
 * so wait falls back to a fixed short sleep.
 */
#include "audio/dante/Timing.h"

#include "audio/dante/DanteClock.h"
#include "audio/dante/DanteLayout.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <semaphore.h>

namespace Dante {
namespace {

constexpr unsigned POLL_INTERVAL_MS = 1;

} // namespace

class Timing::Impl {
public:
    uint32_t m_ObjectType = 0;
    sem_t* m_Semaphore = nullptr;
};

Timing::Timing() : m_Impl(std::make_unique<Impl>())
{
}

Timing::~Timing()
{
    close();
}

int Timing::open(const timing_object_subheader* subheader, bool /*globalNamespace*/)
{
    close();
    m_Impl->m_ObjectType = subheader ? subheader->object_type : 0;
    if (m_Impl->m_ObjectType != TIMING_OBJECT_SEMAPHORE) {
        return 0;
    }
    const char* name = subheader->object_name;
    // When strnlen reaches the field size there is no terminator inside the field, so the name is
    // refused before sem_open would read past it.
    if (strnlen(name, sizeof(subheader->object_name)) == sizeof(subheader->object_name)) {
        return ENAMETOOLONG;
    }
    sem_t* semaphore = sem_open(name, 0);
    if (semaphore == SEM_FAILED) {
        return errno;
    }
    m_Impl->m_Semaphore = semaphore;
    return 0;
}

void Timing::close()
{
    if (m_Impl->m_Semaphore) {
        (void)sem_close(m_Impl->m_Semaphore);
        m_Impl->m_Semaphore = nullptr;
    }
}

int Timing::wait()
{
    if (!m_Impl->m_Semaphore) {
        sleepMs(POLL_INTERVAL_MS);
        return 0;
    }
    // sem_clockwait takes an absolute deadline, set once here to the current monotonic time plus
    // one second.
    timespec deadline{};
    (void)clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 1;
    for (;;) {
        if (sem_clockwait(m_Impl->m_Semaphore, CLOCK_MONOTONIC, &deadline) == 0) {
            return 0;
        }
        // A signal handler does not end the wait early; the deadline stays the same.
        if (errno != EINTR) {
            return errno;
        }
    }
}

std::string Timing::getErrorMessage(int error)
{
    if (error == 0) {
        return {};
    }
    char text[128];
    return strerror_r(error, text, sizeof(text));
}

} // namespace Dante
