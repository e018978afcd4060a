/*
 * Reports at compile time whether ThreadSanitizer instruments this build, checking GCC's macro
 * first and then Clang's feature test.
 */
#include "support/ThreadSanitizer.h"

namespace TestSupport {

bool UnderThreadSanitizer()
{
#if defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

} // namespace TestSupport
