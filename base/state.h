// The process-wide run-time state that the threads share: the option values, the single-word
// flags, the current work, the per-miner restart flags and hash rates, the share counters,
// the thread records and the locks.
//
// Lock order: pool_switch_lock (net/pool_list.h) before all of these; current_work_lock before
// work_lock (inside the stratum context) and before any queue's mutex; socket_lock never together with current_work_lock or work_lock; meter_lock
// and the stage timing lock alone and briefly; log_lock innermost.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <pthread.h>

#include "base/work.h"

struct message_queue;

// Option values (set by the command line and configuration file). Strings are private heap
// copies (malloc/free); null means "not set".
struct options {
    char* url = nullptr;
    char* user = nullptr;      // start-up makes it an empty string
    char* pass = nullptr;      // start-up makes it an empty string
    char* userpass = nullptr;  // completed from user and pass at start-up when not given
    char* cert = nullptr;
    char* proxy = nullptr;
    long proxy_kind = 0;       // libcurl's proxy type: 0 HTTP, 4 socks4, 5 socks5, 6 socks4a, 7 socks5h
    int threads = 0;           // 0: one per logical processor
    int retries = -1;          // -1: retry without limit
    int retry_pause = 30;      // seconds
    int failover_retries = 3;  // failed attempts in a row on a pool before the next is tried
    int failover_return = 300; // seconds between tries of the first pool while on another
    int timeout = 0;           // long-poll time limit in seconds, 0: none
    int scantime = 5;          // seconds
    bool quiet = false;
    bool debug = false;
    bool protocol_dump = false;
    bool benchmark = false;
    uint8_t payout_script[25] = {};
    size_t payout_script_size = 0;
    char* coinbase_sig = nullptr;
};
extern options opt;

// Single-word flags, written by one thread and read by others without a lock.
extern std::atomic<bool> long_poll_enabled;  // 1 at start
extern std::atomic<bool> long_poll_active;
extern std::atomic<bool> getwork_enabled;    // 1 at start
extern std::atomic<bool> stratum_enabled;    // 1 at start
extern std::atomic<bool> stratum_active;
extern std::atomic<bool> redirect_allowed;   // 1 at start
extern std::atomic<bool> old_work_accepted;

// The newest work, which miners copy from, under current_work_lock. current_work_time is the
// calendar time in seconds of its last refresh; 0 means no usable stratum work exists.
extern work current_work;
extern std::atomic<time_t> current_work_time;

// Bytes 0..95 of current_work (hdr_a, hdr_b, hdr_c), kept apart under a lock of their own so
// that the stale check of a submission can read them while a miner holds current_work_lock
// (waiting for the workio thread, which does the check). Every writer of current_work calls
// publish_current_work_head while it still holds current_work_lock.
constexpr int current_work_head_bytes = 96;
void publish_current_work_head();
void current_work_head(uint8_t out[current_work_head_bytes]);

// One 128-byte slot per miner thread, so that no two flags share a cache line. Non-zero asks
// miner i to abandon its scan at the next batch boundary.
struct alignas(128) restart_slot {
    std::atomic<uint32_t> flag;
};
static_assert(sizeof(restart_slot) == 128);
extern restart_slot* restart_flags;

// Hash rate of each miner over its last scan, in hashes per second, and the share counters;
// all under meter_lock. shares_invalid counts the candidates of a device that the host's M7
// did not confirm (a faulty GPU, or a faulty fast path): they are never sent. shares_unsent
// counts the shares found while the backlog of shares waiting to be sent was full (found
// faster than the upstream takes them): they are not sent either.
extern double* hash_rates;
extern uint32_t shares_accepted;
extern uint32_t shares_rejected;
extern uint32_t shares_invalid;
extern uint64_t shares_unsent;

// Per-thread records: miners at 0..n-1, the workio thread at n, longpoll n+1, stratum n+2.
struct thread_record {
    int32_t id;
    pthread_t handle;
    message_queue* queue;
};
extern thread_record* thread_records;
extern int workio_index;
extern int long_poll_index;  // -1 until the longpoll thread is started
extern int stratum_index;    // -1 until the stratum thread is started

extern std::mutex log_lock;
extern std::mutex meter_lock;
extern std::mutex current_work_lock;

// Sets every miner's restart flag.
void restart_all_miners();
