#include "work/miner.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "base/queue.h"
#include "base/snapshot.h"
#include "base/time.h"
#include "gpu/m7_header.h"
#include "gpu/m7_reference.h"
#include "gpu/start_check.h"
#include "net/pool_list.h"
#include "net/stratum_context.h"
#include "net/stratum_work.h"
#include "work/request_work.h"

namespace {

constexpr size_t nonce_hi_offset = 116;  // data bytes 0..115 are everything in front of it
constexpr int stratum_job_lifetime = 120;  // seconds without a new job before mining pauses
constexpr double stratum_scan_seconds = 60;

}  // namespace

nonce_share miner_nonce_share(int id, int threads)
{
    // Unsigned 32-bit arithmetic throughout: the last share's end lands 33 below 2^32.
    const uint32_t slice = 4294967295u / uint32_t(threads);
    return {slice * uint32_t(id), slice * uint32_t(id + 1) - 32};
}

int nonce_owner(uint32_t nonce_hi, int threads)
{
    const int owner = int(nonce_hi / (4294967295u / uint32_t(threads)));
    return owner < threads ? owner : threads - 1;
}

bool share_used_up(uint32_t nonce_hi, const nonce_share& share)
{
    return nonce_hi >= share.range_end;
}

uint32_t work_nonce_hi(const work* w)
{
    const uint8_t* p = w->data + nonce_hi_offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void set_work_nonce_hi(work* w, uint32_t nonce_hi)
{
    uint8_t* p = w->data + nonce_hi_offset;
    for (int i = 0; i < 4; i++) p[i] = uint8_t(nonce_hi >> (8 * i));
}

bool same_work(const work* a, const work* b)
{
    return memcmp(a->data, b->data, nonce_hi_offset) == 0;
}

int work_age_limit(bool long_polling, int scantime)
{
    return long_polling ? 60 : scantime;
}

bool http_work_due(time_t now, time_t work_time, int age_limit, bool share_exhausted)
{
    return now - work_time >= age_limit || share_exhausted;
}

bool stratum_work_stale(time_t now, time_t work_time)
{
    return now >= work_time + stratum_job_lifetime;
}

uint64_t scan_limit(uint32_t nonce_hi, uint32_t range_end, double remaining_seconds, double hash_rate)
{
    // Beyond 2^33 nonces the bound is the share's end whatever the exact count; the test
    // also keeps the conversion to an integer defined for any product (even NaN).
    const double nonces = remaining_seconds * hash_rate;
    if (nonces >= 0x1p33) return range_end;
    int64_t count = nonces >= 1 ? int64_t(nonces) : 0;
    if (count <= 0) count = fallback_scan_count;
    const uint64_t limit = uint64_t(nonce_hi) + uint64_t(count);
    return limit > range_end ? range_end : limit;
}

void format_khash(char* out, size_t size, double hashes_per_second)
{
    snprintf(out, size, hashes_per_second >= 1e6 ? "%.0f" : "%.2f", hashes_per_second * 0.001);
}

bool benchmark_total(const double* rates, int n, double* sum)
{
    double total = 0;
    for (int i = 0; i < n; i++) {
        if (rates[i] == 0) return false;
        total += rates[i];
    }
    *sum = total;
    return true;
}

void miner_begin(miner_state* state, thread_record* self, gpu_context* context, scan_function scan)
{
    state->self = self;
    state->share = miner_nonce_share(self->id, opt.threads);
    state->context = context;
    state->scan = scan;
    memset(&state->private_work, 0, sizeof state->private_work);
}

namespace {

miner_step stop_miner(miner_state* state)
{
    release_work(&state->private_work);
    queue_freeze(state->self->queue);
    return miner_step::stop;
}

// Work selection over Stratum, with current_work_lock held: a thread that has used up its share
// of the work it copied makes the next work of the same job. When that fails, current_work
// stays as it was and is not new.
void select_stratum_work(miner_state* state)
{
    if (share_used_up(work_nonce_hi(&state->private_work), state->share) &&
        same_work(&state->private_work, &current_work)) {
        if (stratum_gen_work(&stratum, &current_work)) publish_current_work_head();
    }
}

enum class selection { ready, reselect, failed };

// Work selection over HTTP, with current_work_lock held: the first miner to find the work too
// old, or its share used up, fetches for everyone (the others wait on the lock and then find
// the fresh time).
selection select_http_work(miner_state* state, int age_limit)
{
    const bool exhausted = share_used_up(work_nonce_hi(&state->private_work), state->share);
    if (stratum_active) return selection::reselect;
    // Work of a pool session that has ended (a switch to a backup pool) is due at once.
    const bool session_over = current_work.pool_serial != pool_serial();
    if (!session_over && !http_work_due(time(nullptr), current_work_time, age_limit, exhausted)) return selection::ready;
    if (!request_work(state->self, &current_work)) {
        log_message(LOG_ERR, "work retrieval failed, exiting mining thread %d", state->self->id);
        return selection::failed;
    }
    publish_current_work_head();
    if (stratum_active) {
        // The server has just sent the miner to a Stratum pool: what came back is no work.
        current_work_time = 0;
        return selection::reselect;
    }
    current_work_time = time(nullptr);
    return selection::ready;
}

enum class copy_result { copied, used_up, failed };

// The private work from current_work, with current_work_lock held: new work is copied whole and
// scanned from the share's start; the same work is scanned on right after the last value the
// previous scan covered. A share used up on work that is still the same is not scanned past its
// end, which would cover the next thread's share.
copy_result copy_current_work(miner_state* state)
{
    work* mine = &state->private_work;
    if (same_work(mine, &current_work)) {
        if (share_used_up(work_nonce_hi(mine), state->share)) return copy_result::used_up;
        // A pool may raise the difficulty of a job it sends again under the same id: the header
        // stays, the target does not, and the shares from here on must meet the new one.
        memcpy(mine->target, current_work.target, sizeof mine->target);
        set_work_nonce_hi(mine, work_nonce_hi(mine) + 1);
        return copy_result::copied;
    }
    release_work(mine);
    if (!duplicate_work(mine, &current_work)) {
        memset(mine, 0, sizeof *mine);  // a half copy must not pass for current_work later
        return copy_result::failed;
    }
    set_work_nonce_hi(mine, state->share.start);
    return copy_result::copied;
}

// Stores the rate of the last scan and logs the meter lines; the benchmark total comes from the
// last thread, once every thread has a rate.
void update_meter(int id, uint32_t hashes, double elapsed)
{
    double rate;
    {
        std::lock_guard<std::mutex> hold(meter_lock);
        if (elapsed != 0) hash_rates[id] = hashes / elapsed;
        rate = hash_rates[id];
    }
    char text[64];
    if (!opt.quiet) {
        format_khash(text, sizeof text, rate);
        log_message(LOG_INFO, "thread %d: %lu hashes, %s khash/s", id, (unsigned long)hashes, text);
    }
    if (!opt.benchmark || id != opt.threads - 1) return;
    double total;
    bool complete;
    {
        std::lock_guard<std::mutex> hold(meter_lock);
        complete = benchmark_total(hash_rates, opt.threads, &total);
    }
    if (!complete) return;
    format_khash(text, sizeof text, total);
    log_message(LOG_INFO, "Total: %s khash/s", text);
}

// True when the private work's header with a candidate's nonce_hi meets the work's target by
// the host's M7. Checked before anything is sent: a device that computes wrongly (a faulty GPU,
// a broken fast path) must not cost its user rejected shares at the pool. A candidate that
// fails is logged and counted in shares_invalid.
bool confirmed_on_host(const miner_state* state, uint32_t nonce_hi)
{
    uint8_t header[m7_header_size];
    memcpy(header, state->private_work.data, sizeof header);
    m7_set_nonce_hi(header, nonce_hi);
    if (m7_header_meets_target(header, state->private_work.target)) return true;
    log_message(LOG_ERR, "thread %d: nonce 0x%016llx does not validate on the host, not submitted", state->self->id,
                (unsigned long long)m7_get_nonce(header));
    snapshot_share_invalid(state->self->id);
    std::lock_guard<std::mutex> hold(meter_lock);
    shares_invalid++;
    return false;
}

// A share found while the backlog is full is counted in shares_unsent, not sent; the first one
// says so. At a difficulty that makes nearly every hash a share (a fault at the pool, most
// likely) or on a fast device, shares come faster than any upstream takes them: queued without
// a bound they would take all memory, and most of them would be stale when their turn came.
void leave_unsent(int id, size_t waiting)
{
    uint64_t unsent;
    {
        std::lock_guard<std::mutex> hold(meter_lock);
        unsent = ++shares_unsent;
    }
    if (unsent == 1)
        log_message(LOG_WARNING,
                    "thread %d: shares are found faster than the upstream takes them: %zu wait to be sent, "
                    "further shares are not sent (counted) while that many wait; mining goes on",
                    id, waiting);
}

// Hands a candidate to the workio thread with a copy of the private work that carries the
// candidate's nonce_hi; false when that copy or the request cannot be made, or the workio
// thread has ended.
bool submit_candidate(miner_state* state, uint32_t nonce_hi)
{
    auto* request = static_cast<workio_request*>(malloc(sizeof(workio_request)));
    auto* copy = static_cast<work*>(malloc(sizeof(work)));
    // A failed duplicate_work holds nothing of its own, so the record alone is freed.
    if (!request || !copy || !duplicate_work(copy, &state->private_work)) {
        free(request);
        free(copy);
        return false;
    }
    set_work_nonce_hi(copy, nonce_hi);
    *request = {submit, state->self, copy};
    if (queue_push(thread_records[workio_index].queue, request)) return true;
    free_workio_request(request);
    return false;
}

}  // namespace

miner_step miner_pass(miner_state* state)
{
    const int id = state->self->id;
    const bool stratum_mode = stratum_active;
    const int age_limit = work_age_limit(long_poll_active, opt.scantime);
    if (stratum_mode && stratum_work_stale(time(nullptr), current_work_time)) return miner_step::no_work;

    time_t work_time;
    {
        std::unique_lock<std::mutex> hold(current_work_lock);
        if (stratum_mode) {
            select_stratum_work(state);
        } else {
            const selection s = select_http_work(state, age_limit);
            if (s == selection::reselect) return miner_step::reselect;
            if (s == selection::failed) {
                hold.unlock();
                return stop_miner(state);
            }
        }
        const copy_result c = copy_current_work(state);
        if (c == copy_result::used_up) return miner_step::no_work;
        if (c == copy_result::failed) {
            hold.unlock();
            log_message(LOG_ERR, "work copy failed, exiting mining thread %d", id);
            return stop_miner(state);
        }
        work_time = current_work_time;
        // Cleared before the lock goes: work installed after this copy takes the lock first and
        // raises the flag after it, so that request is never wiped out by this clear.
        restart_flags[id].flag = 0;
        // A pool switch starts a new session before it raises the flags, without this lock (a
        // miner may hold it while it waits for a fetch): read after the clear, an old session
        // is seen here, or else the switch's flag comes after the clear.
        if (state->private_work.pool_serial != pool_serial()) return miner_step::no_work;
    }

    const double remaining = stratum_mode ? stratum_scan_seconds : double(work_time + age_limit - time(nullptr));
    const uint64_t limit =
        scan_limit(work_nonce_hi(&state->private_work), state->share.range_end, remaining, hash_rates[id]);

    // Timed on the monotonic clock: a step of the wall clock (a time-server correction) in the
    // middle of a scan must not make it last minus an hour, or a day.
    uint32_t hashes = 0;
    const uint64_t* hits = nullptr;
    const time_value start = monotonic_clock();
    const uint32_t found = state->scan(id, state->context, state->private_work.data, state->private_work.target,
                                       limit, &hashes, &hits);
    const time_value elapsed = elapsed_time(monotonic_clock(), start);
    update_meter(id, hashes, elapsed.seconds + elapsed.microseconds * 0.000001);

    // Benchmark work has a zero target and is never submitted, whatever a scan reports. Every
    // hit of the batch is a share of its own; the private work stays at the last value the
    // scan covered, so the next scan goes on after the whole batch.
    if (opt.benchmark) return miner_step::scanned;
    message_queue* backlog = thread_records[workio_index].queue;
    for (uint32_t k = 0; k < found; k++) {
        const uint32_t nonce_hi = uint32_t(hits[k] >> 32);
        // Checked first: a share that is not sent needs no confirmation either.
        const size_t waiting = queue_length(backlog);
        if (waiting >= share_backlog_limit) {
            leave_unsent(id, waiting);
            continue;
        }
        if (!confirmed_on_host(state, nonce_hi)) continue;
        if (!submit_candidate(state, nonce_hi)) return stop_miner(state);
    }
    return miner_step::scanned;
}

namespace {

// Mining yields the processor to everything else on the machine; benchmark mode, which
// measures speed, keeps the normal priority.
void lower_to_idle_priority()
{
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
}

}  // namespace

void* miner_thread(void* record)
{
    auto* self = static_cast<thread_record*>(record);
    miner_state state;
    miner_begin(&state, self, nullptr, scan_m7);
    // Device id is the thread's index; a thread without a device ends the process here.
    state.context = gpu_thread_init(self->id);
    // A device that computes M7 wrongly would mine for nothing (its every candidate fails the
    // host check) or miss shares without a word: its thread does not mine. On the CPU device
    // the check also switches off a fast path at fault; every thread passes it before mining.
    if (!gpu_start_check(self->id)) {
        queue_freeze(self->queue);
        return nullptr;
    }
    if (!opt.benchmark) lower_to_idle_priority();

    for (;;) {
        const miner_step step = miner_pass(&state);
        if (step == miner_step::stop) return nullptr;
        if (step == miner_step::no_work) sleep(1);
    }
}
