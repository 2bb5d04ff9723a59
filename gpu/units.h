// The digest units as one table, walked by the scan driver (set-ups, batches), the benchmarks
// and the tests, and what the units and the driver offer each other besides: the stage
// numbers and the adaptive wait.
//
// A unit is one file, gpu/cuda_<name>.cu, holding its constant symbols, its kernel, its set-up,
// its batch operation, its launch function and its row, `extern const digest_unit <name>_unit`;
// the table (gpu/units.cu) lists the rows in stage order. Nothing else names a unit's
// functions: adding a unit is its file and its line in the table.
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
//
// A launch function (threads, start_nonce, digests, context) is the batch operation's launch
// alone: the unit's kernel over the input that the last batch operation on context uploaded,
// with the unit's launch geometry. It queues the kernel and returns at once, without a wait.
//
// After the digests a batch runs one kernel that finishes it, the tail (m7_tail in cuda_sha256:
// per nonce the six products of product_steps, gpu/m7_tail.h, the final hash and the check),
// with its launch geometry beside it and one launch function. The same work as separate kernels
// over buffers in the batch layout (the two product kernels of cuda_mul, the final hash of
// cuda_sha256, the check of cuda_check) stays for the tests and benchmarks of each step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "gpu/batch_layout.h"
#include "gpu/device/cuda_api.h"
#include "gpu/launch_geometry.h"
#include "gpu/m7_reference.h"
#include "gpu/m7_tail.h"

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
    stage_tail = 8,  // the products, the final hash and the check
    stage_bitmap_copy = 9,
};

// Returns when the work queued so far on the calling thread's device has finished, sleeping
// first for 0.95 of the stage's smoothed duration when it has not; returns at once when the
// stream query answers anything but "not ready". Returns the synchronisation's status (success
// when it did not synchronise) and updates the stage's entry of the timing table. The time it
// learns is measured on the monotonic clock, so a step of the wall clock teaches it nothing.
cudaError_t wait_stage(int32_t stage);

using unit_setup = void (*)(gpu_context* context);
using batch_operation = void (*)(int32_t threads, uint64_t start_nonce, const uint8_t* header, uint64_t* digests,
                                 gpu_context* context);
using digest_launch = void (*)(int32_t threads, uint64_t start_nonce, uint64_t* digests, const gpu_context* context);

// One device input buffer of a unit: the gpu_context field that holds it (its name, and a
// reader of its value) and its size. context_field<&gpu_context::sha256_input> is the reader.
struct unit_input {
    const char* field;
    void* (*address)(const gpu_context& context);
    size_t bytes;
};

template <auto field> void* context_field(const gpu_context& context) { return context.*field; }

// A digest unit's row.
struct digest_unit {
    const char* name;        // "sha256", ...: the prefix of its functions and of its benchmarks
    const char* source;      // "cuda_sha256", ...: the file that its GPUassert reports name
    int32_t stage;           // its wait_stage number
    m7_digest_index digest;  // the M7 digest it computes: also its entry of gpu_context::digest_bufs
    int32_t setup_position;  // its place in gpu_thread_init's order of set-ups, 0 first
    unit_setup setup;
    batch_operation batch;
    digest_launch launch;
    launch_geometry geometry;            // the launch's, and its kernel's bound
    std::span<const unit_input> inputs;  // what its set-up allocates, in that order
};

// The seven units, one per M7 digest, in stage order (digest_units[d]->digest == d).
extern const digest_unit* const digest_units[m7_digest_count];

// Runs every unit's set-up on context, in their order (setup_position 0 first).
void setup_digest_units(gpu_context* context);

// The kernels that finish a batch. All take the thread count n first and work on buffers in
// the batch layout: word k of nonce index i is element k * n + i; the thread of global index i
// works on nonce index i and threads at or past n do nothing. Their launch functions queue the
// kernel with its geometry and return at once; a configuration the runtime refuses (no
// threads) runs nothing and shows only in cudaGetLastError, as with every launch of a batch.

// out = a * b exactly, for a of a_words and b of b_words 64-bit words (both at least 1): all
// a_words + b_words words of out are written, the top ones zero when the product is shorter;
// out overlaps neither operand. The longer operand (a when the counts are equal) is the
// multiplicand walked in the inner loop. gpu_mulT4 works on 128-bit limbs (words 2k and
// 2k + 1) and takes even counts only.
using product_launch = void (*)(int32_t threads, uint32_t a_words, uint32_t b_words, const uint64_t* a,
                                const uint64_t* b, uint64_t* out);

// A product kernel's row (gpu_mul, gpu_mulT4): its name, its launch geometry, its launch.
struct product_kernel {
    const char* name;
    launch_geometry geometry;
    product_launch launch;
};

extern const product_kernel gpu_mul_kernel;
extern const product_kernel gpu_mulT4_kernel;

// The final hashes' entry of gpu_context::digest_bufs, after the seven digests'.
constexpr int32_t final_hash_buffer = 7;

// sha256_gpu_full: out = the final hash of each nonce's 38-word product (gpu/sha256_full.h),
// 8 words per nonce, from the constants the SHA-256 set-up uploads.
extern const launch_geometry sha256_full_geometry;
void sha256_full_launch(int32_t threads, const uint64_t* in, uint64_t* out);

// gpu_check: sets bit i mod 32 of bitmap word (i div 512) * 128 + (i mod 512) div 32 when word 3 of nonce
// index i's final hash (its top 64 bits) is strictly below limit, and clears it otherwise; a
// block of 512 writes its group's first 16 words and nothing else (gpu/hit_bitmap.h).
extern const launch_geometry check_geometry;
void gpu_check_launch(int32_t threads, const uint64_t* hash, uint32_t* bitmap, uint64_t limit);

// m7_tail: per nonce index i, the six products of its digests (buffers, the seven digest
// buffers of the batch), the final hash of the product, stored as sha256_gpu_full stores it
// (hashes, 8 words per nonce: the final-hash buffer), and the check against limit, writing the
// hit bitmap as gpu_check does (a block of 512 is one group: its first 16 words and nothing
// else). From the constants the SHA-256 set-up uploads. The batch form waits with stage_tail
// after the launch and returns the wait's status.
// The bitmap copy of a batch of nonces nonces: the flag words of each group (gpu/hit_bitmap.h)
// from context->hit_bitmap into the same places of context->hit_bitmap_host, queued on the
// stream (no wait). Returns the copy's status.
cudaError_t copy_hit_flags(const gpu_context* context, uint32_t nonces);

extern const launch_geometry m7_tail_geometry;
void m7_tail_launch(int32_t threads, const m7_digest_buffers& buffers, uint64_t* hashes, uint32_t* bitmap,
                    uint64_t limit);
cudaError_t m7_tail_batch(int32_t threads, const m7_digest_buffers& buffers, uint64_t* hashes, uint32_t* bitmap,
                          uint64_t limit);

#if TOLLARD_CPU_DEVICE
// The Tiger and Whirlpool kernels in their GPU form on the CPU device, for the tests: the
// tables staged per block as interleaved copies, as the GPU's shells stage them in shared
// memory, and each thread reading its copy with the GPU's stride (the CPU device's own kernels
// read the tables in place). Launch functions as the units' (digest_launch).
// Tiger in both layouts: tiger_launch_gpu_tables as on sm_80 and newer (96 KiB), the _64k
// form as on sm_75.
void tiger_launch_gpu_tables(int32_t threads, uint64_t start_nonce, uint64_t* digests, const gpu_context* context);
void tiger_launch_gpu_tables_64k(int32_t threads, uint64_t start_nonce, uint64_t* digests,
                                 const gpu_context* context);
void whirlpool512_launch_gpu_tables(int32_t threads, uint64_t start_nonce, uint64_t* digests,
                                    const gpu_context* context);
#endif
