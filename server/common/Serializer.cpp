#include "common/Serializer.h"

#include <thread>

void Serializer::Wait()
{
    (void)m_Continue.exchange(false);
    m_Semaphore.Wait();
    // The semaphore wakes its waiter before its Signal returns; wait that short while out so
    // that nothing is inside this object once the caller goes on to destroy it.
    while (m_Notifying.load() != 0) {
        std::this_thread::yield();
    }
}

void Serializer::Reset()
{
    while (m_Semaphore.TryWait()) {
    }
    m_Continue.store(true);
}

void Serializer::Notify()
{
    ++m_Notifying;
    m_Semaphore.Signal();
    --m_Notifying;
}
