// The console log: one time-stamped line on standard error per call.
#pragma once

enum log_level { LOG_ERR = 0, LOG_WARNING = 1, LOG_NOTICE = 2, LOG_INFO = 3, LOG_DEBUG = 4 };

// Writes "[YYYY-MM-DD hh:mm:ss] " + the formatted message + "\n" to standard error as one
// line and flushes it. The level never filters: callers test opt.debug themselves.
void log_message(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
