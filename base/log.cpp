#include "base/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/state.h"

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

    // The caller's format goes into ours whole, so its conversions survive. Logging must not
    // fail for its callers: short formats use the stack, and when a long one finds no memory
    // the prefix and the message are printed one after the other.
    const size_t size = strlen(format) + 42;
    char stack[256];
    char* line = size <= sizeof stack ? stack : static_cast<char*>(malloc(size));

    va_list args;
    va_start(args, format);
    {
        std::lock_guard<std::mutex> hold(log_lock);
        if (line) {
            snprintf(line, size, "[%d-%02d-%02d %02d:%02d:%02d] %s\n", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, format);
            vfprintf(stderr, line, args);
        } else {
            fprintf(stderr, "[%d-%02d-%02d %02d:%02d:%02d] ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                    t.tm_hour, t.tm_min, t.tm_sec);
            vfprintf(stderr, format, args);
            fputc('\n', stderr);
        }
        fflush(stderr);
    }
    va_end(args);
    if (line != stack) free(line);
}
