#include "base/snapshot.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "base/peer_text.h"
#include "base/time.h"

namespace {

// One per device, so that two miners never write the same cache line.
struct alignas(128) hash_slot {
    std::atomic<uint64_t> hashes{0};
    std::atomic<double> expected{0};
};

struct unanswered_share {
    int device;
    double sent_at;
};

std::mutex snapshot_lock;
std::unique_ptr<hash_slot[]> slots;  // set before the miners start, read without a lock
std::atomic<int> slot_count{0};
snapshot_copy record;                // all but the devices' hashes and expected, under snapshot_lock
std::deque<unanswered_share> unanswered;
bool ever_connected = false;

constexpr size_t reject_reason_limit = 200;

}  // namespace

void snapshot_begin(int devices)
{
    std::lock_guard<std::mutex> hold(snapshot_lock);
    slot_count = 0;
    slots.reset(new hash_slot[size_t(devices > 0 ? devices : 0)]);
    record = snapshot_copy{};
    record.started = time(nullptr);
    record.started_monotonic = snapshot_clock();
    record.devices.assign(size_t(devices > 0 ? devices : 0), snapshot_device{});
    unanswered.clear();
    ever_connected = false;
    slot_count = devices > 0 ? devices : 0;
}

double snapshot_clock()
{
    const time_value now = monotonic_clock();
    return now.seconds + now.microseconds * 0.000001;
}

double share_chance(const uint8_t target[32])
{
    double value = 0;
    for (int i = 31; i >= 0; i--) value = value * 256 + target[i];
    return std::ldexp(value, -256);
}

void snapshot_count_hashes(int device, uint32_t hashes, double chance_each)
{
    if (device < 0 || device >= slot_count.load(std::memory_order_acquire)) return;
    hash_slot& slot = slots[size_t(device)];
    // One writer per slot: load and store need no read-modify-write.
    slot.hashes.store(slot.hashes.load(std::memory_order_relaxed) + hashes, std::memory_order_relaxed);
    slot.expected.store(slot.expected.load(std::memory_order_relaxed) + hashes * chance_each,
                        std::memory_order_relaxed);
}

void snapshot_share_sent(int device, double sent_at)
{
    std::lock_guard<std::mutex> hold(snapshot_lock);
    if (unanswered.size() == unanswered_share_limit) unanswered.pop_front();
    unanswered.push_back({device, sent_at});
}

void snapshot_share_unsent()
{
    std::lock_guard<std::mutex> hold(snapshot_lock);
    if (!unanswered.empty()) unanswered.pop_back();
}

namespace {

void note_latency(double seconds)
{
    size_t bucket = 0;
    while (bucket < share_latency_buckets && seconds > share_latency_bounds[bucket]) bucket++;
    record.latency_counts[bucket]++;
    record.latency_sum += seconds;
    record.latency_count++;
    record.pool.latency = seconds;
}

}  // namespace

void snapshot_share_answered(bool accepted, const char* reason)
{
    const double now = snapshot_clock();
    std::lock_guard<std::mutex> hold(snapshot_lock);
    int device = -1;
    if (!unanswered.empty()) {
        device = unanswered.front().device;
        note_latency(now - unanswered.front().sent_at);
        unanswered.pop_front();
    }
    snapshot_device* d = device >= 0 && size_t(device) < record.devices.size() ? &record.devices[size_t(device)]
                                                                                : nullptr;
    if (accepted) {
        record.accepted++;
        if (d) d->accepted++;
    } else {
        record.rejected++;
        if (d) d->rejected++;
        // A pool's text, shown by a browser: made safe as for the log, and kept short.
        std::string text = peer_text(reason ? reason : "rejected");
        if (text.size() > reject_reason_limit) text.resize(reject_reason_limit);
        record.last_reject_reason = text;
    }
    record.last_share = time(nullptr);
}

void snapshot_share_stale()
{
    std::lock_guard<std::mutex> hold(snapshot_lock);
    record.stale++;
}

void snapshot_share_invalid(int device)
{
    std::lock_guard<std::mutex> hold(snapshot_lock);
    record.invalid++;
    if (device >= 0 && size_t(device) < record.devices.size()) record.devices[size_t(device)].invalid++;
}

void snapshot_pool_set(const char* url, const char* protocol, bool tls)
{
    std::lock_guard<std::mutex> hold(snapshot_lock);
    record.pool.known = true;
    record.pool.url = url_without_credentials(url);
    record.pool.protocol = protocol;
    record.pool.tls = tls;
}

void snapshot_pool_connected(bool connected)
{
    const double now = snapshot_clock();
    std::lock_guard<std::mutex> hold(snapshot_lock);
    if (connected && !record.pool.connected) {
        if (ever_connected) record.pool.reconnects++;
        ever_connected = true;
        record.pool.connected_at = now;
    }
    // Shares sent on a connection that is gone get no answer; one of the next connection's
    // answers must not be credited to them.
    if (!connected) unanswered.clear();
    record.pool.connected = connected;
}

void snapshot_pool_difficulty(double difficulty)
{
    std::lock_guard<std::mutex> hold(snapshot_lock);
    record.pool.difficulty = difficulty;
}

double difficulty_of_target(const uint8_t target[32])
{
    const double chance = share_chance(target);
    return chance > 0 ? std::ldexp(4294901760.0, -48) / chance : 0;
}

void snapshot_getwork_fetched(bool fetched, const uint8_t target[32])
{
    snapshot_pool_connected(fetched);
    if (fetched) snapshot_pool_difficulty(difficulty_of_target(target));
}

snapshot_copy snapshot_read()
{
    snapshot_copy copy;
    {
        std::lock_guard<std::mutex> hold(snapshot_lock);
        copy = record;
    }
    const int n = slot_count.load(std::memory_order_acquire);
    for (int i = 0; i < n && size_t(i) < copy.devices.size(); i++) {
        copy.devices[size_t(i)].hashes = slots[size_t(i)].hashes.load(std::memory_order_relaxed);
        copy.devices[size_t(i)].expected = slots[size_t(i)].expected.load(std::memory_order_relaxed);
    }
    return copy;
}

std::string url_without_credentials(const char* url)
{
    if (!url) return "";
    std::string text = url;
    const size_t scheme_end = text.find("://");
    const size_t host_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    const size_t path_start = text.find_first_of("/?#", host_start);
    const size_t authority_end = path_start == std::string::npos ? text.size() : path_start;
    const size_t at = text.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
    if (at != std::string::npos && at >= host_start && at < authority_end) text.erase(host_start, at + 1 - host_start);
    return text;
}
