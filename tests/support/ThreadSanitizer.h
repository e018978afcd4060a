#pragma once
// Whether this build runs under ThreadSanitizer, for the tests that cannot. glibc starts the
// helper thread of a SIGEV_THREAD timer behind the checker's back, and the checker then crashes
// in its own allocator on that thread's first allocation; a test that runs such a timer (the
// PTP stack's cycle timer) skips instead:
//
//   SKIP_SIGEV_THREAD_TIMERS_UNDER_THREAD_SANITIZER();
namespace TestSupport {

// True when this build is instrumented by ThreadSanitizer (the tests share one set of flags).
bool UnderThreadSanitizer();

} // namespace TestSupport

#define SKIP_SIGEV_THREAD_TIMERS_UNDER_THREAD_SANITIZER()                                                              \
    if (TestSupport::UnderThreadSanitizer()) {                                                                         \
        GTEST_SKIP() << "SIGEV_THREAD timers cannot run under ThreadSanitizer";                                        \
    }
