/*
 * Reads the system's wall and monotonic clocks, subtracts times and sleeps. wall_clock and
 * monotonic_clock go through swappable function pointers, while sleep_microseconds asks the system
 * directly, so a replaced reader does not change how long it waits.
 */
#include "base/time.h"

#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<clock_reader> wall_clock_reader{system_wall_clock};
std::atomic<clock_reader> monotonic_clock_reader{system_monotonic_clock};

}  // namespace

time_value system_wall_clock()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return {int32_t(tv.tv_sec), int32_t(tv.tv_usec)};
}

time_value system_monotonic_clock()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return {int32_t(now.tv_sec), int32_t(now.tv_nsec / 1000)};
}

// The relaxed load yields a whole pointer but orders no other memory: a reader that depends on
// data of its own must synchronise that data itself.
time_value wall_clock() { return wall_clock_reader.load(std::memory_order_relaxed)(); }

time_value monotonic_clock() { return monotonic_clock_reader.load(std::memory_order_relaxed)(); }

clock_reader set_wall_clock_reader(clock_reader reader)
{
    // Null is replaced before the exchange, so the stored pointer can be called without a check.
    return wall_clock_reader.exchange(reader ? reader : system_wall_clock);
}

clock_reader set_monotonic_clock_reader(clock_reader reader)
{
    return monotonic_clock_reader.exchange(reader ? reader : system_monotonic_clock);
}

time_value elapsed_time(time_value end, time_value start)
{
    // Borrows whole seconds when the microseconds would go negative. For end 5 s 200000 and start
    // 3 s 900000, k is 1, start becomes 4 s -100000 and the result is 1 s 300000.
    if (end.microseconds < start.microseconds) {
        const int32_t k = (start.microseconds - end.microseconds) / 1000000 + 1;
        start.microseconds -= 1000000 * k;
        start.seconds += k;
    }
    // The opposite case, for unnormalised input: end 5 s 2500000 minus start 3 s 0 gives k = 2 and
    // the result 4 s 500000.
    if (end.microseconds - start.microseconds > 1000000) {
        const int32_t k = (end.microseconds - start.microseconds) / 1000000;
        start.microseconds += 1000000 * k;
        start.seconds -= k;
    }
    return {end.seconds - start.seconds, end.microseconds - start.microseconds};
}

void sleep_microseconds(int64_t n)
{
    if (n <= 0) return;
    if (n <= 100) {
        // Short waits spin: a timer's wake-up latency is larger than the wait itself.
        struct timespec begin, now;
        clock_gettime(CLOCK_MONOTONIC, &begin);
        const float frequency = 1e9f;  // counts per second of the monotonic clock, in nanoseconds
        for (;;) {
            clock_gettime(CLOCK_MONOTONIC, &now);
            const double counts = double(now.tv_sec - begin.tv_sec) * 1e9 + double(now.tv_nsec - begin.tv_nsec);
            // The cast drops the fraction, so 4999 counts, 4.999 microseconds, do not yet satisfy
            // n = 5.
            if (int64_t(float(counts) / frequency * 1000.0f * 1000.0f) >= n) return;
        }
    }
    // The one-shot timer: an absolute deadline on the monotonic clock, so that a wake-up by a
    // signal sleeps only for what is left.
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += n / 1000000;
    deadline.tv_nsec += (n % 1000000) * 1000;
    // clock_nanosleep rejects a nanosecond field of 1000000000 or more. Both addends are below
    // that, so one carry is enough.
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    // clock_nanosleep returns its error number instead of setting errno. The deadline is absolute,
    // so the same value serves again after a signal.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}
