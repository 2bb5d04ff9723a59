// The SHA-512 digest unit: its constant symbols, the digest kernel over a batch of nonces, the
// set-up and the batch wrapper. The first 128-byte block already holds the nonce, so there is
// no midstate: every GPU thread hashes both blocks.
#include <cstring>

#include "gpu/device/byte_order.h"
#include "gpu/device/cuda_api.h"
#include "gpu/device/gpu_assert.h"
#include "gpu/device/lanes.h"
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

// The nonce is message word 14 of block 1; words 0..13 and 15 are the same for every nonce of a
// batch, and so is all of block 2 (padding). What the batch uploads after the 256 bytes of the
// padded message: the state after block 1's rounds 0..14 with a zero nonce word (round 14
// adds its word to a and e alone, so a thread adds its nonce word to those two), the part of
// block 1's schedule words 16..31 that does not depend on the nonce, and block 2's round
// constants plus its schedule.
constexpr int nonce_word = 14;
constexpr size_t midround_offset = sha512_input_bytes;       // 8 words: a..h after round 14
constexpr size_t schedule_offset = midround_offset + 8 * 8;  // 16 words: for words 16..31
constexpr size_t block2_offset = schedule_offset + 16 * 8;   // 80 words: K[i] + W[i] of block 2
constexpr size_t multiplier_offset = block2_offset + 80 * 8;  // 2 words: 1 and 0, see sha512_multiply_steps
constexpr size_t input_bytes = multiplier_offset + 8;

// Whether block 1's schedule word k depends on the nonce (word 14 and every word whose
// recurrence reaches it; words 17 and 19 do not).
TOLLARD_HD constexpr bool varies(int k) { return k == nonce_word || (k >= 16 && k != 17 && k != 19); }

TOLLARD_HD uint64_t input_word(const uint32_t* input, size_t offset) { return load_le64_from_words(input + offset / 4); }

// The compression's parts as the host has them (the CPU device's lanes). A GPU takes
// sha512_multiply_steps (gpu/hash/sha512.h) with the input's multiplier word, 1 at run time.
template <typename word> struct sha512_host_steps {
    TOLLARD_HD word sigma0(word x) const { return sha512_sigma0(x); }
    TOLLARD_HD word sigma1(word x) const { return sha512_sigma1(x); }
    TOLLARD_HD word sigma1_early(word x) const { return sha512_sigma1(x); }
    TOLLARD_HD void round(word s[8], word kw) const { sha512_round(s, kw); }
};

// Thread t's digest: its nonce is start_nonce with t added to nonce_hi (no carry out), its
// message is the two padded blocks in input with header bytes 112..119 replaced by that nonce.
// Each 64-bit message word is two 32-bit loads (low half first) read big-endian. Block 1 starts
// from the batch's state after round 14 (plus the nonce word in a and e), block 2 from the
// batch's K + W. Stores the eight digest words (digest bytes 8k..8k+7, little-endian) at
// digests[k * threads + t]. word is uint64_t, or on the CPU device a word of lanes
// (gpu/device/lanes.h) for threads t, t + 1, ...
template <typename word = uint64_t>
TOLLARD_HD void sha512_hash_242_thread(int32_t t, int32_t threads, uint64_t start_nonce, const uint32_t* input,
                                       uint64_t* digests, const uint64_t* h, const uint64_t* k)
{
#if TOLLARD_GPU_CODE
    const sha512_multiply_steps f(input[multiplier_offset / 4]);
#else
    const sha512_host_steps<word> f;
#endif
    word w[16], s[8];
    for (int i = 0; i < 16; i++) w[i] = splat<word>(load_be64_from_words(input + 2 * i));
    w[nonce_word] = lane_byte_swap(thread_nonces<word>(start_nonce, t));  // header bytes 112..119
    for (int i = 0; i < 8; i++) s[i] = splat<word>(input_word(input, midround_offset + 8 * i));
    s[0] += w[nonce_word];
    s[4] += w[nonce_word];
    for (int i = nonce_word + 1; i < 16; i++) f.round(s, k[i] + w[i]);
#if TOLLARD_X86_PATHS
    // On AVX2's lanes block 1's rounds 32..79 (the whole schedule, nonce or not) run as a loop
    // of 16, after which the schedule window's and the eight words' roles are back in place.
    constexpr int unrolled_end = lane_count<word> > 1 && !lane_has_rotate<word> ? 32 : 80;
#else
    constexpr int unrolled_end = 80;
#endif
    TOLLARD_UNROLL_ALL
    for (int i = 16; i < unrolled_end; i++) {
        word x;
        if (i < 32) {
            x = splat<word>(input_word(input, schedule_offset + 8 * (i - 16)));
            if (varies(i - 2)) x += f.sigma1_early(w[(i - 2) & 15]);
            if (varies(i - 7)) x += w[(i - 7) & 15];
            if (varies(i - 15)) x += f.sigma0(w[(i - 15) & 15]);
            if (varies(i - 16)) x += w[i & 15];
        } else {
            x = w[i & 15] + f.sigma0(w[(i - 15) & 15]) + w[(i - 7) & 15] + f.sigma1(w[(i - 2) & 15]);
        }
        w[i & 15] = x;
        f.round(s, k[i] + x);
    }
#if TOLLARD_X86_PATHS
#pragma GCC unroll 1
    for (int r = unrolled_end; r < 80; r += 16) {
#pragma GCC unroll 16
        for (int j = 0; j < 16; j++) {
            const word x = w[j] + f.sigma0(w[(j + 1) & 15]) + w[(j + 9) & 15] + f.sigma1(w[(j + 14) & 15]);
            w[j] = x;
            f.round(s, k[r + j] + x);
        }
    }
#endif
    word state[8];
    for (int i = 0; i < 8; i++) s[i] = state[i] = s[i] + h[i];
#if TOLLARD_X86_PATHS
    if constexpr (lane_count<word> > 1 && !lane_has_rotate<word>) {
        // On AVX2's lanes, block 2 (no schedule: its K + W are the batch's) as a loop of eight
        // rounds, after which the roles of the eight words are back in place: fully unrolled,
        // the kernel's loop over the nonces outgrew the instruction cache (36 KB for one word
        // of lanes; with both loops 27 KB for two). AVX-512's shorter rounds fit unrolled.
#pragma GCC unroll 1
        for (int r = 0; r < 80; r += 8) {
#pragma GCC unroll 8
            for (int i = 0; i < 8; i++) f.round(s, splat<word>(input_word(input, block2_offset + 8 * (r + i))));
        }
    } else
#endif
    {
        TOLLARD_UNROLL_ALL
        for (int i = 0; i < 80; i++) f.round(s, splat<word>(input_word(input, block2_offset + 8 * i)));
    }

    const uint32_t n = uint32_t(threads), i = uint32_t(t);
    for (uint32_t w = 0; w < 8; w++) lane_store(digests + w * n + i, lane_byte_swap(state[w] + s[w]));
}

#if TOLLARD_X86_PATHS
// The CPU device's AVX2 form: eight consecutive nonces a pass, two words of four lanes side
// by side (lane_pair; on Zen 5 every vector operation takes two cycles, and one word's rounds
// are chains that leave the pipes waiting), then one group of four, then one by one.
TOLLARD_TARGET_AVX2 TOLLARD_KERNEL(sha512_gpu_hash_242_avx2, int32_t threads, uint64_t start_nonce,
                                   const uint32_t* input, uint64_t* digests)
{
    TOLLARD_FOR_EACH_LANE_PAIR_GROUP(u64x4, threads, t,
                                sha512_hash_242_thread<lane_word>(t, threads, start_nonce, input, digests, H_512,
                                                                  K_512));
}

// The AVX-512 form: eight consecutive nonces in the lanes of each word (rotations in one
// instruction, three-input logic in vpternlog).
TOLLARD_TARGET_AVX512 TOLLARD_KERNEL(sha512_gpu_hash_242_avx512, int32_t threads, uint64_t start_nonce,
                                     const uint32_t* input, uint64_t* digests)
{
    TOLLARD_FOR_EACH_LANE_GROUP(u64x8, threads, t,
                                sha512_hash_242_thread<lane_word>(t, threads, start_nonce, input, digests, H_512,
                                                                  K_512));
}
#endif

}  // namespace

TOLLARD_BOUNDED_KERNEL(sha512_geometry.block_threads, sha512_gpu_hash_242, int32_t threads, uint64_t start_nonce,
                       const uint32_t* input, uint64_t* digests)
{
    TOLLARD_CPU_FAST_PATH(avx512, sha512_gpu_hash_242_avx512, threads, start_nonce, input, digests);
    TOLLARD_CPU_FAST_PATH(avx2, sha512_gpu_hash_242_avx2, threads, start_nonce, input, digests);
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
    gpu_assert(cudaMalloc(&context->sha512_input, input_bytes), unit_name, 292);
}

void sha512_hash_batch(int32_t threads, uint64_t start_nonce, const uint8_t* header, uint64_t* digests,
                       gpu_context* context)
{
    // The two-block padding of the 122-byte header: 0x80, zeros, and the 128-bit big-endian
    // bit length (976; its upper half zero).
    uint8_t block[input_bytes] = {};
    std::memcpy(block, header, m7_header_size);
    block[m7_header_size] = 0x80;
    store_be64(block + sha512_input_bytes - 8, m7_message_bits);
    store_le64(block + multiplier_offset, 1);

    // Block 1 up to and with its first round that reads the nonce, the nonce taken as zero, and
    // the nonce-free terms of its schedule words 16..31 (words 17 and 19 whole).
    uint64_t w[32] = {}, s[8];
    for (int i = 0; i < 16; i++) w[i] = i == nonce_word ? 0 : load_be64(block + 8 * i);
    std::memcpy(s, sha512_initial_state, sizeof s);
    for (int i = 0; i <= nonce_word; i++) sha512_round(s, sha512_round_constants[i] + w[i]);
    for (int i = 0; i < 8; i++) store_le64(block + midround_offset + 8 * i, s[i]);
    for (int i = 16; i < 32; i++) {
        uint64_t x = 0;
        if (!varies(i - 2)) x += sha512_sigma1(w[i - 2]);
        if (!varies(i - 7)) x += w[i - 7];
        if (!varies(i - 15)) x += sha512_sigma0(w[i - 15]);
        if (!varies(i - 16)) x += w[i - 16];
        w[i] = x;
        store_le64(block + schedule_offset + 8 * (i - 16), x);
    }
    // Block 2 is padding alone: its whole schedule, with the round constants added.
    uint64_t w2[80];
    for (int i = 0; i < 16; i++) w2[i] = load_be64(block + 128 + 8 * i);
    for (int i = 16; i < 80; i++) w2[i] = w2[i - 16] + sha512_sigma0(w2[i - 15]) + w2[i - 7] + sha512_sigma1(w2[i - 2]);
    for (int i = 0; i < 80; i++) store_le64(block + block2_offset + 8 * i, sha512_round_constants[i] + w2[i]);
    gpu_assert(cudaMemcpyAsync(context->sha512_input, block, sizeof block, cudaMemcpyHostToDevice, 0), unit_name, 324);

    sha512_launch(threads, start_nonce, digests, context);
    wait_stage(stage_sha512);
}

namespace {

const unit_input sha512_inputs[] = {
    {"sha512_input", context_field<&gpu_context::sha512_input>, input_bytes},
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
