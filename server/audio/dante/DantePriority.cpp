/*
 * Moves the calling thread to SCHED_FIFO, or one step higher if it already runs under a real-time
 * policy. It acts only when the effective user is root.
 */
#include "audio/dante/DantePriority.h"

#include <pthread.h>
#include <sched.h>
#include <cstdio>
#include <unistd.h>

void setDantePriority(const char* name)
{
    if (geteuid() != 0) {
        std::fprintf(stderr,
                     "WARNING: %s has not been run as root so thread priority will not be changed to realtime.\n",
                     name ? name : "The application");
        return;
    }
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) {
        // If the current policy cannot be read, the thread is treated as running under a normal
        // policy and gets the lowest SCHED_FIFO priority.
        policy = SCHED_OTHER;
    }
    if (policy == SCHED_FIFO || policy == SCHED_RR) {
        // A thread already at the maximum priority is left as it is, without any message.
        if (param.sched_priority >= sched_get_priority_max(policy)) {
            return;
        }
        param.sched_priority += 1;
        const int error = pthread_setschedparam(pthread_self(), policy, &param);
        if (error != 0) {
            std::fprintf(stderr, "ERROR: increasing Dante thread priority failed.  Error number: %d\n", error);
        }
        return;
    }
    // Starts at the lowest FIFO priority, which still preempts every thread under a normal policy.
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (error != 0) {
        std::fprintf(stderr, "ERROR: setting Dante thread scheduling policy failed.  Error number: %d\n", error);
    }
}
