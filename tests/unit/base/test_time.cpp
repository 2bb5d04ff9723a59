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
