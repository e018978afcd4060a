// A virtual CLOCK_REALTIME for a PTP daemon run as a reference slave by bench_PtpLock, loaded
// with LD_PRELOAD. The daemon reads, steers and steps a clock of its own that starts
// PTPLOCK_OFFSET_NS nanoseconds off the machine's realtime and runs PTPLOCK_PPB parts per billion
// fast; the machine's clock is never changed: every clock-setting call on CLOCK_REALTIME is
// answered here and none reaches the kernel. Software time stamps that arrive with received
// messages (and with the daemon's own sent ones) are moved onto the virtual clock. Once a
// second the virtual clock's true offset (virtual minus realtime, ns) is appended to the file
// PTPLOCK_TRUE_FILE as "true=N".
//
// The clock is piecewise linear in realtime: v = base_v + (r - base_r) * rate, rebased at each
// change under one mutex.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <linux/net_tstamp.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

#ifndef SCM_TIMESTAMPING
#define SCM_TIMESTAMPING SO_TIMESTAMPING
#endif

#define NS_PER_S 1000000000LL
// The kernel's frequency unit: parts per million with 16 fractional bits.
#define FREQ_SCALE 65536.0
#define NOMINAL_TICK_US 10000

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static int64_t g_base_r;
static int64_t g_base_v;
static double g_oscillator; // the virtual oscillator's own error (fraction)
static long g_freq;         // the daemon's frequency setting, kernel units
static long g_tick = NOMINAL_TICK_US;
static double g_rate = 1.0;

static int (*real_clock_gettime)(clockid_t, struct timespec*);
static int (*real_clock_adjtime)(clockid_t, struct timex*);
static int (*real_clock_settime)(clockid_t, const struct timespec*);
static ssize_t (*real_recvmsg)(int, struct msghdr*, int);

static int64_t RealNs(void)
{
    struct timespec ts;
    real_clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * NS_PER_S + ts.tv_nsec;
}

static int64_t VirtualAtLocked(int64_t r)
{
    return g_base_v + (int64_t)((double)(r - g_base_r) * g_rate);
}

static int64_t VirtualAt(int64_t r)
{
    pthread_mutex_lock(&g_lock);
    const int64_t v = VirtualAtLocked(r);
    pthread_mutex_unlock(&g_lock);
    return v;
}

// Starts a new segment at realtime now with the rate the current settings give.
static void RebaseLocked(int64_t now)
{
    g_base_v = VirtualAtLocked(now);
    g_base_r = now;
    g_rate = 1.0 + g_oscillator + (double)g_freq / FREQ_SCALE * 1e-6 +
             (double)(g_tick - NOMINAL_TICK_US) / (double)NOMINAL_TICK_US;
}

static void ToTimespec(int64_t ns, struct timespec* ts)
{
    ts->tv_sec = (time_t)(ns / NS_PER_S);
    ts->tv_nsec = (long)(ns % NS_PER_S);
    if (ts->tv_nsec < 0) {
        ts->tv_nsec += NS_PER_S;
        ts->tv_sec -= 1;
    }
}

static void* TrueOffsetWriter(void* path)
{
    FILE* out = fopen((const char*)path, "w");
    if (out == NULL) {
        return NULL;
    }
    for (;;) {
        const int64_t r = RealNs();
        fprintf(out, "true=%lld\n", (long long)(VirtualAt(r) - r));
        fflush(out);
        sleep(1);
    }
    return NULL;
}

__attribute__((constructor)) static void Init(void)
{
    real_clock_gettime = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
    real_clock_adjtime = (int (*)(clockid_t, struct timex*))dlsym(RTLD_NEXT, "clock_adjtime");
    real_clock_settime = (int (*)(clockid_t, const struct timespec*))dlsym(RTLD_NEXT, "clock_settime");
    real_recvmsg = (ssize_t(*)(int, struct msghdr*, int))dlsym(RTLD_NEXT, "recvmsg");
    const char* offset = getenv("PTPLOCK_OFFSET_NS");
    const char* ppb = getenv("PTPLOCK_PPB");
    g_oscillator = ppb ? atof(ppb) * 1e-9 : 0.0;
    const int64_t now = RealNs();
    g_base_r = now;
    g_base_v = now + (offset ? atoll(offset) : 0);
    RebaseLocked(now);
    const char* path = getenv("PTPLOCK_TRUE_FILE");
    pthread_t thread;
    if (path != NULL && pthread_create(&thread, NULL, TrueOffsetWriter, (void*)path) == 0) {
        pthread_detach(thread);
    }
}

int clock_gettime(clockid_t clock, struct timespec* ts)
{
    if (clock != CLOCK_REALTIME) {
        return real_clock_gettime(clock, ts);
    }
    ToTimespec(VirtualAt(RealNs()), ts);
    return 0;
}

int clock_adjtime(clockid_t clock, struct timex* tx)
{
    if (clock != CLOCK_REALTIME) {
        return real_clock_adjtime(clock, tx);
    }
    pthread_mutex_lock(&g_lock);
    const int64_t now = RealNs();
    if (tx->modes & ADJ_SETOFFSET) {
        const int64_t fraction = (tx->modes & ADJ_NANO) ? tx->time.tv_usec : (int64_t)tx->time.tv_usec * 1000;
        RebaseLocked(now);
        g_base_v += (int64_t)tx->time.tv_sec * NS_PER_S + fraction;
    }
    if (tx->modes & ADJ_FREQUENCY) {
        g_freq = tx->freq;
    }
    if (tx->modes & ADJ_TICK) {
        g_tick = tx->tick;
    }
    RebaseLocked(now);
    tx->freq = g_freq;
    tx->tick = g_tick;
    pthread_mutex_unlock(&g_lock);
    return TIME_OK;
}

int clock_settime(clockid_t clock, const struct timespec* ts)
{
    if (clock != CLOCK_REALTIME) {
        return real_clock_settime(clock, ts);
    }
    pthread_mutex_lock(&g_lock);
    const int64_t now = RealNs();
    RebaseLocked(now);
    g_base_v = (int64_t)ts->tv_sec * NS_PER_S + ts->tv_nsec;
    pthread_mutex_unlock(&g_lock);
    return 0;
}

// The other ways to the system clock: answered on the virtual one as well.
int adjtimex(struct timex* tx)
{
    return clock_adjtime(CLOCK_REALTIME, tx);
}

int ntp_adjtime(struct timex* tx)
{
    return clock_adjtime(CLOCK_REALTIME, tx);
}

int settimeofday(const struct timeval* tv, const struct timezone* tz)
{
    (void)tz;
    if (tv == NULL) {
        return 0;
    }
    const struct timespec ts = {tv->tv_sec, tv->tv_usec * 1000};
    return clock_settime(CLOCK_REALTIME, &ts);
}

static void MoveStamp(struct timespec* ts)
{
    if (ts->tv_sec == 0 && ts->tv_nsec == 0) {
        return;
    }
    ToTimespec(VirtualAt((int64_t)ts->tv_sec * NS_PER_S + ts->tv_nsec), ts);
}

ssize_t recvmsg(int fd, struct msghdr* msg, int flags)
{
    const ssize_t n = real_recvmsg(fd, msg, flags);
    if (n < 0 || msg->msg_controllen == 0) {
        return n;
    }
    for (struct cmsghdr* c = CMSG_FIRSTHDR(msg); c != NULL; c = CMSG_NXTHDR(msg, c)) {
        if (c->cmsg_level != SOL_SOCKET) {
            continue;
        }
        if (c->cmsg_type == SCM_TIMESTAMPING && c->cmsg_len >= CMSG_LEN(sizeof(struct timespec))) {
            MoveStamp((struct timespec*)CMSG_DATA(c));
        } else if (c->cmsg_type == SCM_TIMESTAMPNS && c->cmsg_len >= CMSG_LEN(sizeof(struct timespec))) {
            MoveStamp((struct timespec*)CMSG_DATA(c));
        }
    }
    return n;
}
