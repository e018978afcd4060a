/*
 * Owns one thread: Start launches it once, Stop raises the flag before joining so the body can see
 * it and return, and the destructor stops it.
 */
#include "simlogic/ModelThread.h"

#include <system_error>

namespace SimLogic {

ModelThread::~ModelThread()
{
    Stop();
}

bool ModelThread::Start(std::function<void()> body)
{
    if (m_Thread.joinable()) {
        return true;
    }
    try {
        m_Thread = std::thread(std::move(body));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void ModelThread::Stop()
{
    m_Stop = true;
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

} // namespace SimLogic
