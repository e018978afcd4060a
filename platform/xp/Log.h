#pragma once
// Logging with the location in front of every message, in the one form used everywhere:
// "<function>()<line>: <message>". Each macro checks the category's level before any argument
// is evaluated, so a debug line that formats or converts costs nothing while debug is off.
// The format is a string literal checked against its arguments like printf's.
//
//   SW_LOG_ERROR(m_Log, "File %s does not exist", path.c_str());
//
// The _LIMITED forms are for paths that repeat (pollers, per-frame work): the first occurrence
// is written, then at most one per interval of the given XP::CLogLimiter, with
// " (N more held back)" appended when occurrences were dropped. The _EVERY forms keep one
// limiter per call site, shared by every object that reaches that line.
//
//   SW_LOG_WARN_EVERY(m_Log, 60, "wait data ready timeout");
//   SW_LOG_ERROR_LIMITED(m_Log, m_ReadFailures, "cannot read %s", path.c_str());
//
// Callable from any thread; the macros hold no lock while the category writes.
#include "xp/CLogLimiter.h"

#include <cstdint>

namespace log4cpp {
class Category;
} // namespace log4cpp

namespace XP::Log {

enum Level_e { LEVEL_ERROR, LEVEL_WARN, LEVEL_NOTICE, LEVEL_INFO, LEVEL_DEBUG };

bool IsEnabled(log4cpp::Category& category, Level_e level);
void Write(log4cpp::Category& category, Level_e level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

} // namespace XP::Log

// The location is given explicitly for helpers that log on behalf of their caller.
#define SW_LOG_AT(category, level, function, format, ...)                                                      \
    do {                                                                                                       \
        log4cpp::Category& swLogCategory_ = (category);                                                        \
        if (::XP::Log::IsEnabled(swLogCategory_, (level))) {                                                   \
            ::XP::Log::Write(swLogCategory_, (level), "%s()%d: " format, (function),                           \
                             __LINE__ __VA_OPT__(, ) __VA_ARGS__);                                             \
        }                                                                                                      \
    } while (0)

#define SW_LOG_ERROR(category, format, ...)                                                                    \
    SW_LOG_AT(category, ::XP::Log::LEVEL_ERROR, __func__, format __VA_OPT__(, ) __VA_ARGS__)
#define SW_LOG_WARN(category, format, ...)                                                                     \
    SW_LOG_AT(category, ::XP::Log::LEVEL_WARN, __func__, format __VA_OPT__(, ) __VA_ARGS__)
#define SW_LOG_NOTICE(category, format, ...)                                                                   \
    SW_LOG_AT(category, ::XP::Log::LEVEL_NOTICE, __func__, format __VA_OPT__(, ) __VA_ARGS__)
#define SW_LOG_INFO(category, format, ...)                                                                     \
    SW_LOG_AT(category, ::XP::Log::LEVEL_INFO, __func__, format __VA_OPT__(, ) __VA_ARGS__)
#define SW_LOG_DEBUG(category, format, ...)                                                                    \
    SW_LOG_AT(category, ::XP::Log::LEVEL_DEBUG, __func__, format __VA_OPT__(, ) __VA_ARGS__)

// The location is given explicitly for helpers that log on behalf of their caller.
#define SW_LOG_LIMITED_FROM(category, level, function, limiter, format, ...)                                   \
    do {                                                                                                       \
        log4cpp::Category& swLogCategory_ = (category);                                                        \
        uint64_t swLogHeld_ = 0;                                                                               \
        if (::XP::Log::IsEnabled(swLogCategory_, (level)) && (limiter).Allow(swLogHeld_)) {                    \
            if (swLogHeld_ == 0) {                                                                             \
                ::XP::Log::Write(swLogCategory_, (level), "%s()%d: " format, (function),                       \
                                 __LINE__ __VA_OPT__(, ) __VA_ARGS__);                                         \
            } else {                                                                                           \
                ::XP::Log::Write(swLogCategory_, (level), "%s()%d: " format " (%llu more held back)",          \
                                 (function), __LINE__, __VA_ARGS__ __VA_OPT__(, )                              \
                                 static_cast<unsigned long long>(swLogHeld_));                                 \
            }                                                                                                  \
        }                                                                                                      \
    } while (0)

#define SW_LOG_LIMITED_AT(category, level, limiter, format, ...)                                               \
    SW_LOG_LIMITED_FROM(category, level, __func__, limiter, format __VA_OPT__(, ) __VA_ARGS__)

#define SW_LOG_ERROR_LIMITED(category, limiter, format, ...)                                                   \
    SW_LOG_LIMITED_AT(category, ::XP::Log::LEVEL_ERROR, limiter, format __VA_OPT__(, ) __VA_ARGS__)
#define SW_LOG_WARN_LIMITED(category, limiter, format, ...)                                                    \
    SW_LOG_LIMITED_AT(category, ::XP::Log::LEVEL_WARN, limiter, format __VA_OPT__(, ) __VA_ARGS__)
#define SW_LOG_NOTICE_LIMITED(category, limiter, format, ...)                                                  \
    SW_LOG_LIMITED_AT(category, ::XP::Log::LEVEL_NOTICE, limiter, format __VA_OPT__(, ) __VA_ARGS__)
#define SW_LOG_INFO_LIMITED(category, limiter, format, ...)                                                    \
    SW_LOG_LIMITED_AT(category, ::XP::Log::LEVEL_INFO, limiter, format __VA_OPT__(, ) __VA_ARGS__)
#define SW_LOG_DEBUG_LIMITED(category, limiter, format, ...)                                                   \
    SW_LOG_LIMITED_AT(category, ::XP::Log::LEVEL_DEBUG, limiter, format __VA_OPT__(, ) __VA_ARGS__)

#define SW_LOG_EVERY_AT(category, level, seconds, format, ...)                                                 \
    do {                                                                                                       \
        static ::XP::CLogLimiter swLogSiteLimiter_(seconds);                                                   \
        SW_LOG_LIMITED_AT(category, level, swLogSiteLimiter_, format __VA_OPT__(, ) __VA_ARGS__);              \
    } while (0)

#define SW_LOG_ERROR_EVERY(category, seconds, format, ...)                                                     \
    SW_LOG_EVERY_AT(category, ::XP::Log::LEVEL_ERROR, seconds, format __VA_OPT__(, ) __VA_ARGS__)
#define SW_LOG_WARN_EVERY(category, seconds, format, ...)                                                      \
    SW_LOG_EVERY_AT(category, ::XP::Log::LEVEL_WARN, seconds, format __VA_OPT__(, ) __VA_ARGS__)
#define SW_LOG_NOTICE_EVERY(category, seconds, format, ...)                                                    \
    SW_LOG_EVERY_AT(category, ::XP::Log::LEVEL_NOTICE, seconds, format __VA_OPT__(, ) __VA_ARGS__)
#define SW_LOG_INFO_EVERY(category, seconds, format, ...)                                                      \
    SW_LOG_EVERY_AT(category, ::XP::Log::LEVEL_INFO, seconds, format __VA_OPT__(, ) __VA_ARGS__)
#define SW_LOG_DEBUG_EVERY(category, seconds, format, ...)                                                     \
    SW_LOG_EVERY_AT(category, ::XP::Log::LEVEL_DEBUG, seconds, format __VA_OPT__(, ) __VA_ARGS__)
