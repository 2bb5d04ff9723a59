// The kernels that finish a batch once the seven digest buffers are filled: the products that
// chain the digests into M7's product (cuda_mul), the final hash of each product
// (sha256_gpu_full, in cuda_sha256) and the check of each final hash against the target
// (cuda_check). All take the thread count n first and work on buffers in the batch layout:
// word k of nonce index i is element k * n + i; the thread of global index i works on nonce
// index i and threads at or past n do nothing.
//
// The launch operations start their kernel on the default stream with its fixed geometry; a
// configuration the runtime refuses (no threads) runs nothing and is reported nowhere but in
// cudaGetLastError, as with every launch of a batch.
#pragma once

#include <cstdint>

#include "gpu/device/cuda_api.h"

// out = a * b exactly, for a of a_words and b of b_words 64-bit words (both at least 1); out
// gets all a_words + b_words words and must not overlap either operand. gpu_mulT4 works on
// 128-bit limbs and takes even counts only. Blocks of 512 threads.
TOLLARD_BOUNDED_KERNEL(512, gpu_mul, int32_t threads, uint32_t a_words, uint32_t b_words, const uint64_t* a,
                       const uint64_t* b, uint64_t* out);
TOLLARD_BOUNDED_KERNEL(512, gpu_mulT4, int32_t threads, uint32_t a_words, uint32_t b_words, const uint64_t* a,
                       const uint64_t* b, uint64_t* out);
void launch_gpu_mul(int32_t threads, uint32_t a_words, uint32_t b_words, const uint64_t* a, const uint64_t* b,
                    uint64_t* out);
void launch_gpu_mulT4(int32_t threads, uint32_t a_words, uint32_t b_words, const uint64_t* a, const uint64_t* b,
                      uint64_t* out);

// Sets bit i mod 32 of bitmap word (i div 512) * 128 + (i mod 512) div 32 when word 3 of nonce
// index i's final hash is strictly below limit, and clears it otherwise; a block of 512
// writes its group's first 16 words and nothing else (gpu/hit_bitmap.h).
TOLLARD_BOUNDED_KERNEL(512, gpu_check, int32_t threads, const uint64_t* hash, uint32_t* bitmap, uint64_t limit);
void launch_gpu_check(int32_t threads, const uint64_t* hash, uint32_t* bitmap, uint64_t limit);
