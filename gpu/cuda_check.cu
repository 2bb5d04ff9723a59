// The check unit: each final hash against the share target, one bit per hit in the hit bitmap
// that the driver copies back and scans. A block of 512 nonces gathers its verdicts in sixteen
// shared flag words and stores them as the first 16 of its 128 bitmap words (gpu/hit_bitmap.h);
// its other 112 words are never written.
#include "gpu/device/cuda_api.h"
#include "gpu/hit_bitmap.h"
#include "gpu/launch_geometry.h"
#include "gpu/units.h"

namespace {

// One block is one group of the bitmap.
constexpr launch_geometry group_geometry{int32_t(hit_group_nonces), 0};

// Nonce index i hits when word 3 of its final hash (hash bytes 24..31, its top 64 bits) is
// strictly below limit.
TOLLARD_HD bool check_hit(uint32_t i, uint32_t n, const uint64_t* hash, uint64_t limit)
{
    return hash_hits(hash[3 * n + i], limit);
}

}  // namespace

// Every thread of a block, also one past the thread count, reaches both barriers: the flags
// are cleared before the first, set only by atomic OR between them, and stored after the second.
TOLLARD_BOUNDED_KERNEL(group_geometry.block_threads, gpu_check, int32_t threads, const uint64_t* hash,
                       uint32_t* bitmap, uint64_t limit)
{
    TOLLARD_SHARED_ARRAY(uint32_t, flags, hit_flag_words);
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (local < int32_t(hit_flag_words)) flags[local] = 0;
    TOLLARD_BARRIER();
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (t < threads && check_hit(uint32_t(t), uint32_t(threads), hash, limit))
            TOLLARD_ATOMIC_OR(&flags[local / 32], 1u << (local % 32));
    TOLLARD_BARRIER();
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (local < int32_t(hit_flag_words))
            bitmap[TOLLARD_BLOCK_INDEX * hit_group_words + uint32_t(local)] = flags[local];
}

extern constinit const launch_geometry check_geometry = group_geometry;

void gpu_check_launch(int32_t threads, const uint64_t* hash, uint32_t* bitmap, uint64_t limit)
{
    TOLLARD_LAUNCH_OVER(gpu_check, group_geometry, threads, threads, hash, bitmap, limit);
}
