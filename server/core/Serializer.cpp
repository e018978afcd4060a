/*
 * Wait clears the continue flag, then blocks; Notify wakes it; Reset drains stale signals and sets
 * the flag.
 */
#include "core/Serializer.h"

void Serializer::Wait()
{
    (void)m_Continue.exchange(false);
    m_Semaphore.Wait();
}

void Serializer::Reset()
{
    while (m_Semaphore.TryWait()) {
    }
    m_Continue.store(true);
}

void Serializer::Notify()
{
    m_Semaphore.Signal();
}
