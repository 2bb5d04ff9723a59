// The SHA-512 digest unit: its constant symbols, the digest kernel over a batch of nonces, the
// set-up and the batch wrapper. The first 128-byte block already holds the nonce, so there is
// no midstate: every GPU thread hashes both blocks.
#include <cstring>

#include "gpu/device/byte_order.h"
#include "gpu/device/cuda_api.h"
#include "gpu/device/gpu_assert.h"
#include "gpu/hash/sha512.h"
#include "gpu/launch_geometry.h"
#include "gpu/m7_header.h"
#include "gpu/scrapvane.h"
#include "gpu/units.h"

// H_512: the initial hash value; K_512: the 80 round constants.
TOLLARD_CONSTANT(uint64_t, H_512, 8);
TOLLARD_CONSTANT(uint64_t, K_512, 80);

namespace {

constexpr const char* unit_name = "cuda_sha512";

constexpr launch_geometry sha512_geometry{512, 0};

// Thread t's digest: its nonce is start_nonce with t added to nonce_hi (no carry out), its
// message is the two padded blocks in input with header bytes 112..119 replaced by that nonce.
// Each 64-bit message word is two 32-bit loads (low half first) read big-endian. Stores the
// eight digest words (digest bytes 8k..8k+7, little-endian) at digests[k * threads + t].
TOLLARD_HD void sha512_hash_242_thread(int32_t t, int32_t threads, uint64_t start_nonce, const uint32_t* input,
                                       uint64_t* digests, const uint64_t* h, const uint64_t* k)
{
    const uint64_t nonce = m7_thread_nonce(start_nonce, uint32_t(t));
    uint64_t state[8], m[16];
    for (int i = 0; i < 8; i++) state[i] = h[i];
    for (int i = 0; i < 16; i++) m[i] = load_be64_from_words(input + 2 * i);
    m[14] = byte_swap64(nonce);  // header bytes 112..119
    sha512_transform(state, m, k);
    for (int i = 0; i < 16; i++) m[i] = load_be64_from_words(input + 32 + 2 * i);
    sha512_transform(state, m, k);

    const uint32_t n = uint32_t(threads), i = uint32_t(t);
    for (uint32_t w = 0; w < 8; w++) digests[w * n + i] = byte_swap64(state[w]);
}

}  // namespace

TOLLARD_BOUNDED_KERNEL(sha512_geometry.block_threads, sha512_gpu_hash_242, int32_t threads, uint64_t start_nonce,
                       const uint32_t* input, uint64_t* digests)
{
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (t < threads) sha512_hash_242_thread(t, threads, start_nonce, input, digests, H_512, K_512);
}

// A refused configuration (no threads) runs nothing and is not reported.
void sha512_launch(int32_t threads, uint64_t start_nonce, uint64_t* digests, const gpu_context* context)
{
    TOLLARD_LAUNCH_OVER(sha512_gpu_hash_242, sha512_geometry, threads, threads, start_nonce, context->sha512_input,
                        digests);
}

void sha512_setup(gpu_context* context)
{
    // The two uploads are not checked: a failure here shows as wrong digests, never as a stop.
    (void)cudaMemcpyToSymbol(K_512, sha512_round_constants, sizeof sha512_round_constants);
    (void)cudaMemcpyToSymbol(H_512, sha512_initial_state, sizeof sha512_initial_state);
    gpu_assert(cudaMalloc(&context->sha512_input, sha512_input_bytes), unit_name, 292);
}

void sha512_hash_batch(int32_t threads, uint64_t start_nonce, const uint8_t* header, uint64_t* digests,
                       gpu_context* context)
{
    // The two-block padding of the 122-byte header: 0x80, zeros, and the 128-bit big-endian
    // bit length (976; its upper half zero).
    uint8_t block[sha512_input_bytes] = {};
    std::memcpy(block, header, m7_header_size);
    block[m7_header_size] = 0x80;
    store_be64(block + sha512_input_bytes - 8, m7_message_bits);
    gpu_assert(cudaMemcpyAsync(context->sha512_input, block, sizeof block, cudaMemcpyHostToDevice, 0), unit_name, 324);

    sha512_launch(threads, start_nonce, digests, context);
    wait_stage(stage_sha512);
}

namespace {

const unit_input sha512_inputs[] = {
    {"sha512_input", context_field<&gpu_context::sha512_input>, sha512_input_bytes},
};

}  // namespace

extern constinit const digest_unit sha512_unit = {
    .name = "sha512",
    .source = unit_name,
    .stage = stage_sha512,
    .digest = m7_sha512,
    .setup_position = 2,
    .setup = sha512_setup,
    .batch = sha512_hash_batch,
    .launch = sha512_launch,
    .geometry = sha512_geometry,
    .inputs = sha512_inputs,
};
