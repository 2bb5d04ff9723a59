// The start check: one small batch of a fixed header on the device, every nonce's final hash
// and hit flag against the host reference; on the CPU device, the vetting of the fast paths.
#include "gpu/start_check.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "gpu/batch_layout.h"
#include "gpu/device/cuda_api.h"
#include "gpu/device/byte_order.h"
#include "gpu/hit_bitmap.h"
#include "gpu/m7_header.h"
#include "gpu/m7_reference.h"
#include "gpu/scrapvane.h"
#include "gpu/units.h"

namespace {

// What the buffers the check reads are filled with before the batch: a stage that wrote
// nothing (a refused launch, a kernel that never ran) must not pass on what an earlier batch
// left at the same address.
constexpr uint8_t unwritten_device_byte = 0xa5;
constexpr uint8_t unwritten_host_byte = 0x5a;

// The check's work: varied header bytes, nonce_hi 256 below 2^32 so that the batch's counter
// wraps inside it (as a miner's share can), and a target that about half the nonces meet.
struct check_work {
    uint8_t header[m7_header_size];
    uint8_t target[32];
};

check_work make_check_work()
{
    check_work work{};
    for (size_t i = 0; i < m7_header_size; i++) work.header[i] = uint8_t(i * 29 + 7);
    store_le32(work.header + m7_nonce_offset, 0x6a09e667u);
    m7_set_nonce_hi(work.header, 0xffffff00u);
    std::memset(work.target, 0xff, 24);
    store_le64(work.target + 24, uint64_t(1) << 63);
    return work;
}

// The host reference for the check's batch, in the batch layout the device leaves it in: final
// hash word j of nonce index i at j * n + i (words 4..7 zero), and each nonce's verdict.
struct check_reference {
    check_work work;
    std::vector<uint64_t> final_hash_words;
    std::vector<bool> hits;
};

// Made once per process (the same for every device; some 1,000 host M7 evaluations).
const check_reference& reference()
{
    static const check_reference made = [] {
        check_reference r{make_check_work(), std::vector<uint64_t>(digest_buffer_words * start_check_nonces, 0),
                          std::vector<bool>(start_check_nonces)};
        const uint64_t limit = target_hi64(r.work.target);
        for (uint32_t i = 0; i < start_check_nonces; i++) {
            uint8_t header[m7_header_size];
            m7_thread_header(r.work.header, i, header);
            m7_result result;
            m7_hash(header, &result);
            for (size_t j = 0; j < 4; j++)
                r.final_hash_words[j * start_check_nonces + i] = load_le64(result.final_hash + 8 * j);
            r.hits[i] = m7_is_hit(result.hash_hi64, limit);
        }
        return r;
    }();
    return made;
}

// A context of the check's size on the calling thread's device, its buffers given back at
// the end of the scope (a miner's context lives until the process ends; this one must not).
class check_context {
public:
    explicit check_context(int thread_index) : context_(gpu_context_for_batch(thread_index, start_check_nonces)) {}
    ~check_context()
    {
        for (uint64_t* p : context_->digest_bufs) (void)cudaFree(p);
        for (const digest_unit* unit : digest_units)
            for (const unit_input& input : unit->inputs) (void)cudaFree(input.address(*context_));
        (void)cudaFree(context_->hit_bitmap);
        (void)cudaFreeHost(context_->hit_bitmap_host);
        std::free(context_->hit_nonces);
        delete context_;
    }
    check_context(const check_context&) = delete;
    check_context& operator=(const check_context&) = delete;

    gpu_context* get() const { return context_; }

private:
    gpu_context* context_;
};

// One batch of the check's work on context through run, compared with the reference.
bool batch_matches_reference(gpu_context* context, batch_stages_runner run)
{
    const check_reference& expected = reference();
    const uint32_t n = context->batch_nonces;
    const size_t hash_bytes = digest_buffer_bytes_for(n);
    const size_t bitmap_bytes = hit_bitmap_bytes_for(n);

    std::vector<uint8_t> unwritten(std::max(hash_bytes, bitmap_bytes), unwritten_device_byte);
    if (cudaMemcpy(context->digest_bufs[final_hash_buffer], unwritten.data(), hash_bytes, cudaMemcpyHostToDevice) !=
            cudaSuccess ||
        cudaMemcpy(context->hit_bitmap, unwritten.data(), bitmap_bytes, cudaMemcpyHostToDevice) != cudaSuccess)
        return false;
    std::memset(context->hit_bitmap_host, unwritten_host_byte, bitmap_bytes);

    const int ran = run(context, expected.work.header, expected.work.target);

    std::vector<uint64_t> hashes(digest_buffer_words * size_t(n));
    const cudaError_t copied =
        cudaMemcpy(hashes.data(), context->digest_bufs[final_hash_buffer], hash_bytes, cudaMemcpyDeviceToHost);
    // Whatever a launch of the batch left pending is not this thread's next set-up's business.
    (void)cudaGetLastError();
    if (ran != 0 || copied != cudaSuccess) return false;
    if (hashes != expected.final_hash_words) return false;
    for (uint32_t i = 0; i < n; i++) {
        const bool flagged = context->hit_bitmap_host[hit_bitmap_word(i)] >> hit_bitmap_bit(i) & 1;
        if (flagged != expected.hits[i]) return false;
    }
    return true;
}

}  // namespace

bool gpu_device_check(int thread_index, batch_stages_runner run)
{
    (void)cudaGetLastError();  // the Whirlpool set-up stops on any error left pending
    check_context context(thread_index);
    return batch_matches_reference(context.get(), run);
}

#if TOLLARD_CPU_DEVICE

namespace {

// The fast paths in the order vet_cpu_paths adds them, one feature each: every feature of
// cpu_features (fma after avx2, whose registers the tail's double-precision products use; gfni
// and ifma after avx512, whose registers Whirlpool's byte-wise round and the tail's 52-bit
// products use; adx after bmi2, since the products take both).
constexpr bool cpu_features::*vetted_features[] = {&cpu_features::avx2,   &cpu_features::fma,    &cpu_features::avx512,
                                                   &cpu_features::gfni,   &cpu_features::ifma,   &cpu_features::sha_ni,
                                                   &cpu_features::bmi2,   &cpu_features::adx};

bool takes_fast_path(const cpu_features& path)
{
    for (bool cpu_features::*feature : vetted_features)
        if (path.*feature) return true;
    return false;
}

// The first caller's vetting, shared by every later one.
std::once_flag paths_vetted;
bool portable_path_ok = true;

}  // namespace

cpu_path_vetting vet_cpu_paths(int thread_index, batch_stages_runner run)
{
    cpu_path_vetting verdict;
    const cpu_features in_use = cpu_path();
    check_context context(thread_index);
    if (batch_matches_reference(context.get(), run)) return verdict;

    // The portable path first: when it fails too, no fast path is to blame.
    cpu_features kept{};
    cpu_path_set(kept);
    if (!takes_fast_path(in_use) || !batch_matches_reference(context.get(), run)) {
        cpu_path_set(in_use);
        verdict.portable_ok = false;
        return verdict;
    }
    for (bool cpu_features::*feature : vetted_features) {
        if (!(in_use.*feature)) continue;
        cpu_features tried = kept;
        tried.*feature = true;
        cpu_path_set(tried);
        if (batch_matches_reference(context.get(), run)) {
            kept = tried;
            continue;
        }
        verdict.switched_off.*feature = true;
        cpu_features alone{};
        alone.*feature = true;
        log_message(LOG_WARNING, "CPU device: the %s path gives wrong results on this processor, switched off",
                    cpu_path_name(alone));
    }
    cpu_path_set(kept);
    return verdict;
}

bool gpu_start_check(int thread_index)
{
    std::call_once(paths_vetted, [thread_index] {
        portable_path_ok = vet_cpu_paths(thread_index, run_batch_stages).portable_ok;
        if (!portable_path_ok)
            log_message(LOG_ERR, "CPU device: even the portable path gives wrong M7 results on this processor");
    });
    if (portable_path_ok && gpu_device_check(thread_index, run_batch_stages)) return true;
    log_message(LOG_ERR, "thread %d: CPU device #%d gives wrong M7 results, not mining on it", thread_index,
                thread_index);
    return false;
}

#else

bool gpu_start_check(int thread_index)
{
    if (gpu_device_check(thread_index, run_batch_stages)) return true;
    log_message(LOG_ERR, "thread %d: GPU #%d gives wrong M7 results, not mining on it", thread_index, thread_index);
    return false;
}

#endif
