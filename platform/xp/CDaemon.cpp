/*
 * Detaches the process on request and turns SIGTERM and SIGINT into the return value of Block, by
 * keeping both signals blocked and collecting them with sigtimedwait.
 */
#include "xp/CDaemon.h"

#include <log4cpp/Category.hh>

#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace XP {
namespace {

sigset_t StopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

CDaemon::CDaemon(bool foreground, std::string name) : m_Name(std::move(name))
{
    if (!foreground) {
        // daemon(1, 1) keeps the working directory and the standard descriptors; a failure only
        // logs, and the process carries on attached.
        if (daemon(1, 1) != 0) {
            log4cpp::Category::getInstance("sw.xp.daemon")
                .warn("%s()%d: cannot detach %s; staying in the foreground", __func__, __LINE__, m_Name.c_str());
        }
    }
    BlockStopSignals();
}

void CDaemon::BlockStopSignals()
{
    sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int CDaemon::Block()
{
    sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    while (!m_StopRequested.load()) {
        // The 200 ms timeout bounds how late Block notices RequestStop, which raises no signal.
        timespec timeout{0, 200 * 1000 * 1000};
        const int sig = sigtimedwait(&set, nullptr, &timeout);
        if (sig == SIGTERM || sig == SIGINT) {
            return sig;
        }
    }
    return 0;
}

} // namespace XP
