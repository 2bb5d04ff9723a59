// Time services for the hash meter, fetch timing and the GPU waits: a wall clock and a
// monotonic clock with microseconds, the difference of two times, and a sleep measured in
// microseconds. Whole-second times (work ages, time-outs) use time() instead.
//
// Intervals are measured on the monotonic clock: the wall clock is the calendar, and an NTP
// step, a change by hand or a resume from suspend moves it by any amount in either direction
// in the middle of an interval. The wall clock is for calendar uses only.
#pragma once

#include <cstdint>

struct time_value {
    int32_t seconds;
    int32_t microseconds;  // normally 0..999999
};

// Seconds and microseconds since 1970-01-01 00:00 UTC.
time_value wall_clock();

// Seconds and microseconds since an arbitrary start (the system's boot, roughly). It moves
// forward with real time only, whatever the wall clock does, and stands still while the
// machine is suspended; two readings give the real time that passed between them.
time_value monotonic_clock();

// end - start, normalising start first so that an unnormalised input still gives the right
// difference; convert with seconds + microseconds * 0.000001.
time_value elapsed_time(time_value end, time_value start);

// Returns after at least n microseconds: at once for n <= 0, by spinning on the
// high-resolution counter for n <= 100, on a one-shot timer above that.
void sleep_microseconds(int64_t n);

// The system's clocks, read directly.
time_value system_wall_clock();
time_value system_monotonic_clock();

// Test hooks: the reader behind wall_clock or monotonic_clock, so that a test can step a clock
// (a reader that adds an offset to the system's). A null reader restores the system's. Each
// returns the reader that was in place. Readers may be swapped while other threads read.
using clock_reader = time_value (*)();
clock_reader set_wall_clock_reader(clock_reader reader);
clock_reader set_monotonic_clock_reader(clock_reader reader);
