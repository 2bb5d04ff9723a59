// Hash rates over sliding windows and the hash-rate history, from samples of the snapshot's
// hash counts taken once a second by the API server's sampler. Bounded: the last
// rate_sample_limit seconds of counts and history_limit history samples, in fixed rings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#include "base/snapshot.h"

// The windows, in seconds: 10 s, 60 s and 15 min.
constexpr int rate_windows[] = {10, 60, 900};
constexpr size_t rate_window_count = 3;
constexpr size_t rate_sample_limit = 902;  // one a second: the longest window and a spare
constexpr int history_interval = 10;       // seconds between history samples
constexpr size_t history_limit = 8640;     // 24 hours of them

// One rate per window, in hashes per second; empty until the window has been covered.
struct window_rates {
    std::optional<double> rate[rate_window_count];
};

struct history_sample {
    time_t time;         // calendar time of the sample
    double hashrate;     // over the history interval before it, hashes per second
    uint32_t accepted;   // the counts at that time, since start
    uint32_t rejected;
    uint32_t stale;
};

class rate_sampler {
public:
    // Notes the snapshot's counts as of monotonic second now (calendar time calendar). Samples
    // are taken about a second apart; a history sample is taken every history_interval seconds
    // from the first sample on.
    void sample(double now, time_t calendar, const snapshot_copy& snapshot);

    window_rates total() const;
    window_rates device(size_t index) const;  // empty rates for a device never sampled
    std::vector<history_sample> history() const;  // oldest first

private:
    struct count_sample {
        double time;
        std::vector<uint64_t> hashes;  // per device
    };
    window_rates rates_of(long device) const;  // -1: all devices
    static uint64_t hashes_of(const count_sample& s, long device);

    mutable std::mutex lock;
    count_sample counts[rate_sample_limit];
    size_t count_next = 0;   // where the next sample goes
    size_t count_size = 0;
    history_sample past[history_limit];
    size_t past_next = 0;
    size_t past_size = 0;
    double next_history = 0;  // monotonic time due for the next history sample
    double last_history_time = 0;
    uint64_t last_history_hashes = 0;
};
