#include <gtest/gtest.h>

#include <chrono>

#include "base/time.h"

TEST(ElapsedTime, NormalisesBorrowAndUnnormalisedInput)
{
    struct case_ { time_value end, start, expected; } cases[] = {
        {{5, 100}, {3, 900000}, {1, 100100}},      // a borrow from the seconds
        {{5, 2500000}, {3, 0}, {4, 500000}},       // end's microseconds past one second
        {{7, 500}, {7, 500}, {0, 0}},
        {{10, 0}, {4, 999999}, {5, 1}},
    };
    for (const auto& c : cases) {
        const time_value d = elapsed_time(c.end, c.start);
        EXPECT_EQ(d.seconds, c.expected.seconds) << c.end.seconds << "." << c.end.microseconds;
        EXPECT_EQ(d.microseconds, c.expected.microseconds) << c.end.seconds << "." << c.end.microseconds;
    }
}

TEST(SleepMicroseconds, LastsAtLeastTheRequestedTime)
{
    // Only lower bounds: the machine may be busy, so nothing here bounds the time from above.
    for (int64_t n : {int64_t(50), int64_t(5000)}) {
        // Measured on the monotonic clock the sleep itself uses, so a step of the wall clock
        // cannot fail the check.
        const auto start = std::chrono::steady_clock::now();
        sleep_microseconds(n);
        const auto slept = std::chrono::steady_clock::now() - start;
        EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(slept).count(), n) << n;
    }
    sleep_microseconds(0);
    sleep_microseconds(-5);
}

namespace {

double seconds_of(time_value t) { return t.seconds + t.microseconds * 1e-6; }

time_value fixed_wall_clock() { return {1234567890, 500000}; }
time_value fixed_monotonic_clock() { return {42, 7}; }

}  // namespace

TEST(MonotonicClock, MovesWithRealTimeAndNeverBack)
{
    // Only lower bounds on what a sleep adds: the machine may be busy.
    const time_value start = monotonic_clock();
    sleep_microseconds(20000);
    const time_value after = monotonic_clock();
    EXPECT_GE(seconds_of(elapsed_time(after, start)), 0.02);
    EXPECT_GE(after.microseconds, 0);
    EXPECT_LT(after.microseconds, 1000000);
    time_value last = after;
    for (int i = 0; i < 100000; i++) {
        const time_value now = monotonic_clock();
        const time_value d = elapsed_time(now, last);
        ASSERT_GE(d.seconds * 1000000ll + d.microseconds, 0) << i;
        last = now;
    }
}

TEST(MonotonicClock, IgnoresTheWallClock)
{
    // A wall clock stuck far in the past leaves the monotonic readings where they were.
    const clock_reader previous = set_wall_clock_reader(fixed_wall_clock);
    const time_value start = monotonic_clock();
    sleep_microseconds(5000);
    const time_value d = elapsed_time(monotonic_clock(), start);
    set_wall_clock_reader(previous);
    EXPECT_GE(seconds_of(d), 0.005);
    EXPECT_LT(d.seconds, 3600) << "the monotonic clock followed the wall clock";
}

TEST(ClockReaders, ReplaceTheClocksAndNullRestoresTheSystems)
{
    struct case_ {
        clock_reader (*set)(clock_reader);
        time_value (*read)();
        time_value (*system)();
        clock_reader fake;
    } cases[] = {
        {set_wall_clock_reader, wall_clock, system_wall_clock, fixed_wall_clock},
        {set_monotonic_clock_reader, monotonic_clock, system_monotonic_clock, fixed_monotonic_clock},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(c.set(c.fake), c.system) << "the system's reader is in place at first";
        const time_value faked = c.read();
        const time_value expected = c.fake();
        EXPECT_EQ(faked.seconds, expected.seconds);
        EXPECT_EQ(faked.microseconds, expected.microseconds);
        EXPECT_EQ(c.set(nullptr), c.fake) << "the swap returns the reader it replaces";
        // Back on the system's clock: within a second of a direct reading.
        const time_value read = c.read();
        const double gap = seconds_of(elapsed_time(c.system(), read));
        EXPECT_GE(gap, 0.0);
        EXPECT_LT(gap, 1.0);
        EXPECT_EQ(c.set(nullptr), c.system);
    }
}
