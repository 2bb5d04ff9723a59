// The monitoring snapshot: what a reader outside the work flow (the API server) may know of the
// running miner, kept current by the few places that already know it: the scan driver counts
// each device's hashes, the share paths their verdicts, the connection owners the pool's state.
// Writers never wait for a reader: the hash counts are one relaxed atomic per device, in a cache
// line of its own, and everything else sits behind snapshot_lock, which every holder takes
// alone and for a few copies only (it is innermost, beside log_lock).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// The upper bounds of the share latency histogram, in seconds (its last bucket is +Inf).
constexpr double share_latency_bounds[] = {0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
constexpr size_t share_latency_buckets = sizeof share_latency_bounds / sizeof share_latency_bounds[0];

// Shares sent and not yet answered, remembered (device, time sent) so that an answer can be
// credited to the device that found the share; beyond this many the oldest is forgotten.
constexpr size_t unanswered_share_limit = 4096;

struct snapshot_device {
    uint64_t hashes = 0;       // every hash done since start
    double expected = 0;       // the shares those hashes should have found
    uint32_t accepted = 0;
    uint32_t rejected = 0;
    uint32_t invalid = 0;
};

struct snapshot_pool {
    bool known = false;        // false in benchmark mode: there is no pool
    std::string url;           // without credentials
    std::string protocol;      // "stratum" or "getwork"
    bool tls = false;
    bool connected = false;
    double difficulty = 0;     // 0: not known yet
    double connected_at = 0;   // monotonic seconds of the current connection's start
    uint32_t reconnects = 0;   // connections made after the first
    double latency = -1;       // seconds from the last answered share's sending to its answer; -1: none
};

// A reader's copy of the whole record.
struct snapshot_copy {
    time_t started = 0;                 // calendar time of snapshot_begin
    double started_monotonic = 0;       // monotonic seconds of snapshot_begin
    std::vector<snapshot_device> devices;
    uint32_t accepted = 0;              // the console's "accepted: A/T": A
    uint32_t rejected = 0;              // and T - A
    uint32_t stale = 0;                 // dropped by the miner before sending
    uint32_t invalid = 0;               // failed the host check, never sent
    std::string last_reject_reason;     // made safe (peer_text); empty: none
    time_t last_share = 0;              // calendar time of the last answer; 0: none
    uint64_t latency_counts[share_latency_buckets + 1] = {};  // per bucket, not cumulative
    double latency_sum = 0;
    uint64_t latency_count = 0;
    snapshot_pool pool;
};

// Sets the record up for devices miner threads before any of them starts; once per process
// (tests may call it again while no writer runs). Until then every update does nothing.
void snapshot_begin(int devices);

// Monotonic seconds, as the snapshot keeps its times.
double snapshot_clock();

// The chance that one hash meets target (32 bytes, little-endian 256-bit number): target / 2^256.
double share_chance(const uint8_t target[32]);

// A device's miner did hashes more hashes, each with the given chance of being a share. Called
// by the device's own thread only; no lock.
void snapshot_count_hashes(int device, uint32_t hashes, double chance_each);

// The share paths. device may be -1 when unknown.
void snapshot_share_sent(int device, double sent_at);  // a share went to the pool (sent_at: snapshot_clock)
void snapshot_share_unsent();                          // the share noted last could not be sent after all
void snapshot_share_answered(bool accepted, const char* reason);  // the pool's verdict, in order
void snapshot_share_stale();                           // dropped before sending
void snapshot_share_invalid(int device);               // failed the host check

// The pool. Its URL is stored without credentials.
void snapshot_pool_set(const char* url, const char* protocol, bool tls);
void snapshot_pool_connected(bool connected);  // answered shares pending on a lost connection are forgotten
void snapshot_pool_difficulty(double difficulty);
// A getwork request's outcome: a node that answered with work is connected, and the work's
// target gives the difficulty (in the units a Stratum pool's difficulty has).
void snapshot_getwork_fetched(bool fetched, const uint8_t target[32]);

// The difficulty whose share target is target, as a Stratum pool states it (difficulty d is the
// target 0xffff0000 * 2^208 / d); 0 for a zero target.
double difficulty_of_target(const uint8_t target[32]);

snapshot_copy snapshot_read();

// url with any user name and password between "//" and the host taken out
// ("stratum+tcp://u:p@host:1" gives "stratum+tcp://host:1").
std::string url_without_credentials(const char* url);
