#include "libuac/uac_trace.h"

#include <cstdarg>
#include <string>

namespace uac {

void trace_line(const char* source, int line, const char* function, const char* format, ...)
{
    // One write per line, so lines of two threads do not mix.
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    std::fprintf(stderr, "[%s:%d/%s] %s\n", source, line, function, message);
}

void trace_begin(const char* source, int line, const char* what)
{
    std::fprintf(stderr, "[%s:%d] begin %s\n", source, line, what);
}

} // namespace uac
