#include "api/rate_windows.h"

uint64_t rate_sampler::hashes_of(const count_sample& s, long device)
{
    if (device >= 0) return size_t(device) < s.hashes.size() ? s.hashes[size_t(device)] : 0;
    uint64_t sum = 0;
    for (uint64_t h : s.hashes) sum += h;
    return sum;
}

void rate_sampler::sample(double now, time_t calendar, const snapshot_copy& snapshot)
{
    std::vector<uint64_t> hashes;
    hashes.reserve(snapshot.devices.size());
    uint64_t total = 0;
    for (const snapshot_device& d : snapshot.devices) {
        hashes.push_back(d.hashes);
        total += d.hashes;
    }
    std::lock_guard<std::mutex> hold(lock);
    counts[count_next] = {now, std::move(hashes)};
    count_next = (count_next + 1) % rate_sample_limit;
    if (count_size < rate_sample_limit) count_size++;

    if (count_size == 1) {
        // The first sample starts the history's clock; it has no interval of its own.
        next_history = now + history_interval;
        last_history_time = now;
        last_history_hashes = total;
        return;
    }
    if (now + 0.5 < next_history) return;
    const double interval = now - last_history_time;
    const double rate = interval > 0 ? double(total - last_history_hashes) / interval : 0;
    past[past_next] = {calendar, rate, snapshot.accepted, snapshot.rejected, snapshot.stale};
    past_next = (past_next + 1) % history_limit;
    if (past_size < history_limit) past_size++;
    last_history_time = now;
    last_history_hashes = total;
    next_history += history_interval;
    // After a long stall (a suspended machine) the schedule starts again from now.
    if (next_history < now) next_history = now + history_interval;
}

window_rates rate_sampler::rates_of(long device) const
{
    std::lock_guard<std::mutex> hold(lock);
    window_rates result;
    if (count_size < 2) return result;
    const count_sample& newest = counts[(count_next + rate_sample_limit - 1) % rate_sample_limit];
    for (size_t w = 0; w < rate_window_count; w++) {
        // The newest sample at least the window's length before the newest one (half a second of
        // slack for the sampler's own jitter); none yet: the window is not covered.
        for (size_t age = 1; age < count_size; age++) {
            const count_sample& old = counts[(count_next + rate_sample_limit - 1 - age) % rate_sample_limit];
            const double span = newest.time - old.time;
            if (span + 0.5 < rate_windows[w]) continue;
            if (span > 0) result.rate[w] = double(hashes_of(newest, device) - hashes_of(old, device)) / span;
            break;
        }
    }
    return result;
}

window_rates rate_sampler::total() const { return rates_of(-1); }

window_rates rate_sampler::device(size_t index) const { return rates_of(long(index)); }

std::vector<history_sample> rate_sampler::history() const
{
    std::lock_guard<std::mutex> hold(lock);
    std::vector<history_sample> result;
    result.reserve(past_size);
    for (size_t i = 0; i < past_size; i++)
        result.push_back(past[(past_next + history_limit - past_size + i) % history_limit]);
    return result;
}
