#include <gtest/gtest.h>

#include <memory>

#include "api/rate_windows.h"

namespace {

snapshot_copy counts(uint64_t a, uint64_t b, uint32_t accepted = 0)
{
    snapshot_copy s;
    s.devices.resize(2);
    s.devices[0].hashes = a;
    s.devices[1].hashes = b;
    s.accepted = accepted;
    return s;
}

}  // namespace

TEST(RateWindows, EachWindowIsNullUntilCoveredThenTheRateOverIt)
{
    auto sampler = std::make_unique<rate_sampler>();
    // Device 0 at 1000 hashes a second, device 1 at 3000 for the first 100 s and 0 after.
    for (int t = 0; t <= 1000; t++) {
        const uint64_t b = 3000ull * uint64_t(t < 100 ? t : 100);
        sampler->sample(100.0 + t, 1800000000 + t, counts(1000ull * uint64_t(t), b));
        const window_rates total = sampler->total();
        const window_rates zero = sampler->device(0);
        for (size_t w = 0; w < rate_window_count; w++) {
            ASSERT_EQ(total.rate[w].has_value(), t >= rate_windows[w]) << t << " " << w;
            if (t >= rate_windows[w]) EXPECT_DOUBLE_EQ(*zero.rate[w], 1000.0) << t;
        }
        if (t == 50) EXPECT_DOUBLE_EQ(*total.rate[0], 4000.0);
        if (t == 160) {
            EXPECT_DOUBLE_EQ(*total.rate[1], 1000.0);  // 100 .. 160: device 1 idle
            EXPECT_DOUBLE_EQ(*sampler->device(1).rate[1], 0.0);
        }
        if (t == 905) EXPECT_DOUBLE_EQ(*total.rate[2], 1000.0 + 3000.0 * 95 / 900);
    }
}

TEST(RateWindows, SamplesThatComeLateStillGiveTheRateOverTheTimeTheyCover)
{
    auto sampler = std::make_unique<rate_sampler>();
    sampler->sample(0, 0, counts(0, 0));
    sampler->sample(7, 7, counts(7000, 0));
    EXPECT_FALSE(sampler->total().rate[0]);
    sampler->sample(12.5, 12, counts(12500, 0));  // 12.5 s: the 10 s window from the first sample
    ASSERT_TRUE(sampler->total().rate[0]);
    EXPECT_DOUBLE_EQ(*sampler->total().rate[0], 1000.0);
}

TEST(RateWindows, HistoryTakesOneSampleAnIntervalInABoundedRing)
{
    auto sampler = std::make_unique<rate_sampler>();
    EXPECT_TRUE(sampler->history().empty());
    const int seconds = int(history_limit) * history_interval + 95;
    for (int t = 0; t <= seconds; t++)
        sampler->sample(t, 1800000000 + t, counts(500ull * uint64_t(t), 0, uint32_t(t / 100)));
    const std::vector<history_sample> h = sampler->history();
    ASSERT_EQ(h.size(), history_limit);
    EXPECT_EQ(h.back().time, 1800000000 + seconds - 5);  // the last whole interval: t = seconds - 5
    EXPECT_EQ(h.front().time, h.back().time - time_t(history_limit - 1) * history_interval);
    for (size_t i = 1; i < h.size(); i++) ASSERT_EQ(h[i].time - h[i - 1].time, history_interval);
    EXPECT_DOUBLE_EQ(h.back().hashrate, 500.0);
    EXPECT_EQ(h.back().accepted, uint32_t((seconds - 5) / 100));
}
