// The Whirlpool digest unit: its round tables and constants, the digest kernel over a batch of
// nonces, the set-up and the batch wrapper. The 122 bytes pad to three 64-byte blocks; block 1
// holds no nonce, so the host compresses it once per batch and every GPU thread compresses
// blocks 2 and 3.
#include <cstring>

#include "gpu/device/byte_order.h"
#include "gpu/device/cuda_api.h"
#include "gpu/device/gpu_assert.h"
#include "gpu/hash/whirlpool.h"
#include "gpu/launch_geometry.h"
#include "gpu/m7_header.h"
#include "gpu/scrapvane.h"
#include "gpu/units.h"

// The round tables C0..C7 in the little-endian row orientation (entry x of table k is entry x
// of table 0 rotated left by 8k bits), and the ten round constants in the same orientation.
TOLLARD_CONSTANT(uint64_t, mixTob0Tox, 256);
TOLLARD_CONSTANT(uint64_t, mixTob1Tox, 256);
TOLLARD_CONSTANT(uint64_t, mixTob2Tox, 256);
TOLLARD_CONSTANT(uint64_t, mixTob3Tox, 256);
TOLLARD_CONSTANT(uint64_t, mixTob4Tox, 256);
TOLLARD_CONSTANT(uint64_t, mixTob5Tox, 256);
TOLLARD_CONSTANT(uint64_t, mixTob6Tox, 256);
TOLLARD_CONSTANT(uint64_t, mixTob7Tox, 256);
TOLLARD_CONSTANT(uint64_t, InitVector_RC, 10);

namespace {

constexpr const char* unit_name = "cuda_whirlpool512";

constexpr launch_geometry whirlpool512_geometry{256, 0};

// Thread t's digest: its nonce is start_nonce with t added to nonce_hi (no carry out). The
// state starts from the midstate in input words 0..15; block 2 is input bytes 64..127 with row
// 6 (header bytes 112..119, never read from input) replaced by the nonce, block 3 is input
// bytes 128..191. tables[0..7] are the round tables, rc the round constants. Stores the eight
// state words (digest bytes 8k..8k+7, little-endian) at digests[k * threads + t], the index in
// unsigned 32-bit arithmetic.
TOLLARD_HD void whirlpool512_hash_242_thread(int32_t t, int32_t threads, uint64_t start_nonce, const uint32_t* input,
                                             uint64_t* digests, const uint64_t* const tables[8], const uint64_t* rc)
{
    const uint64_t nonce = m7_thread_nonce(start_nonce, uint32_t(t));
    uint64_t state[8], m[8];
    for (int i = 0; i < 8; i++) state[i] = load_le64_from_words(input + 2 * i);
    for (int i = 0; i < 8; i++) m[i] = load_le64_from_words(input + 16 + 2 * i);
    m[6] = nonce;
    whirlpool_transform(state, m, tables, rc);
    for (int i = 0; i < 8; i++) m[i] = load_le64_from_words(input + 32 + 2 * i);
    whirlpool_transform(state, m, tables, rc);

    const uint32_t n = uint32_t(threads), i = uint32_t(t);
    for (uint32_t w = 0; w < 8; w++) digests[w * n + i] = state[w];
}

}  // namespace

// On a GPU the block first stages the 16 KiB of tables in shared memory, one entry of each
// table per thread of a 256-thread block, and every thread, the surplus ones included, passes
// the barrier before any leaves.
TOLLARD_BOUNDED_KERNEL(whirlpool512_geometry.block_threads, whirlpool512_gpu_hash_242, int32_t threads,
                       uint64_t start_nonce, const uint32_t* input, uint64_t* digests)
{
    TOLLARD_SHARED_TABLES(uint64_t, tables, 256, mixTob0Tox, mixTob1Tox, mixTob2Tox, mixTob3Tox, mixTob4Tox,
                          mixTob5Tox, mixTob6Tox, mixTob7Tox);
    TOLLARD_BARRIER();
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (t < threads) whirlpool512_hash_242_thread(t, threads, start_nonce, input, digests, tables, InitVector_RC);
}

// A refused configuration (no threads) runs nothing and is not reported.
void whirlpool512_launch(int32_t threads, uint64_t start_nonce, uint64_t* digests, const gpu_context* context)
{
    TOLLARD_LAUNCH_OVER(whirlpool512_gpu_hash_242, whirlpool512_geometry, threads, threads, start_nonce,
                        context->whirlpool512_input, digests);
}

void whirlpool512_setup(gpu_context* context)
{
    // The nine uploads are not checked one by one: a failure stays the runtime's last error,
    // which the read below catches.
    (void)cudaMemcpyToSymbol(mixTob0Tox, whirlpool_tables[0], sizeof whirlpool_tables[0]);
    (void)cudaMemcpyToSymbol(mixTob1Tox, whirlpool_tables[1], sizeof whirlpool_tables[1]);
    (void)cudaMemcpyToSymbol(mixTob2Tox, whirlpool_tables[2], sizeof whirlpool_tables[2]);
    (void)cudaMemcpyToSymbol(mixTob3Tox, whirlpool_tables[3], sizeof whirlpool_tables[3]);
    (void)cudaMemcpyToSymbol(mixTob4Tox, whirlpool_tables[4], sizeof whirlpool_tables[4]);
    (void)cudaMemcpyToSymbol(mixTob5Tox, whirlpool_tables[5], sizeof whirlpool_tables[5]);
    (void)cudaMemcpyToSymbol(mixTob6Tox, whirlpool_tables[6], sizeof whirlpool_tables[6]);
    (void)cudaMemcpyToSymbol(mixTob7Tox, whirlpool_tables[7], sizeof whirlpool_tables[7]);
    (void)cudaMemcpyToSymbol(InitVector_RC, whirlpool_round_constants, sizeof whirlpool_round_constants);
    gpu_assert(cudaMalloc(&context->whirlpool512_input, whirlpool512_input_bytes), unit_name, 1354);
    // Read without clearing, so the error stays visible to whoever looks next.
    gpu_assert(cudaPeekAtLastError(), unit_name, 1357);
    gpu_assert(cudaStreamSynchronize(0), unit_name, 1358);
}

void whirlpool512_hash_batch(int32_t threads, uint64_t start_nonce, const uint8_t* header, uint64_t* digests,
                             gpu_context* context)
{
    uint64_t midstate[8] = {};
    whirlpool_compress(header, midstate);

    // The three-block padding of the 122-byte header, block 1 replaced by its midstate (each
    // word little-endian): 0x80 right after the header, and the 256-bit big-endian bit length
    // 976 closing block 3.
    uint8_t block[whirlpool512_input_bytes] = {};
    std::memcpy(block, header, m7_header_size);
    block[m7_header_size] = 0x80;
    store_be32(block + 188, m7_message_bits);
    for (int i = 0; i < 8; i++) store_le64(block + 8 * i, midstate[i]);
    gpu_assert(cudaMemcpyAsync(context->whirlpool512_input, block, sizeof block, cudaMemcpyHostToDevice, 0), unit_name,
               1409);

    whirlpool512_launch(threads, start_nonce, digests, context);
    wait_stage(stage_whirlpool512);
}

namespace {

const unit_input whirlpool512_inputs[] = {
    {"whirlpool512_input", context_field<&gpu_context::whirlpool512_input>, whirlpool512_input_bytes},
};

}  // namespace

extern constinit const digest_unit whirlpool512_unit = {
    .name = "whirlpool512",
    .source = unit_name,
    .stage = stage_whirlpool512,
    .digest = m7_whirlpool,
    .setup_position = 0,
    .setup = whirlpool512_setup,
    .batch = whirlpool512_hash_batch,
    .launch = whirlpool512_launch,
    .geometry = whirlpool512_geometry,
    .inputs = whirlpool512_inputs,
};
