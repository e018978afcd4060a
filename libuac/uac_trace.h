#pragma once
// The library's own trace lines on the standard error stream, never the process log:
// "[<source>:<line>/<function>] <message>\n". Each source file names itself (UAC_SOURCE) by the
// library source it belongs to ("uac_context", "uac_device", "uac_parser").
#include <cstdio>

namespace uac {

void trace_line(const char* source, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// "[<source>:<line>] begin <what>\n"
void trace_begin(const char* source, int line, const char* what);

} // namespace uac

#define UAC_TRACE(format, ...) ::uac::trace_line(UAC_SOURCE, __LINE__, __func__, format __VA_OPT__(, ) __VA_ARGS__)
#define UAC_TRACE_BEGIN(what) ::uac::trace_begin(UAC_SOURCE, __LINE__, what)
