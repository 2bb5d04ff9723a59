// A miner thread: drives one GPU through scans of the current work, keeps the hash meter and
// hands every candidate that the host confirms to the workio thread.
//
// The loop's decisions are the small functions below (share, renewal, same-work test, scan
// bound, meter texts); miner_pass is one trip through the loop, so that a test can drive a
// miner pass by pass with a scan of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "base/state.h"
#include "base/work.h"
#include "gpu/scrapvane.h"

// A miner's share of the 32-bit search counter nonce_hi: it starts at start and is used up
// once nonce_hi reaches range_end. The last 32 values in front of the next share's start
// belong to no share.
struct nonce_share {
    uint32_t start;
    uint32_t range_end;
};

// The most submissions that wait for the workio thread (about 300 bytes each) before a miner
// leaves further shares unsent (counted in shares_unsent): far more than a batch of any sane
// difficulty brings, while a backlog of shares the upstream cannot take keeps a bound.
constexpr size_t share_backlog_limit = 4096;

// The share of miner id among threads miners (0 <= id < threads).
nonce_share miner_nonce_share(int id, int threads);

// The miner among threads whose share holds nonce_hi: the device that found a share.
int nonce_owner(uint32_t nonce_hi, int threads);

// True once nonce_hi has reached the share's end: the work must be renewed before the next scan.
bool share_used_up(uint32_t nonce_hi, const nonce_share& share);

// nonce_hi of a work: data bytes 116..119, little-endian.
uint32_t work_nonce_hi(const work* w);
void set_work_nonce_hi(work* w, uint32_t nonce_hi);

// Two works are the same work when data bytes 0..115, everything in front of nonce_hi, are
// equal; the target and the bytes from nonce_hi on do not count.
bool same_work(const work* a, const work* b);

// Seconds after which work fetched over HTTP is renewed: 60 while long polling is active
// (the server pushes new blocks, but a long poll may hang), else scantime.
int work_age_limit(bool long_polling, int scantime);

// HTTP mode: the work must be renewed when it is age_limit seconds old or older (work_time 0,
// no work yet, is always old enough) or when the share is used up.
bool http_work_due(time_t now, time_t work_time, int age_limit, bool share_exhausted);

// Stratum mode: no scan while no job has come (work_time 0) or the last one is 120 seconds old
// or more; a pool that has gone quiet must not be mined for.
bool stratum_work_stale(time_t now, time_t work_time);

// Nonces per scan call while no rate has been measured or the work's time is up: less than one
// batch, so a call still runs exactly one.
constexpr int64_t fallback_scan_count = 262143;

// The bound on nonce_hi for the next scan call: remaining_seconds of scanning at hash_rate
// hashes per second past nonce_hi (fallback_scan_count when that makes less than one nonce),
// but never past range_end. Computed in 64 bits, so a share's end near 2^32 does not wrap.
uint64_t scan_limit(uint32_t nonce_hi, uint32_t range_end, double remaining_seconds, double hash_rate);

// The rate in khash/s as the meter prints it: no decimals from 1,000,000 hashes per second on,
// two below. out holds at least 64 bytes.
void format_khash(char* out, size_t size, double hashes_per_second);

// The sum of rates[0..n-1], or false when a rate is still zero: the total of the machine means
// something only once every miner has measured its rate.
bool benchmark_total(const double* rates, int n, double* sum);

// What a miner scans with: scan_m7 in the program, with scan_m7's contract.
using scan_function = uint32_t (*)(int thread_index, gpu_context* context, uint8_t* header, const uint8_t* target,
                                   uint64_t limit, uint32_t* hashes_done, const uint64_t** hits_found);

struct miner_state {
    thread_record* self;   // the thread's own record; id is its index, 0..threads-1
    nonce_share share;
    gpu_context* context;
    scan_function scan;
    work private_work;     // a deep copy of current_work, with this thread's nonce_hi
};

// Start of a miner: zero private work and its share among opt.threads miners.
void miner_begin(miner_state* state, thread_record* self, gpu_context* context, scan_function scan);

enum class miner_step {
    scanned,   // work selected and scanned (every candidate that the host confirmed handed to
               // the workio thread)
    reselect,  // the upstream switched to Stratum meanwhile: select again at once
    no_work,   // nothing to scan now (no fresh Stratum job, or the share is used up and no new
               // work was had): select again in a second
    stop,      // the thread must end: work retrieval, a copy or a submission failed; the own
               // queue is frozen and the private work released
};

// One trip through the loop: work selection (Stratum or HTTP mode), the copy into the private
// work, the scan bound, the scan with the hash meter, the host check and the submission of
// every candidate the scan reported.
miner_step miner_pass(miner_state* state);

// Thread entry; record is the thread's own thread_record (index 0 to threads-1, which is also
// its CUDA device number). Returns only when the thread stops.
void* miner_thread(void* record);
