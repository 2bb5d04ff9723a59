// The Keccak-512 digest unit (the competition's Keccak, padding 0x01 ... 0x80, not SHA3-512's
// 0x06): its round constants, the digest kernel over a batch of nonces, the set-up and the
// batch wrapper. The 122 bytes pad to two 72-byte blocks and the nonce lies in the second, so
// the host absorbs block 1 once per batch and every GPU thread absorbs only block 2.
#include <cstring>

#include "gpu/device/byte_order.h"
#include "gpu/device/cuda_api.h"
#include "gpu/device/gpu_assert.h"
#include "gpu/device/lanes.h"
#include "gpu/hash/keccak512.h"
#include "gpu/launch_geometry.h"
#include "gpu/m7_header.h"
#include "gpu/scrapvane.h"
#include "gpu/units.h"

// The 24 iota constants of Keccak-f[1600], in round order.
TOLLARD_CONSTANT(uint64_t, c_keccak_round_constants, 24);
// 2^k for k = 0..31, the multipliers of the GPU's rotations (keccak_halves::rotl_on_multiplier).
TOLLARD_CONSTANT(uint32_t, c_keccak_powers, 32);

namespace {

constexpr const char* unit_name = "cuda_keccak512";

constexpr launch_geometry keccak512_geometry{256, 0};

// The state buffer holds the 25 lanes after block 1 and, after them, block 2's first round's
// theta, rho and pi of the batch's lanes (block 2's lanes, nonce_lo in lane 5; the GPU's
// start: keccak_halves::keccak_f1600_from_base).
constexpr size_t gpu_base_lane = keccak512_state_bytes / 8;
constexpr size_t state_bytes = keccak512_state_bytes + 25 * 8;

// Thread t's digest: its nonce is start_nonce with t added to nonce_hi (no carry out). Starts
// from the 25 lanes after block 1 and absorbs block 2 (message bytes 72..143): lanes 0..4 take
// bytes 72..111, lane 5 the nonce (header bytes 112..119, never read from input), lanes 6..8
// bytes 120..143; the capacity lanes 9..24 are left alone. Stores lanes 0..7 (digest bytes
// 8k..8k+7, little-endian) at digests[k * threads + t]. word is uint64_t, or on the CPU
// device a word of lanes (gpu/device/lanes.h) for threads t, t + 1, ...
// On the CPU device's lanes, from_base (the batch's first round, keccak512_first_round_base)
// stands for state and input in the first round: only the nonce is the thread's own.
template <typename word = uint64_t, bool from_base = false>
TOLLARD_HD void keccak512_hash_242_thread(int32_t t, int32_t threads, uint64_t start_nonce, const uint64_t* state,
                                          const uint32_t* input, uint64_t* digests, const uint64_t* round_constants,
                                          [[maybe_unused]] const uint64_t* base = nullptr)
{
#if TOLLARD_GPU_CODE
    // On a GPU the lanes as halves, the first round from the batch's base after the state
    // (keccak_halves::keccak_f1600_from_base): only nonce_hi is the thread's.
    static_assert(sizeof(word) == 8);
    keccak_halves::lane halves[25];
    keccak_halves::keccak_f1600_from_base(state + gpu_base_lane, uint32_t(m7_thread_nonce(start_nonce, uint32_t(t)) >> 32),
                                          halves, c_keccak_powers);
    const uint32_t n = uint32_t(threads), i = uint32_t(t);
    for (uint32_t w = 0; w < 8; w++) digests[w * n + i] = keccak_halves::join(halves[w]);
#else
    word lanes[25];
#if TOLLARD_X86_PATHS
    if constexpr (from_base) {
        keccak_detail::keccak_f1600_lanes_from_base<2>(base, thread_nonces<word>(start_nonce, t), lanes,
                                                       round_constants);
    } else
#endif
    {
        for (int i = 0; i < 25; i++) lanes[i] = splat<word>(state[i]);
        for (int i = 0; i < 5; i++) lanes[i] ^= load_le64_from_words(input + 18 + 2 * i);
        lanes[5] ^= thread_nonces<word>(start_nonce, t);
        for (int i = 6; i < 9; i++) lanes[i] ^= load_le64_from_words(input + 18 + 2 * i);
        keccak_f1600_rows<2>(lanes, round_constants);  // the digest is lanes 0..7
    }

    const uint32_t n = uint32_t(threads), i = uint32_t(t);
    for (uint32_t w = 0; w < 8; w++) lane_store(digests + w * n + i, lanes[w]);
#endif
}

#if TOLLARD_X86_PATHS
// Theta, rho and pi of block 2's first round over the lanes that are the batch's (lane 5
// without the nonce), once per block of threads.
void keccak512_first_round_base(const uint64_t* state, const uint32_t* input, uint64_t base[25])
{
    uint64_t lanes[25];
    for (int i = 0; i < 25; i++) lanes[i] = state[i];
    for (int i = 0; i < 9; i++)
        if (i != 5) lanes[i] ^= load_le64_from_words(input + 18 + 2 * i);
    keccak_detail::first_round_base(lanes, base);
}

// The CPU device's AVX2 form: eight consecutive nonces a pass, two words of four lanes side
// by side (lane_pair: on Zen 5 every vector operation takes two cycles, and the second word's
// work fills the first one's waits), their first round from the block's base; then one group
// of four, then the last nonces one by one. (On AVX-512 the pair was slower, 27 -> 29 ns.)
TOLLARD_TARGET_AVX2 TOLLARD_KERNEL(keccak512_gpu_hash_242_avx2, int32_t threads, uint64_t start_nonce,
                                   const uint64_t* state, const uint32_t* input, uint64_t* digests)
{
    uint64_t base[25];
    keccak512_first_round_base(state, input, base);
    TOLLARD_FOR_EACH_LANE_PAIR_GROUP(u64x4, threads, t,
                                (keccak512_hash_242_thread<lane_word, (lane_count<lane_word> > 1)>(
                                    t, threads, start_nonce, state, input, digests, c_keccak_round_constants, base)));
}

// The AVX-512 form: eight consecutive nonces in the lanes of each word (rotations in one
// instruction, three-input logic in vpternlog), the first round as on AVX2.
TOLLARD_TARGET_AVX512 TOLLARD_KERNEL(keccak512_gpu_hash_242_avx512, int32_t threads, uint64_t start_nonce,
                                     const uint64_t* state, const uint32_t* input, uint64_t* digests)
{
    uint64_t base[25];
    keccak512_first_round_base(state, input, base);
    TOLLARD_FOR_EACH_LANE_GROUP(u64x8, threads, t,
                                (keccak512_hash_242_thread<lane_word, (lane_count<lane_word> > 1)>(
                                    t, threads, start_nonce, state, input, digests, c_keccak_round_constants, base)));
}
#endif

}  // namespace

TOLLARD_BOUNDED_KERNEL(keccak512_geometry.block_threads, keccak512_gpu_hash_242, int32_t threads, uint64_t start_nonce,
                       const uint64_t* state, const uint32_t* input, uint64_t* digests)
{
    TOLLARD_CPU_FAST_PATH(avx512, keccak512_gpu_hash_242_avx512, threads, start_nonce, state, input, digests);
    TOLLARD_CPU_FAST_PATH(avx2, keccak512_gpu_hash_242_avx2, threads, start_nonce, state, input, digests);
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (t < threads) keccak512_hash_242_thread(t, threads, start_nonce, state, input, digests, c_keccak_round_constants);
}

// A refused configuration (no threads) runs nothing and is not reported.
void keccak512_launch(int32_t threads, uint64_t start_nonce, uint64_t* digests, const gpu_context* context)
{
    TOLLARD_LAUNCH_OVER(keccak512_gpu_hash_242, keccak512_geometry, threads, threads, start_nonce,
                        context->keccak512_state, context->keccak512_input, digests);
}

void keccak512_setup(gpu_context* context)
{
    // The upload is not checked: a failure here shows as wrong digests, never as a stop.
    (void)cudaMemcpyToSymbol(c_keccak_round_constants, keccak_round_constants, sizeof keccak_round_constants);
    (void)cudaMemcpyToSymbol(c_keccak_powers, powers_of_two.value, sizeof powers_of_two.value);
    gpu_assert(cudaMalloc(&context->keccak512_input, keccak512_input_bytes), unit_name, 184);
    gpu_assert(cudaMalloc(&context->keccak512_state, state_bytes), unit_name, 185);
}

void keccak512_hash_batch(int32_t threads, uint64_t start_nonce, const uint8_t* header, uint64_t* digests,
                          gpu_context* context)
{
    // The two-block padding of the 122-byte header: 0x01 right after it, 0x80 in the last byte
    // of block 2 (the little-endian word 0x8000000000000000 at offset 136).
    uint8_t message[keccak512_input_bytes] = {};
    std::memcpy(message, header, m7_header_size);
    message[m7_header_size] = 0x01;
    store_le64(message + 136, 0x8000000000000000ull);
    uint64_t lanes[50];
    keccak512_absorb_block(message, lanes);
    static_assert(sizeof lanes == state_bytes);
    // The GPU's base: nonce_lo is the batch's, from start_nonce (never from the header's
    // nonce bytes).
    uint64_t batch_lanes[25];
    for (int i = 0; i < 25; i++) batch_lanes[i] = lanes[i] ^ (i < 9 && i != 5 ? load_le64(message + 72 + 8 * i) : 0);
    batch_lanes[5] ^= uint32_t(start_nonce);
    keccak_detail::first_round_base(batch_lanes, lanes + gpu_base_lane);

    gpu_assert(cudaMemcpyAsync(context->keccak512_input, message, sizeof message, cudaMemcpyHostToDevice, 0),
               unit_name, 234);
    gpu_assert(cudaMemcpyAsync(context->keccak512_state, lanes, sizeof lanes, cudaMemcpyHostToDevice, 0), unit_name,
               235);

    keccak512_launch(threads, start_nonce, digests, context);
    wait_stage(stage_keccak512);
}

namespace {

const unit_input keccak512_inputs[] = {
    {"keccak512_input", context_field<&gpu_context::keccak512_input>, keccak512_input_bytes},
    {"keccak512_state", context_field<&gpu_context::keccak512_state>, state_bytes},
};

}  // namespace

extern constinit const digest_unit keccak512_unit = {
    .name = "keccak512",
    .source = unit_name,
    .stage = stage_keccak512,
    .digest = m7_keccak512,
    .setup_position = 6,
    .setup = keccak512_setup,
    .batch = keccak512_hash_batch,
    .launch = keccak512_launch,
    .geometry = keccak512_geometry,
    .inputs = keccak512_inputs,
};
