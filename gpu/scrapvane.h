// The GPU scan driver: a miner thread's device buffers (gpu_context), their set-up, and the
// shared table of stage timings behind the adaptive waits. This header is free of runtime
// types, so host code (the miner loop) includes it in every build; the device units reach the
// driver's waits through gpu/units.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Nonces per batch: one GPU thread per nonce.
constexpr uint32_t batch_size = 524288;

// Every per-nonce buffer is a structure of arrays of 64-bit words: word j of nonce index i is
// element j * batch_size + i.
constexpr size_t digest_buffer_words = 8;
constexpr size_t product_buffer_words = 38;
constexpr size_t digest_buffer_bytes = digest_buffer_words * batch_size * 8;    // 32 MiB
constexpr size_t product_buffer_bytes = product_buffer_words * batch_size * 8;  // 152 MiB
// The hit bitmap: 128 32-bit words per group of 512 nonces, of which the first 16 carry flags.
constexpr size_t hit_bitmap_bytes = 2097152;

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
    // The running product, 38 words per nonce, the two used alternately.
    uint64_t* product_bufs[2];
    // The digest units' per-batch inputs, allocated by their set-ups.
    uint32_t* sha256_input;
    uint32_t* sha512_input;
    uint32_t* keccak512_input;
    uint32_t* whirlpool512_input;
    uint32_t* haval256_input;
    uint64_t* tiger_input;
    uint32_t* ripemd_input;
    uint64_t* keccak512_state;  // the Keccak unit's state after the first block
    uint32_t* hit_bitmap_host;  // what the scan reads
    uint32_t* hit_bitmap;       // written by the check kernel
};

// Selects device thread_index for the calling thread, runs the digest units' set-ups and
// allocates the batch buffers. Does not return on failure: prints the GPUassert report
// (scrapvane 490 device selection, 509 a digest buffer, 514 a product buffer, 522 the hit
// bitmap) and exits with the runtime's error code.
gpu_context* gpu_thread_init(int thread_index);

// Searches the header's work on the thread's device, batch after batch, from the header's
// nonce_hi: returns 1 when a batch found a hit (the header's nonce_hi then holds the hit's)
// and 0 when the scan reached limit (an upper bound on nonce_hi) or thread thread_index was
// asked to restart (the header's nonce_hi then holds the last batch's base, so a further call
// from nonce_hi + 1 continues without gap or overlap). hashes_done is the number of nonces of
// the batches run. target is the 32-byte share target. Nothing else in the header changes.
int scan_m7(int thread_index, gpu_context* context, uint8_t* header, const uint8_t* target, uint64_t limit,
            uint32_t* hashes_done);

// The stage timing table (seconds per stage number, shared by every miner thread), for tests
// and diagnostics. lookup returns false when the stage has no entry yet; set creates or
// overwrites an entry.
bool stage_timing_lookup(int32_t stage, double* seconds);
void stage_timing_set(int32_t stage, double seconds);
