// The GPU scan driver: a miner thread's device buffers (gpu_context), their set-up, and the
// shared table of stage timings behind the adaptive waits. This header is free of runtime
// types, so host code (the miner loop) includes it in every build; the device units reach the
// driver's waits through gpu/units.h.
#pragma once

#include <cstddef>
#include <cstdint>

// The batch size and the batch buffers' sizes differ between the builds and are known only
// to code built with a runtime: gpu/batch_layout.h.

// Sizes of the digest units' per-batch inputs.
constexpr size_t sha256_input_bytes = 192;
constexpr size_t sha512_input_bytes = 256;
constexpr size_t keccak512_input_bytes = 144;
constexpr size_t keccak512_state_bytes = 200;
constexpr size_t whirlpool512_input_bytes = 192;
constexpr size_t haval256_input_bytes = 256;
constexpr size_t tiger_input_bytes = 192;
constexpr size_t ripemd_input_bytes = 192;

// A miner thread's device buffers, made by gpu_thread_init and kept until the process ends.
// All pointers but hit_bitmap_host are device addresses. Device memory is not cleared.
struct gpu_context {
    // [0] SHA-256, [1] SHA-512, [2] Keccak-512, [3] Whirlpool, [4] HAVAL-256/5, [5] Tiger,
    // [6] RIPEMD-160, [7] final hashes; 8 words per nonce each.
    uint64_t* digest_bufs[8];
    // The digest units' per-batch inputs, allocated by their set-ups.
    uint32_t* sha256_input;
    uint32_t* sha512_input;
    uint32_t* keccak512_input;
    uint32_t* whirlpool512_input;
    uint32_t* haval256_input;
    uint64_t* tiger_input;
    uint32_t tiger_shared_bytes;  // the Tiger kernel's dynamic shared memory, from its set-up
    uint32_t* ripemd_input;
    uint64_t* keccak512_state;  // the Keccak unit's state after the first block
    uint32_t* hit_bitmap_host;  // what the scan reads
    uint32_t* hit_bitmap;       // written by the check kernel
    uint64_t* hit_nonces;       // host: the hits of scan_m7's last batch, batch_nonces values
    // The nonces of one batch, which every buffer above is sized for: the build's batch size
    // (gpu_thread_init), or another one for tests and benchmarks (gpu_context_for_batch).
    uint32_t batch_nonces;
};

// Selects device thread_index for the calling thread, runs the digest units' set-ups and
// allocates the batch buffers. Does not return on failure: prints the GPUassert report
// (scrapvane 490 device selection, 509 a digest buffer, 522 the hit bitmap) and exits with the
// runtime's error code.
gpu_context* gpu_thread_init(int thread_index);

// gpu_thread_init with batches of nonces nonces instead of the build's batch size, the same
// steps and reports: for tests and benchmarks that run a batch of the other build's size.
gpu_context* gpu_context_for_batch(int thread_index, uint32_t nonces);

// Searches the header's work on the thread's device, batch after batch, from the header's
// nonce_hi S: the first batch's base is S, each next one right after the last one's last
// value. A batch is the context's batch nonces n, except the one that would run past E, the
// lower of limit and the top of the counter (UINT32_MAX): it ends at E, so that a scan never
// hashes a nonce of the next thread's share. Returns the number of hits of the first batch
// that has any and stops there; *hits_found then points at their 64-bit nonce values, lowest
// first (in context->hit_nonces, where they stay until the context's next batch). Otherwise
// it returns 0 once a batch's last value is E, or once thread thread_index's restart flag is
// set, both tested after each batch without hits. At least one batch runs: a whole one when
// limit is below S. In every case the header's nonce_hi is left at the last value the scan
// covered (UINT32_MAX when that is the top of the counter: the share is used up), so that a
// further call from nonce_hi + 1 continues without gap or overlap, after a batch with hits
// too. hashes_done is the nonces of the batches run, modulo 2^32. target is the 32-byte share
// target. Nothing else in the header changes.
uint32_t scan_m7(int thread_index, gpu_context* context, uint8_t* header, const uint8_t* target, uint64_t limit,
                 uint32_t* hashes_done, const uint64_t** hits_found);

// One batch from the 122-byte header, whose nonce_hi is the batch's base: the seven digests,
// then the tail (per nonce the six products, the final hash and the check against the
// target's top 64 bits), the bitmap's copy to the host and its scan. Its nonces are the first
// `nonces` of the batch (at most the context's batch nonces, which the form without the count
// runs). Every nonce that hits is stored, lowest first, in hits (room for
// context->batch_nonces values) as its 64-bit value (nonce_lo unchanged, nonce_hi the base
// plus its index modulo 2^32), and printed as "Checkhash found a winner, nonce %lld" (a
// signed 64-bit number) on standard output, in that order. Returns how many hit. The nonce
// value 0 is a nonce like any other.
uint32_t run_batch(gpu_context* context, const uint8_t* header, const uint8_t* target, uint64_t* hits);
uint32_t run_batch(gpu_context* context, const uint8_t* header, const uint8_t* target, uint64_t* hits, uint32_t nonces);

// The stages of one batch as run_batch runs them, up to and including the copy of the hit
// bitmap to context->hit_bitmap_host: nothing is scanned and nothing printed. The final hashes
// stay in context->digest_bufs[7]. Returns 0, or the runtime's error code of the batch's first
// failure (the tail's wait, the bitmap copy or its wait, then a launch refused anywhere in the
// batch): the host bitmap is then not this batch's. run_batch reports such a failure as
// "GPUassert: <text> scrapvane 530" and exits with the code.
int run_batch_stages(gpu_context* context, const uint8_t* header, const uint8_t* target);
int run_batch_stages(gpu_context* context, const uint8_t* header, const uint8_t* target, uint32_t nonces);

// The stage timing table (seconds per stage number, shared by every miner thread), for tests
// and diagnostics. lookup returns false when the stage has no entry yet; set creates or
// overwrites an entry.
bool stage_timing_lookup(int32_t stage, double* seconds);
void stage_timing_set(int32_t stage, double seconds);
