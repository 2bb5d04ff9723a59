// The GPU scan driver: per-thread device set-up, the adaptive waits between the stages of a
// batch, the batch itself (run_batch: the digests, the tail of products, final hashes and check,
// the bitmap) and the scan over batches (scan_m7).
#include "gpu/scrapvane.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "base/snapshot.h"
#include "base/state.h"
#include "base/time.h"
#include "gpu/batch_layout.h"
#include "gpu/device/cuda_api.h"
#include "gpu/device/gpu_assert.h"
#include "gpu/hit_bitmap.h"
#include "gpu/m7_header.h"
#include "gpu/units.h"

namespace {

constexpr const char* unit_name = "scrapvane";

// Smoothed duration in seconds of every stage seen so far, shared by all miner threads and
// devices. Entries are never removed. The lock is held only for table access, never across a
// sleep or a synchronisation. Both are made on first use and never destroyed: the process
// ends (exit after the workio thread, or a GPUassert in one miner) while other miners are
// still waiting on their stages, and must not find the table torn down under them.
struct stage_timing_table {
    std::mutex lock;
    std::map<int32_t, double> seconds;
};

stage_timing_table& stage_timing()
{
    static stage_timing_table* table = new stage_timing_table;
    return *table;
}

}  // namespace

gpu_context* gpu_thread_init(int thread_index) { return gpu_context_for_batch(thread_index, batch_size); }

gpu_context* gpu_context_for_batch(int thread_index, uint32_t nonces)
{
    gpu_assert(cudaSetDevice(thread_index), unit_name, 490);

    // The record lives until the process ends. Host memory that cannot be had (the record,
    // the host bitmap) ends the process like the device allocations of its step do, with the
    // out-of-memory code: a miner without its buffers cannot go on.
    auto* context = new (std::nothrow) gpu_context{};
    if (!context) gpu_assert(cudaErrorMemoryAllocation, unit_name, 509);
    context->batch_nonces = nonces;

    // The units' set-ups, in their order (the rows' setup_position: Whirlpool first).
    setup_digest_units(context);

    for (uint64_t*& buffer : context->digest_bufs)
        gpu_assert(cudaMalloc(&buffer, digest_buffer_bytes_for(nonces)), unit_name, 509);
    // Page-locked: the device copies the flags straight into it, with no staging copy.
    gpu_assert(cudaMallocHost(&context->hit_bitmap_host, hit_bitmap_bytes_for(nonces)), unit_name, 522);
    gpu_assert(cudaMalloc(&context->hit_bitmap, hit_bitmap_bytes_for(nonces)), unit_name, 522);
    // Room for every nonce of a batch: a target that every nonce meets flags them all.
    context->hit_nonces = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t) * nonces));
    if (!context->hit_nonces) gpu_assert(cudaErrorMemoryAllocation, unit_name, 522);
    return context;
}

namespace {

// The predicted part of a stage's wait. A GPU does not tell a sleeping host that it finished
// early, so there the host sleeps the whole prediction; the CPU device wakes it when its stream
// drains, since its worker (a processor of the machine) would otherwise stand idle for the
// rest: with every processor mining, a third of the machine did.
void sleep_through_stage(int64_t microseconds)
{
#if TOLLARD_CPU_DEVICE
    cpu_device_sleep_while_busy(microseconds);
#else
    sleep_microseconds(microseconds);
#endif
}

}  // namespace

cudaError_t wait_stage(int32_t stage)
{
    // A stage seen for the first time takes half of what it measures; afterwards the entry is
    // an exponential average with weight 0.05 on the latest sleep plus remainder.
    stage_timing_table& table = stage_timing();
    double keep, fresh, predicted;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        const auto [entry, first_sighting] = table.seconds.try_emplace(stage, 0.0);
        keep = first_sighting ? 0.5 : 0.95;
        fresh = first_sighting ? 0.5 : 0.05;
        predicted = 0.95 * entry->second;
    }

    cudaError_t status = cudaSuccess;
    double extra = 0.0;
    // Anything but "not ready" (done, or an error) counts as finished: no sleep, no wait.
    if (cudaStreamQuery(0) == cudaErrorNotReady) {
        sleep_through_stage(int64_t(predicted * 1e6));
        // On the monotonic clock: a step of the wall clock during the wait (NTP, a resume from
        // suspend) would otherwise enter hours into the table, and every miner of the process
        // would then sleep for most of that before each such stage, for hundreds of batches.
        const time_value before = monotonic_clock();
        status = cudaStreamSynchronize(0);
        const time_value waited = elapsed_time(monotonic_clock(), before);
        extra = waited.microseconds * 1e-6 + waited.seconds;
        if (extra < 0) return status;  // never on a monotonic clock; learn nothing if it were
    }

    std::lock_guard<std::mutex> guard(table.lock);
    double& entry = table.seconds[stage];
    entry = keep * entry + fresh * (predicted + extra);
    return status;
}

bool stage_timing_lookup(int32_t stage, double* seconds)
{
    stage_timing_table& table = stage_timing();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto found = table.seconds.find(stage);
    if (found == table.seconds.end()) return false;
    *seconds = found->second;
    return true;
}

void stage_timing_set(int32_t stage, double seconds)
{
    stage_timing_table& table = stage_timing();
    std::lock_guard<std::mutex> guard(table.lock);
    table.seconds[stage] = seconds;
}

cudaError_t copy_hit_flags(const gpu_context* context, uint32_t nonces)
{
    // Only the first 16 of a group's 128 words carry flags (64 KiB of a GPU batch's 2 MiB):
    // those rows alone cross the host link, each into its place in the host bitmap.
    constexpr size_t pitch = hit_group_words * sizeof(uint32_t);
    return cudaMemcpy2DAsync(context->hit_bitmap_host, pitch, context->hit_bitmap, pitch,
                             hit_flag_words * sizeof(uint32_t), hit_bitmap_groups(nonces), cudaMemcpyDeviceToHost, 0);
}

int run_batch_stages(gpu_context* context, const uint8_t* header, const uint8_t* target, uint32_t nonces)
{
    uint8_t own_header[m7_header_size];
    std::memcpy(own_header, header, sizeof own_header);
    const uint64_t limit = target_hi64(target);
    const uint64_t nonce = m7_get_nonce(own_header);
    const uint32_t n = std::min(nonces, context->batch_nonces);
    const int32_t threads = int32_t(n);

    // The launches are checked once, at the end: a refused one leaves its buffers as they were
    // and the batch goes on (the units check their own uploads), but its results are not this
    // batch's. Whatever was pending before the batch is not its own.
    (void)cudaGetLastError();
    for (const digest_unit* unit : digest_units)
        unit->batch(threads, nonce, own_header, context->digest_bufs[unit->digest], context);
    // The tail keeps each nonce's product in its own registers from the digests to the check;
    // only the final hashes and the bitmap are written.
    m7_digest_buffers digests{};
    for (int32_t d = 0; d < int32_t(m7_digest_count); d++) digests.digest[d] = context->digest_bufs[d];
    const cudaError_t tail = m7_tail_batch(threads, digests, context->digest_bufs[final_hash_buffer],
                                           context->hit_bitmap, limit);
    const cudaError_t copy = copy_hit_flags(context, n);
    const cudaError_t copied = wait_stage(stage_bitmap_copy);
    // A batch of no nonces has no grid: its launches are refused, and nothing of it is read.
    const cudaError_t launches = n ? cudaGetLastError() : cudaSuccess;
    for (const cudaError_t status : {tail, copy, copied, launches})
        if (status != cudaSuccess) return int(status);
    return 0;
}

int run_batch_stages(gpu_context* context, const uint8_t* header, const uint8_t* target)
{
    return run_batch_stages(context, header, target, context->batch_nonces);
}

uint32_t run_batch(gpu_context* context, const uint8_t* header, const uint8_t* target, uint64_t* hits, uint32_t nonces)
{
    nonces = std::min(nonces, context->batch_nonces);
    // After a fault (a refused launch, a failed copy, a GPU's sticky error) the host bitmap
    // still holds an earlier batch's flags, which would be reported against this batch's
    // nonces; a device in that state cannot go on mining.
    if (const int status = run_batch_stages(context, header, target, nonces))
        gpu_assert(cudaError_t(status), unit_name, 530);
    const uint64_t nonce = m7_get_nonce(header);

    // Every flagged nonce is a share: at a pool's difficulty 1 a GPU batch holds several. The
    // flags past a short batch's end are whatever an earlier batch left, and are not read.
    const uint32_t count = for_each_hit(context->hit_bitmap_host, nonces, [&](uint32_t index) {
        const uint64_t hit = m7_thread_nonce(nonce, index);
        *hits++ = hit;
        std::printf("Checkhash found a winner, nonce %lld\n", (long long)hit);
    });
    if (count) std::fflush(stdout);
    return count;
}

uint32_t run_batch(gpu_context* context, const uint8_t* header, const uint8_t* target, uint64_t* hits)
{
    return run_batch(context, header, target, hits, context->batch_nonces);
}

uint32_t scan_m7(int thread_index, gpu_context* context, uint8_t* header, const uint8_t* target, uint64_t limit,
                 uint32_t* hashes_done, const uint64_t** hits_found)
{
    uint8_t own_header[m7_header_size];
    std::memcpy(own_header, header, sizeof own_header);
    const uint32_t start = m7_get_nonce_hi(own_header);
    const uint32_t n = context->batch_nonces;
    // The first batch begins at start itself, each next one right after the last. Bases and
    // last values are counted without wrapping, so that a scan reaching the top of the counter
    // stops there: a wrapped value would look small to the limit test, and the scan would run
    // on through the shares of other threads (mining their nonces twice) until a restart.
    // For the same reason the batch that reaches the limit (or the top) ends there: a whole
    // one would run on into the next thread's share, and every share found there would reach
    // the pool twice, once from each thread, the second time as a duplicate.
    const uint64_t end = std::min<uint64_t>(limit, UINT32_MAX);
    int64_t base = start;
    uint32_t count = n;
    uint64_t covered = 0;
    uint32_t hits = 0;
    const double chance = share_chance(target);
    for (;; base += count) {
        // A limit already behind the start still runs one whole batch.
        const uint64_t room = end >= uint64_t(base) ? end - uint64_t(base) + 1 : n;
        count = room < n ? uint32_t(room) : n;
        m7_set_nonce_hi(own_header, uint32_t(base));
        hits = run_batch(context, own_header, target, context->hit_nonces, count);
        covered += count;
        // Counted per batch, so that a reader sees the rate during a minute-long scan too.
        snapshot_count_hashes(thread_index, count, chance);
        if (hits) break;
        if (uint64_t(base) + count - 1 >= end) break;
        if (restart_flags[thread_index].flag.load()) break;
    }
    // Past the top of the counter the share is used up: the miner reads it from nonce_hi.
    const int64_t last = base + count - 1;
    m7_set_nonce_hi(header, last > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(last));
    *hashes_done = uint32_t(covered);
    *hits_found = context->hit_nonces;
    return hits;
}
