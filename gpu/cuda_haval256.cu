// The HAVAL-256/5 digest unit: its initial value, the digest kernel over a batch of nonces, the
// set-up and the batch wrapper. The block is 128 bytes and the first one already holds the
// nonce, so there is no midstate: every GPU thread hashes both blocks. The pass constants and
// word orders are immediate operands of the compression (gpu/hash/haval256.h).
#include <cstring>

#include "gpu/device/byte_order.h"
#include "gpu/device/cuda_api.h"
#include "gpu/device/gpu_assert.h"
#include "gpu/device/lanes.h"
#include "gpu/hash/haval256.h"
#include "gpu/launch_geometry.h"
#include "gpu/m7_header.h"
#include "gpu/scrapvane.h"
#include "gpu/units.h"

// The initial value: the first eight 32-bit words of the fractional part of pi.
TOLLARD_CONSTANT(uint32_t, initVector, 8);
// 2^k for k = 0..31, the multipliers of the GPU's adds and rotations on its multiplier pipe
// (haval_balanced_sum).
TOLLARD_CONSTANT(uint32_t, c_haval_powers, 32);

namespace {

constexpr const char* unit_name = "cuda_haval256";

constexpr launch_geometry haval256_geometry{256, 0};

// Pass 1 reads the message words in order and nonce_hi is word 29, so its first 29 steps (up
// to word 28, nonce_lo, the batch's) are the same for every nonce: the batch uploads the
// working words after them behind the 256 bytes of padded message.
constexpr int shared_steps = 29;
constexpr size_t steps_offset = haval256_input_bytes;
constexpr size_t input_bytes = steps_offset + 8 * 4;

// Thread t's digest: its nonce is start_nonce with t added to nonce_hi (no carry out). Block 1
// is input bytes 0..127 with words 28 and 29 (header bytes 112..119, never read from input)
// replaced by the nonce's low and high halves, resumed after pass 1's first 29 steps from the
// batch's working words; block 2 is input bytes 128..255; the state starts from iv. Stores H(2k) | H(2k+1) << 32 (digest bytes 8k..8k+7, little-endian) for
// k = 0..3 and four zero words at digests[k * threads + t].
// word is uint32_t, or on the CPU device a word of lanes (gpu/device/lanes.h) for threads t,
// t + 1, ...
template <typename word = uint32_t>
TOLLARD_HD void haval256_hash_242_thread(int32_t t, int32_t threads, uint64_t start_nonce, const uint32_t* input,
                                         uint64_t* digests, const uint32_t* iv)
{
    word state[8], m[32];
    for (int i = 0; i < 8; i++) state[i] = splat<word>(iv[i]);
    for (int i = 0; i < 32; i++) m[i] = splat<word>(input[i]);
    m[28] = splat<word>(uint32_t(start_nonce));
    m[29] = thread_nonces_hi<word>(start_nonce, t);
    word steps[8];
    for (int i = 0; i < 8; i++) steps[i] = splat<word>(input[steps_offset / 4 + i]);
    // On a GPU each step's sum balanced over its two integer pipes (haval_balanced_sum).
    constexpr bool balanced = TOLLARD_GPU_CODE;
    const uint32_t* const powers = balanced ? c_haval_powers : nullptr;
#if TOLLARD_X86_PATHS
    if constexpr (lane_count<word> > 1 && !lane_has_rotate<word>) {
        // AVX2's lanes: the passes as loops (haval_rolled_passes), pass 1's last steps unrolled.
        haval_pass<1>(steps, m, haval_steps_from<shared_steps>(std::make_integer_sequence<int, 32 - shared_steps>{}));
        haval_rolled_passes<2>(steps, m);
        for (int i = 0; i < 8; i++) steps[i] = state[i] = state[i] + steps[i];
        for (int i = 0; i < 32; i++) m[i] = splat<word>(input[32 + i]);
        haval_rolled_passes<1>(steps, m);
        for (int i = 0; i < 8; i++) state[i] += steps[i];
    } else
#endif
    {
        haval256_5_transform_from<shared_steps, balanced>(state, steps, m, powers);
        for (int i = 0; i < 32; i++) m[i] = splat<word>(input[32 + i]);
        haval256_5_transform<balanced>(state, m, powers);
    }

    const uint32_t n = uint32_t(threads), i = uint32_t(t);
    for (uint32_t w = 0; w < 4; w++) lane_store_pair(digests + w * n + i, state[2 * w], state[2 * w + 1]);
    for (uint32_t w = 4; w < 8; w++)
        for (int j = 0; j < lane_count<word>; j++) digests[w * n + i + uint32_t(j)] = 0;
}

#if TOLLARD_X86_PATHS
// The CPU device's AVX2 form: sixteen consecutive nonces a pass, two words of eight lanes
// side by side (lane_pair): a step is a chain of dependent operations, and the second
// group's chain fills the first one's waits. A block's last nonces short of sixteen take
// one group of eight, then one by one.
TOLLARD_TARGET_AVX2 TOLLARD_KERNEL(haval256_gpu_hash_242_avx2, int32_t threads, uint64_t start_nonce,
                                   const uint32_t* input, uint64_t* digests)
{
    TOLLARD_FOR_EACH_LANE_PAIR_GROUP(u32x8, threads, t,
                                     haval256_hash_242_thread<lane_word>(t, threads, start_nonce, input, digests,
                                                                         initVector));
}

// The AVX-512 form: 32 consecutive nonces a pass, two words of sixteen lanes side by side
// (rotations in one instruction, three-input logic in vpternlog; 32 zmm registers hold
// both chains), then one group of sixteen, then one by one.
TOLLARD_TARGET_AVX512 TOLLARD_KERNEL(haval256_gpu_hash_242_avx512, int32_t threads, uint64_t start_nonce,
                                     const uint32_t* input, uint64_t* digests)
{
    TOLLARD_FOR_EACH_LANE_PAIR_GROUP(u32x16, threads, t,
                                     haval256_hash_242_thread<lane_word>(t, threads, start_nonce, input, digests,
                                                                         initVector));
}
#endif

}  // namespace

TOLLARD_BOUNDED_KERNEL(haval256_geometry.block_threads, haval256_gpu_hash_242, int32_t threads, uint64_t start_nonce,
                       const uint32_t* input, uint64_t* digests)
{
    TOLLARD_CPU_FAST_PATH(avx512, haval256_gpu_hash_242_avx512, threads, start_nonce, input, digests);
    TOLLARD_CPU_FAST_PATH(avx2, haval256_gpu_hash_242_avx2, threads, start_nonce, input, digests);
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (t < threads) haval256_hash_242_thread(t, threads, start_nonce, input, digests, initVector);
}

// A refused configuration (no threads) runs nothing and is not reported.
void haval256_launch(int32_t threads, uint64_t start_nonce, uint64_t* digests, const gpu_context* context)
{
    TOLLARD_LAUNCH_OVER(haval256_gpu_hash_242, haval256_geometry, threads, threads, start_nonce,
                        context->haval256_input, digests);
}

void haval256_setup(gpu_context* context)
{
    // The upload is not checked: a failure here shows as wrong digests, never as a stop.
    (void)cudaMemcpyToSymbol(initVector, haval_initial_state, sizeof haval_initial_state);
    (void)cudaMemcpyToSymbol(c_haval_powers, powers_of_two.value, sizeof powers_of_two.value);
    gpu_assert(cudaMalloc(&context->haval256_input, input_bytes), unit_name, 468);
}

void haval256_hash_batch(int32_t threads, uint64_t start_nonce, const uint8_t* header, uint64_t* digests,
                         gpu_context* context)
{
    // The two-block padding of the 122-byte header: 0x01 right after it, then the trailer of
    // block 2: 0x29 (version 1, five passes) and 0x40 (256 bits / 4) at bytes 246 and 247,
    // the 64-bit little-endian bit length 976 at bytes 248..255.
    uint8_t block[input_bytes] = {};
    std::memcpy(block, header, m7_header_size);
    block[m7_header_size] = 0x01;
    store_le32(block + 244, 0x40290000u);
    store_le32(block + 248, m7_message_bits);
    // Pass 1's first steps, over words 0..28; word 28 is nonce_lo, from start_nonce (never from
    // the header's nonce bytes).
    uint32_t m[32], t[8];
    for (int i = 0; i < 32; i++) m[i] = load_le32(block + 4 * i);
    m[28] = uint32_t(start_nonce);
    m[29] = 0;
    std::memcpy(t, haval_initial_state, sizeof t);
    haval256_5_first_steps<shared_steps>(t, m);
    for (int i = 0; i < 8; i++) store_le32(block + steps_offset + 4 * i, t[i]);
    gpu_assert(cudaMemcpyAsync(context->haval256_input, block, sizeof block, cudaMemcpyHostToDevice, 0), unit_name, 501);

    haval256_launch(threads, start_nonce, digests, context);
    wait_stage(stage_haval256);
}

namespace {

const unit_input haval256_inputs[] = {
    {"haval256_input", context_field<&gpu_context::haval256_input>, input_bytes},
};

}  // namespace

extern constinit const digest_unit haval256_unit = {
    .name = "haval256",
    .source = unit_name,
    .stage = stage_haval256,
    .digest = m7_haval256,
    .setup_position = 3,
    .setup = haval256_setup,
    .batch = haval256_hash_batch,
    .launch = haval256_launch,
    .geometry = haval256_geometry,
    .inputs = haval256_inputs,
};
