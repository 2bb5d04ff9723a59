// What the scan driver and the seven digest units offer each other: the units' set-up and
// batch operations, their kernels, their stage numbers, and the driver's adaptive wait.
//
// A set-up (called once per gpu_context, after the context's device is selected) uploads the
// unit's constant symbols and allocates its input buffer(s) in the context; it reports its own
// failures with GPUassert and exits.
//
// A batch operation (threads, start_nonce, header, digests, context) builds the unit's input
// for the batch from the 122-byte header on the host, copies it to the device, launches the
// unit's kernel over threads nonces on the default stream and returns after wait_stage with
// the unit's stage number. start_nonce is the header's 64-bit nonce (bytes 112..119, with
// nonce_hi = the batch base); thread t hashes the header with nonce start_nonce + (t << 32)
// and stores digest word k at digests[k * threads + t], 8 words per nonce.
#pragma once

#include <cstdint>

#include "gpu/device/cuda_api.h"

struct gpu_context;

// Stage numbers of wait_stage.
enum gpu_stage : int32_t {
    stage_sha256 = 1,
    stage_sha512 = 2,
    stage_keccak512 = 3,
    stage_whirlpool512 = 4,
    stage_haval256 = 5,
    stage_tiger = 6,
    stage_ripemd = 7,
    stage_first_product = 8,  // 8..13: the six multiplications, in order
    stage_final_hash = 14,
    stage_bitmap_copy = 15,
};

// Returns when the work queued so far on the calling thread's device has finished, sleeping
// first for 0.95 of the stage's smoothed duration when it has not; returns at once when the
// stream query answers anything but "not ready". Returns the synchronisation's status (success
// when it did not synchronise) and updates the stage's entry of the timing table.
cudaError_t wait_stage(int32_t stage);

// Set-ups, in the order gpu_thread_init runs them.
void whirlpool512_setup(gpu_context* context);
void sha256_setup(gpu_context* context);
void sha512_setup(gpu_context* context);
void haval256_setup(gpu_context* context);
void tiger_setup(gpu_context* context);
void ripemd_setup(gpu_context* context);
void keccak512_setup(gpu_context* context);

// Batch operations, in the order a batch runs them.
void sha256_hash_batch(int32_t threads, uint64_t start_nonce, const uint8_t* header, uint64_t* digests,
                       gpu_context* context);
void sha512_hash_batch(int32_t threads, uint64_t start_nonce, const uint8_t* header, uint64_t* digests,
                       gpu_context* context);
void keccak512_hash_batch(int32_t threads, uint64_t start_nonce, const uint8_t* header, uint64_t* digests,
                          gpu_context* context);
void whirlpool512_hash_batch(int32_t threads, uint64_t start_nonce, const uint8_t* header, uint64_t* digests,
                             gpu_context* context);
void haval256_hash_batch(int32_t threads, uint64_t start_nonce, const uint8_t* header, uint64_t* digests,
                         gpu_context* context);
void tiger_hash_batch(int32_t threads, uint64_t start_nonce, const uint8_t* header, uint64_t* digests,
                      gpu_context* context);
void ripemd_hash_batch(int32_t threads, uint64_t start_nonce, const uint8_t* header, uint64_t* digests,
                       gpu_context* context);

// Kernels (launch geometry in each unit). input is the unit's uploaded input block.
TOLLARD_BOUNDED_KERNEL(256, sha256_gpu_hash_32, int32_t threads, uint64_t start_nonce, const uint32_t* input, uint64_t* digests);
TOLLARD_BOUNDED_KERNEL(512, sha512_gpu_hash_242, int32_t threads, uint64_t start_nonce, const uint32_t* input, uint64_t* digests);
TOLLARD_BOUNDED_KERNEL(256, keccak512_gpu_hash_242, int32_t threads, uint64_t start_nonce, const uint64_t* state,
                       const uint32_t* input, uint64_t* digests);
TOLLARD_BOUNDED_KERNEL(256, whirlpool512_gpu_hash_242, int32_t threads, uint64_t start_nonce, const uint32_t* input,
                       uint64_t* digests);
TOLLARD_BOUNDED_KERNEL(256, haval256_gpu_hash_242, int32_t threads, uint64_t start_nonce, const uint32_t* input,
                       uint64_t* digests);
TOLLARD_BOUNDED_KERNEL(256, tiger_gpu_hash_242, int32_t threads, uint64_t start_nonce, const uint64_t* input,
                       uint64_t* digests);
TOLLARD_BOUNDED_KERNEL(256, ripemd_gpu_hash_242, int32_t threads, uint64_t start_nonce, const uint32_t* input,
                       uint64_t* digests);
