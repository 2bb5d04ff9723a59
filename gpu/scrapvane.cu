// The GPU scan driver: per-thread device set-up and the adaptive waits between the stages of
// a batch. (The scan itself, scan_m7 and run_batch, joins this file later.)
#include "gpu/scrapvane.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "gpu/device/cuda_api.h"
#include "gpu/device/gpu_assert.h"
#include "gpu/units.h"
#include "base/time.h"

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

gpu_context* gpu_thread_init(int thread_index)
{
    gpu_assert(cudaSetDevice(thread_index), unit_name, 490);

    // The record lives until the process ends. Host memory that cannot be had (the record,
    // the host bitmap) ends the process like the device allocations of its step do, with the
    // out-of-memory code: a miner without its buffers cannot go on.
    auto* context = new (std::nothrow) gpu_context{};
    if (!context) gpu_assert(cudaErrorMemoryAllocation, unit_name, 509);

    // The units' set-ups, in their order (the rows' setup_position: Whirlpool first).
    setup_digest_units(context);

    for (uint64_t*& buffer : context->digest_bufs) gpu_assert(cudaMalloc(&buffer, digest_buffer_bytes), unit_name, 509);
    for (uint64_t*& buffer : context->product_bufs) gpu_assert(cudaMalloc(&buffer, product_buffer_bytes), unit_name, 514);
    context->hit_bitmap_host = static_cast<uint32_t*>(std::malloc(hit_bitmap_bytes));
    if (!context->hit_bitmap_host) gpu_assert(cudaErrorMemoryAllocation, unit_name, 522);
    gpu_assert(cudaMalloc(&context->hit_bitmap, hit_bitmap_bytes), unit_name, 522);
    return context;
}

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
        sleep_microseconds(int64_t(predicted * 1e6));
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

// Interim: the batch pipeline joins here with the product, final-hash and check kernels.
// Until then a scan covers one batch's worth of counter values and finds nothing.
int scan_m7(int, gpu_context*, uint8_t* header, const uint8_t*, uint64_t, uint32_t* hashes_done)
{
    uint32_t nonce_hi;
    std::memcpy(&nonce_hi, header + 116, 4);
    nonce_hi += batch_size - 1;
    std::memcpy(header + 116, &nonce_hi, 4);
    *hashes_done = batch_size;
    return 0;
}
