#include "vendor/al/AlFfmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <log4cpp/Category.hh>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace AlFfmpegLog {

namespace {

// The libraries send a line in pieces; each piece ending in a newline closes one log line.
std::mutex g_LineLock;
std::string g_Line;

void ToLog(void* context, int level, const char* format, va_list args)
{
    if (level > AV_LOG_DEBUG) {
        return;
    }
    log4cpp::Category& log = log4cpp::Category::getInstance("sw.ffmpeg");
    if (!log.isDebugEnabled()) {
        return;
    }
    char piece[1024];
    int prefix = 1;
    av_log_format_line(context, level, format, args, piece, sizeof(piece), &prefix);
    std::lock_guard<std::mutex> lock(g_LineLock);
    g_Line += piece;
    if (!g_Line.empty() && g_Line.back() == '\n') {
        g_Line.pop_back();
        log.debug("%s", g_Line.c_str());
        g_Line.clear();
    }
}

} // namespace

void Install()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&ToLog); });
}

} // namespace AlFfmpegLog
