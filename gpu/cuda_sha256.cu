// The SHA-256 digest unit: its constant symbols, the digest kernel over a batch of nonces, the
// set-up and the batch wrapper. The first 64-byte block of the header holds no nonce, so the
// host compresses it once per batch and every GPU thread hashes only blocks 2 and 3.
// The final-hash kernel, sha256_gpu_full, lives here too: it reads H_256 and K_256, which the
// set-up uploads.
#include <cstring>

#include "gpu/device/byte_order.h"
#include "gpu/device/cuda_api.h"
#include "gpu/device/gpu_assert.h"
#include "gpu/hash/sha256.h"
#include "gpu/launch_geometry.h"
#include "gpu/m7_header.h"
#include "gpu/scrapvane.h"
#include "gpu/sha256_full.h"
#include "gpu/units.h"

// H_256: the initial hash value (read by the final-hash kernel only; the digest kernel starts
// from the host midstate). K_256: the 64 round constants followed by 16 zero words.
TOLLARD_CONSTANT(uint32_t, H_256, 8);
TOLLARD_CONSTANT(uint32_t, K_256, 80);

namespace {

constexpr const char* unit_name = "cuda_sha256";

constexpr launch_geometry sha256_geometry{256, 0};
constexpr launch_geometry full_geometry{256, 0};

// Thread t's digest: its nonce is start_nonce with t added to nonce_hi (no carry out), its
// message blocks 2 and 3 are input bytes 64..191 with header bytes 112..119 replaced by that
// nonce; the state starts from the midstate in input words 0..7. Stores the four digest words
// (digest bytes 8k..8k+7, little-endian) and four zero words at digests[k * threads + t].
TOLLARD_HD void sha256_hash_32_thread(int32_t t, int32_t threads, uint64_t start_nonce, const uint32_t* input,
                                      uint64_t* digests, const uint32_t* k)
{
    const uint64_t nonce = m7_thread_nonce(start_nonce, uint32_t(t));
    uint32_t state[8], m[16];
    for (int i = 0; i < 8; i++) state[i] = input[i];
    for (int i = 0; i < 12; i++) m[i] = byte_swap32(input[16 + i]);  // header bytes 64..111
    m[12] = byte_swap32(uint32_t(nonce));                             // header bytes 112..115
    m[13] = byte_swap32(uint32_t(nonce >> 32));                       // header bytes 116..119
    m[14] = byte_swap32(input[30]);
    m[15] = byte_swap32(input[31]);
    sha256_transform(state, m, k);
    for (int i = 0; i < 16; i++) m[i] = byte_swap32(input[32 + i]);
    sha256_transform(state, m, k);

    const uint32_t n = uint32_t(threads), i = uint32_t(t);
    for (uint32_t w = 0; w < 4; w++)
        digests[w * n + i] = uint64_t(byte_swap32(state[2 * w])) | (uint64_t(byte_swap32(state[2 * w + 1])) << 32);
    for (uint32_t w = 4; w < 8; w++) digests[w * n + i] = 0;
}

}  // namespace

TOLLARD_BOUNDED_KERNEL(sha256_geometry.block_threads, sha256_gpu_hash_32, int32_t threads, uint64_t start_nonce,
                       const uint32_t* input, uint64_t* digests)
{
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (t < threads) sha256_hash_32_thread(t, threads, start_nonce, input, digests, K_256);
}

// A refused configuration (no threads) runs nothing and is not reported.
void sha256_launch(int32_t threads, uint64_t start_nonce, uint64_t* digests, const gpu_context* context)
{
    TOLLARD_LAUNCH_OVER(sha256_gpu_hash_32, sha256_geometry, threads, threads, start_nonce, context->sha256_input,
                        digests);
}

void sha256_setup(gpu_context* context)
{
    uint32_t k[80] = {};
    std::memcpy(k, sha256_round_constants, sizeof sha256_round_constants);
    gpu_assert(cudaMemcpyToSymbol(K_256, k, sizeof k), unit_name, 428);
    gpu_assert(cudaMemcpyToSymbol(H_256, sha256_initial_state, sizeof sha256_initial_state), unit_name, 429);
    gpu_assert(cudaMalloc(&context->sha256_input, sha256_input_bytes), unit_name, 431);
}

void sha256_hash_batch(int32_t threads, uint64_t start_nonce, const uint8_t* header, uint64_t* digests,
                       gpu_context* context)
{
    uint32_t midstate[8];
    std::memcpy(midstate, sha256_initial_state, sizeof midstate);
    sha256_compress(header, midstate);

    // The three-block padding of the 122-byte header, block 1 replaced by its midstate (host
    // words, not byte-swapped); the bit length 976 closes block 3.
    uint8_t block[sha256_input_bytes] = {};
    std::memcpy(block, header, m7_header_size);
    block[m7_header_size] = 0x80;
    store_be32(block + 188, m7_message_bits);
    std::memcpy(block, midstate, sizeof midstate);
    gpu_assert(cudaMemcpyAsync(context->sha256_input, block, sizeof block, cudaMemcpyHostToDevice, 0), unit_name, 498);

    sha256_launch(threads, start_nonce, digests, context);
    wait_stage(stage_sha256);
}

namespace {

const unit_input sha256_inputs[] = {
    {"sha256_input", context_field<&gpu_context::sha256_input>, sha256_input_bytes},
};

}  // namespace

extern constinit const digest_unit sha256_unit = {
    .name = "sha256",
    .source = unit_name,
    .stage = stage_sha256,
    .digest = m7_sha256,
    .setup_position = 1,
    .setup = sha256_setup,
    .batch = sha256_hash_batch,
    .launch = sha256_launch,
    .geometry = sha256_geometry,
    .inputs = sha256_inputs,
};

TOLLARD_BOUNDED_KERNEL(full_geometry.block_threads, sha256_gpu_full, int32_t threads, const uint64_t* in, uint64_t* out)
{
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (t < threads) sha256_full_thread(uint32_t(t), uint32_t(threads), in, out, H_256, K_256);
}

extern constinit const launch_geometry sha256_full_geometry = full_geometry;

void sha256_full_launch(int32_t threads, const uint64_t* in, uint64_t* out)
{
    TOLLARD_LAUNCH_OVER(sha256_gpu_full, full_geometry, threads, threads, in, out);
}

void sha256_full_batch(int32_t threads, const uint64_t* in, uint64_t* out)
{
    sha256_full_launch(threads, in, out);
    wait_stage(stage_final_hash);
}
