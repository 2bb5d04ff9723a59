// Time services for the hash meter, fetch timing and the GPU waits: a wall clock with
// microseconds, the difference of two times, and a sleep measured in microseconds.
// Whole-second times (work ages, time-outs) use time() instead.
#pragma once

#include <cstdint>

struct time_value {
    int32_t seconds;
    int32_t microseconds;  // normally 0..999999
};

// Seconds and microseconds since 1970-01-01 00:00 UTC.
time_value wall_clock();

// end - start, normalising start first so that an unnormalised input still gives the right
// difference; convert with seconds + microseconds * 0.000001.
time_value elapsed_time(time_value end, time_value start);

// Returns after at least n microseconds: at once for n <= 0, by spinning on the
// high-resolution counter for n <= 100, on a one-shot timer above that.
void sleep_microseconds(int64_t n);
