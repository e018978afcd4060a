#pragma once
// Internal to the IpmxInputSource*.cpp files: not for use elsewhere.
//
// The receiver's messages whose text names its function itself ("%s(): eth:%s ...") are written
// as they are, without the location prefix the XP::Log macros add; the level is checked before
// any argument is evaluated, as those macros do.
#include "xp/Log.h"

#define IPMX_RX_LOG_TEXT(category, level, format, ...)                                                                 \
    do {                                                                                                               \
        log4cpp::Category& ipmxRxLogCategory_ = (category);                                                            \
        if (::XP::Log::IsEnabled(ipmxRxLogCategory_, (level))) {                                                       \
            ::XP::Log::Write(ipmxRxLogCategory_, (level), format __VA_OPT__(, ) __VA_ARGS__);                          \
        }                                                                                                              \
    } while (0)
