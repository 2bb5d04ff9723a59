#include "app/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "app/state.h"

void log_message(int /*level*/, const char* format, ...)
{
    // The time is read before the lock, so lines from different threads may come slightly
    // out of time order; whole lines never interleave.
    const time_t now = time(nullptr);
    struct tm t;
    {
        std::lock_guard<std::mutex> hold(log_lock);
        localtime_r(&now, &t);
    }

    // The caller's format goes into ours whole, so its conversions survive.
    std::vector<char> line(strlen(format) + 42);
    snprintf(line.data(), line.size(), "[%d-%02d-%02d %02d:%02d:%02d] %s\n", t.tm_year + 1900,
             t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, format);

    va_list args;
    va_start(args, format);
    {
        std::lock_guard<std::mutex> hold(log_lock);
        vfprintf(stderr, line.data(), args);
        fflush(stderr);
    }
    va_end(args);
}
