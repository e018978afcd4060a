#pragma once
// The PTP stack's log call and its level rule. Every line goes through one log function that
// the task layer installs (none: nothing is logged). A line of level n passes when n is at most
// the set level, except at level 7 (the dumps), which passes level-7 lines only. Level and
// function may be changed from any thread while others log; a line already past the check is
// still written with the function it found.
//
// Levels: 1 LOG, 2 ERR, 3 NOTICE, 4 INFO, 5 DEBUG, 6 function entry and exit, 7 dumps. Each
// message text begins with "[LIBPTP]" and its level word; source positions in the lines are
// paths under ptp_stack/ without the file's extension (PTP_LOG_SOURCE).
#include <cstdarg>
#include <cstdint>

enum ptp_log_level_e : uint32_t {
    PTP_LOG_LEVEL_LOG = 1,
    PTP_LOG_LEVEL_ERR = 2,
    PTP_LOG_LEVEL_NOTICE = 3,
    PTP_LOG_LEVEL_INFO = 4,
    PTP_LOG_LEVEL_DEBUG = 5,
    PTP_LOG_LEVEL_FUNC = 6,
    PTP_LOG_LEVEL_DUMP = 7,
};

typedef void (*ptp_log_fnc_t)(const char* format, va_list args);

void ptp_log(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// nullptr stops all logging.
void ptp_set_log_fnc(ptp_log_fnc_t fnc);
void ptp_set_log_level(uint32_t level);
uint32_t ptp_get_log_level();
// Whether a line of this level would be passed on now.
bool ptp_log_passes(uint32_t level);

// The path of a source file under ptp_stack/ without its extension, for __FILE__; a path that
// does not name ptp_stack/ is returned without its extension as it is. The text lives as long
// as the process.
const char* ptp_log_source(const char* file);

#define PTP_LOG_SOURCE ptp_log_source(__FILE__)
#define PTP_FUNC_IN()                                                                                                  \
    ptp_log(PTP_LOG_LEVEL_FUNC, "[LIBPTP](FUNC_IN) %s() @ %s:%u\n", __func__, PTP_LOG_SOURCE, __LINE__)
#define PTP_FUNC_OUT()                                                                                                 \
    ptp_log(PTP_LOG_LEVEL_FUNC, "[LIBPTP](FUNC_OUT) %s() @ %s:%u\n", __func__, PTP_LOG_SOURCE, __LINE__)
// "[LIBPTP](ERR) func <function>() @ <source>:<line>\n   ---> " followed by the reason.
#define PTP_LOG_ERR(format, ...)                                                                                       \
    ptp_log(PTP_LOG_LEVEL_ERR, "[LIBPTP](ERR) func %s() @ %s:%u\n   ---> " format, __func__, PTP_LOG_SOURCE,           \
            static_cast<unsigned>(__LINE__) __VA_OPT__(, ) __VA_ARGS__)
// The same line for a helper that reports on behalf of its caller's function and line.
#define PTP_LOG_ERR_AT(function, line, format, ...)                                                                    \
    ptp_log(PTP_LOG_LEVEL_ERR, "[LIBPTP](ERR) func %s() @ %s:%u\n   ---> " format, function, PTP_LOG_SOURCE,           \
            static_cast<unsigned>(line) __VA_OPT__(, ) __VA_ARGS__)
