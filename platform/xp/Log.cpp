/*
 * Maps the header's Level_e values onto log4cpp priorities and passes the level check and the
 * varargs write to the category, so the macros in the header need no log4cpp includes.
 */
#include "xp/Log.h"

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

#include <cstdarg>

namespace XP::Log {
namespace {

log4cpp::Priority::Value ToPriority(Level_e level)
{
    switch (level) {
    case LEVEL_ERROR: return log4cpp::Priority::ERROR;
    case LEVEL_WARN: return log4cpp::Priority::WARN;
    case LEVEL_NOTICE: return log4cpp::Priority::NOTICE;
    case LEVEL_INFO: return log4cpp::Priority::INFO;
    case LEVEL_DEBUG: return log4cpp::Priority::DEBUG;
    }
    // Reached only for a value outside the enumeration; such a level is treated as debug.
    return log4cpp::Priority::DEBUG;
}

} // namespace

bool IsEnabled(log4cpp::Category& category, Level_e level)
{
    return category.isPriorityEnabled(ToPriority(level));
}

void Write(log4cpp::Category& category, Level_e level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    category.logva(ToPriority(level), format, args);
    va_end(args);
}

} // namespace XP::Log
