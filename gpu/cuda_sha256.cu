// The SHA-256 digest unit: its constant symbols, the digest kernel over a batch of nonces, the
// set-up and the batch wrapper. The first 64-byte block of the header holds no nonce, so the
// host compresses it once per batch and every GPU thread hashes only blocks 2 and 3.
// The batch's tail, m7_tail (the products, the final hash and the check of each nonce in one
// kernel, gpu/m7_tail.h), lives here too, and so does the final hash alone, sha256_gpu_full:
// both read H_256 and K_256, which the set-up uploads.
#include <cstring>

#include "gpu/device/byte_order.h"
#include "gpu/device/cuda_api.h"
#include "gpu/device/gpu_assert.h"
#include "gpu/hash/sha256.h"
#include "gpu/hash/sha256_shani.h"
#include "gpu/hit_bitmap.h"
#include "gpu/launch_geometry.h"
#include "gpu/m7_header.h"
#include "gpu/m7_tail.h"
#include "gpu/scrapvane.h"
#include "gpu/sha256_full.h"
#include "gpu/units.h"

#if TOLLARD_X86_PATHS
#include "gpu/cpu_tail_fma.h"
#include "gpu/cpu_tail_ifma.h"
#include "gpu/device/lanes.h"
#include "gpu/hash/sha256_lanes.h"
#endif

// H_256: the initial hash value (read by the final-hash kernel only; the digest kernel starts
// from the host midstate). K_256: the 64 round constants followed by 16 zero words.
TOLLARD_CONSTANT(uint32_t, H_256, 8);
TOLLARD_CONSTANT(uint32_t, K_256, 80);
// 2^k for k = 0..31, the multipliers of the digest kernel's adds and rotation on a GPU's
// multiplier pipe (sha256_round_balanced).
TOLLARD_CONSTANT(uint32_t, c_sha256_powers, 32);

namespace {

constexpr const char* unit_name = "cuda_sha256";

constexpr launch_geometry sha256_geometry{256, 0};
constexpr launch_geometry full_geometry{256, 0};

// Block 2's message word 13 is nonce_hi; words 0..12 (nonce_lo among them), 14 and 15 are the
// same for every nonce of a batch, and so is all of block 3 (padding). What the batch uploads
// after the 192 bytes of midstate and padded blocks: the state after block 2's rounds 0..12,
// the nonce-free part of its schedule words 16..31, and block 3's round constants plus its
// schedule.
constexpr int nonce_word = 13;
constexpr size_t midround_offset = sha256_input_bytes;       // 8 words: a..h after round 12
constexpr size_t schedule_offset = midround_offset + 8 * 4;  // 16 words: for words 16..31
constexpr size_t block3_offset = schedule_offset + 16 * 4;   // 64 words: K[i] + W[i] of block 3
constexpr size_t input_bytes = block3_offset + 64 * 4;

// Bit k: block 2's schedule word k depends on the nonce (word 13 and every word whose
// recurrence reaches it).
TOLLARD_HD constexpr uint64_t make_varying_words()
{
    uint64_t mask = uint64_t(1) << nonce_word;
    for (int k = 16; k < 64; k++)
        if (((mask >> (k - 2)) | (mask >> (k - 7)) | (mask >> (k - 15)) | (mask >> (k - 16))) & 1) mask |= uint64_t(1) << k;
    return mask;
}
constexpr uint64_t varying_words = make_varying_words();
TOLLARD_HD constexpr bool varies(int k) { return (varying_words >> k) & 1; }

// Thread t's digest: its nonce is start_nonce with t added to nonce_hi (no carry out), its
// message blocks 2 and 3 are input bytes 64..191 with header bytes 112..119 replaced by that
// nonce. Block 2 starts from the batch's state after round 12, block 3 from the batch's K + W;
// the feed-forward adds the midstate in input words 0..7. Stores the four digest words
// (digest bytes 8k..8k+7, little-endian) and four zero words at digests[k * threads + t].
// compress is the compression step; one that does whole blocks only (SHA-NI) compresses
// block 2 from the midstate and block 3 from its padding words instead, and may take threads
// t..t + nonces - 1 at once (sha256_compress_group).
// The digest kernel's round, add and (from word 32 on) schedule sigma1: on a GPU in the form
// that balances its two integer pipes, elsewhere the plain ones.
TOLLARD_HD void sha256_digest_round(uint32_t s[8], uint32_t kw)
{
#if TOLLARD_GPU_CODE
    sha256_round_balanced(s, kw, c_sha256_powers);
#else
    sha256_round(s, kw);
#endif
}

TOLLARD_HD uint32_t sha256_digest_sum(uint32_t a, uint32_t b)
{
#if TOLLARD_GPU_CODE
    return sha256_sum(a, b, c_sha256_powers);
#else
    return a + b;
#endif
}

TOLLARD_HD uint32_t sha256_digest_sigma1(uint32_t x)
{
#if TOLLARD_GPU_CODE
    return sha256_sigma1_balanced(x, c_sha256_powers);
#else
    return sha256_sigma1(x);
#endif
}

template <typename compress = sha256_portable_compress, int nonces = 1>
TOLLARD_HD void sha256_hash_32_thread(int32_t t, int32_t threads, uint64_t start_nonce, const uint32_t* input,
                                      uint64_t* digests, const uint32_t* k)
{
    uint32_t words[nonces][16], s[nonces][8], state[nonces][8];
    for (int j = 0; j < nonces; j++) {
        const uint64_t nonce = m7_thread_nonce(start_nonce, uint32_t(t + j));
        uint32_t(&w)[16] = words[j];
        for (int i = 0; i < 12; i++) w[i] = byte_swap32(input[16 + i]);  // header bytes 64..111
        w[12] = byte_swap32(uint32_t(nonce));                             // header bytes 112..115
        w[nonce_word] = byte_swap32(uint32_t(nonce >> 32));               // header bytes 116..119
        w[14] = byte_swap32(input[30]);
        w[15] = byte_swap32(input[31]);
    }
    if constexpr (compress::whole_blocks) {
        for (int j = 0; j < nonces; j++)
            for (int i = 0; i < 8; i++) state[j][i] = input[i];
        sha256_compress_group<compress, nonces>(state, words, k);
        for (int j = 0; j < nonces; j++) {
            for (int i = 0; i < 16; i++) words[j][i] = byte_swap32(input[32 + i]);  // block 3: padding
            for (int i = 0; i < 8; i++) s[j][i] = state[j][i];
        }
        sha256_compress_group<compress, nonces>(s, words, k);
        for (int j = 0; j < nonces; j++)
            for (int i = 0; i < 8; i++) state[j][i] = 0;  // the feed-forward is in s already
    } else {
        static_assert(nonces == 1, "the portable step takes one thread at a time");
        uint32_t(&w)[16] = words[0];
        uint32_t(&s0)[8] = s[0];
        uint32_t(&state0)[8] = state[0];
        for (int i = 0; i < 8; i++) s0[i] = input[midround_offset / 4 + i];
        for (int i = nonce_word; i < 16; i++) sha256_digest_round(s0, sha256_digest_sum(k[i], w[i]));
        TOLLARD_UNROLL_ALL
        for (int i = 16; i < 64; i++) {
            uint32_t x;
            if (i < 32) {
                x = input[schedule_offset / 4 + i - 16];
                if (varies(i - 2)) x = sha256_digest_sum(x, sha256_sigma1(w[(i - 2) & 15]));
                if (varies(i - 7)) x = sha256_digest_sum(x, w[(i - 7) & 15]);
                if (varies(i - 15)) x = sha256_digest_sum(x, sha256_sigma0(w[(i - 15) & 15]));
                if (varies(i - 16)) x = sha256_digest_sum(x, w[i & 15]);
            } else {
                x = sha256_digest_sum(
                    sha256_digest_sum(sha256_digest_sum(w[i & 15], sha256_sigma0(w[(i - 15) & 15])), w[(i - 7) & 15]),
                    sha256_digest_sigma1(w[(i - 2) & 15]));
            }
            w[i & 15] = x;
            sha256_digest_round(s0, sha256_digest_sum(k[i], x));
        }
        for (int i = 0; i < 8; i++) s0[i] = state0[i] = s0[i] + input[i];
        TOLLARD_UNROLL_ALL
        for (int i = 0; i < 64; i++) sha256_digest_round(s0, input[block3_offset / 4 + i]);
    }

    const uint32_t n = uint32_t(threads);
    for (int j = 0; j < nonces; j++) {
        const uint32_t i = uint32_t(t + j);
        for (uint32_t w = 0; w < 4; w++)
            digests[w * n + i] = uint64_t(byte_swap32(state[j][2 * w] + s[j][2 * w])) |
                                 (uint64_t(byte_swap32(state[j][2 * w + 1] + s[j][2 * w + 1])) << 32);
        for (uint32_t w = 4; w < 8; w++) digests[w * n + i] = 0;
    }
}

#if TOLLARD_X86_PATHS
// The block's threads below threads on the CPU device: in groups of compress::nonces
// consecutive ones (first thread t, the call's nonces being that count) and the ones left over
// (fewer than a group, an odd thread count's last) one by one (nonces 1).
#define SHA256_FOR_EACH_NONCE_GROUP(compress, threads, t, call)                                   \
    TOLLARD_FOR_EACH_THREAD_GROUP(compress::nonces, threads, t, constexpr int nonces = compress::nonces, \
                                  constexpr int nonces = 1, call)

// The CPU device's SHA-NI forms of the two kernels: the same per-thread functions, their
// compressions on the SHA extensions, pairs of threads at once.
TOLLARD_TARGET_SHA TOLLARD_KERNEL(sha256_gpu_hash_32_shani, int32_t threads, uint64_t start_nonce, const uint32_t* input,
                                  uint64_t* digests)
{
    SHA256_FOR_EACH_NONCE_GROUP(
        sha256_shani_compress, threads, t,
        (sha256_hash_32_thread<sha256_shani_compress, nonces>(t, threads, start_nonce, input, digests, K_256)));
}

// The digest of threads t..t + lanes - 1 on lanes of 32-bit words (gpu/hash/sha256_lanes.h),
// word j of everything thread t + j's: sha256_hash_32_thread's portable method (block 2 from
// the batch's state after round 12 and its nonce-free schedule terms, block 3 from its K + W),
// every lane's block 2 differing only in word 13, its nonce_hi.
template <typename word>
inline void sha256_hash_32_lanes(int32_t t, int32_t threads, uint64_t start_nonce, const uint32_t* input,
                                 uint64_t* digests, const uint32_t* k)
{
    word w[16], s[8], state[8];
    for (int i = 0; i < 12; i++) w[i] = splat<word>(byte_swap32(input[16 + i]));
    w[12] = splat<word>(byte_swap32(uint32_t(start_nonce)));
    w[nonce_word] = lane_byte_swap(thread_nonces_hi<word>(start_nonce, t));
    w[14] = splat<word>(byte_swap32(input[30]));
    w[15] = splat<word>(byte_swap32(input[31]));
    for (int i = 0; i < 8; i++) s[i] = splat<word>(input[midround_offset / 4 + i]);
    for (int i = nonce_word; i < 16; i++) sha256_lanes_round(s, w[i] + k[i]);
#pragma GCC unroll 48
    for (int i = 16; i < 64; i++) {
        word x;
        if (i < 32) {
            x = splat<word>(input[schedule_offset / 4 + i - 16]);
            if (varies(i - 2)) x += sha256_lanes_detail::small_sigma1(w[(i - 2) & 15]);
            if (varies(i - 7)) x += w[(i - 7) & 15];
            if (varies(i - 15)) x += sha256_lanes_detail::small_sigma0(w[(i - 15) & 15]);
            if (varies(i - 16)) x += w[i & 15];
        } else {
            x = w[i & 15] + sha256_lanes_detail::small_sigma0(w[(i - 15) & 15]) + w[(i - 7) & 15] +
                sha256_lanes_detail::small_sigma1(w[(i - 2) & 15]);
        }
        w[i & 15] = x;
        sha256_lanes_round(s, x + k[i]);
    }
    for (int i = 0; i < 8; i++) s[i] = state[i] = s[i] + input[i];
#pragma GCC unroll 64
    for (int i = 0; i < 64; i++) sha256_lanes_round(s, splat<word>(input[block3_offset / 4 + i]));

    const uint32_t n = uint32_t(threads), i = uint32_t(t);
    for (uint32_t q = 0; q < 4; q++)
        lane_store_pair(digests + q * n + i, lane_byte_swap(word(state[2 * q] + s[2 * q])),
                        lane_byte_swap(word(state[2 * q + 1] + s[2 * q + 1])));
    for (uint32_t q = 4; q < 8; q++) lane_store_pair(digests + q * n + i, splat<word>(0), splat<word>(0));
}

// The AVX-512 form of the digest kernel: sixteen consecutive nonces a pass on 16 lanes, the
// threads left one by one. (Two words of lanes side by side were 5 % faster, but their code,
// twice as large, slowed the AVX2 paths' HAVAL kernel by its layout: docs/gpu.md.)
TOLLARD_TARGET_AVX512 TOLLARD_KERNEL(sha256_gpu_hash_32_avx512, int32_t threads, uint64_t start_nonce,
                                     const uint32_t* input, uint64_t* digests)
{
    TOLLARD_FOR_EACH_LANE_GROUP(u32x16, threads, t,
                                (sha256_hash_32_lanes<lane_word>(t, threads, start_nonce, input, digests, K_256)));
}

TOLLARD_TARGET_SHA TOLLARD_KERNEL(sha256_gpu_full_shani, int32_t threads, const uint64_t* in, uint64_t* out)
{
    SHA256_FOR_EACH_NONCE_GROUP(
        sha256_shani_compress, threads, t,
        (sha256_full_thread<sha256_shani_compress, nonces>(uint32_t(t), uint32_t(threads), in, out, H_256, K_256)));
}
#endif

}  // namespace

TOLLARD_BOUNDED_KERNEL(sha256_geometry.block_threads, sha256_gpu_hash_32, int32_t threads, uint64_t start_nonce,
                       const uint32_t* input, uint64_t* digests)
{
    TOLLARD_CPU_FAST_PATH(avx512, sha256_gpu_hash_32_avx512, threads, start_nonce, input, digests);
    TOLLARD_CPU_FAST_PATH(sha_ni, sha256_gpu_hash_32_shani, threads, start_nonce, input, digests);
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
    // Not checked: a failure here shows as wrong digests, never as a stop.
    (void)cudaMemcpyToSymbol(c_sha256_powers, powers_of_two.value, sizeof powers_of_two.value);
    gpu_assert(cudaMalloc(&context->sha256_input, input_bytes), unit_name, 431);
}

void sha256_hash_batch(int32_t threads, uint64_t start_nonce, const uint8_t* header, uint64_t* digests,
                       gpu_context* context)
{
    uint32_t midstate[8];
    std::memcpy(midstate, sha256_initial_state, sizeof midstate);
    sha256_compress(header, midstate);

    // The three-block padding of the 122-byte header, block 1 replaced by its midstate (host
    // words, not byte-swapped); the bit length 976 closes block 3.
    uint8_t block[input_bytes] = {};
    std::memcpy(block, header, m7_header_size);
    block[m7_header_size] = 0x80;
    store_be32(block + 188, m7_message_bits);
    std::memcpy(block, midstate, sizeof midstate);

    // Block 2 up to its first round that reads nonce_hi, and the nonce-free terms of its
    // schedule words 16..31. Word 12 is nonce_lo, the batch's, from start_nonce (never from the
    // header's nonce bytes).
    uint32_t w[32] = {}, s[8];
    for (int i = 0; i < 16; i++) w[i] = i == nonce_word ? 0 : load_be32(block + 64 + 4 * i);
    w[12] = byte_swap32(uint32_t(start_nonce));
    std::memcpy(s, midstate, sizeof s);
    for (int i = 0; i < nonce_word; i++) sha256_round(s, sha256_round_constants[i] + w[i]);
    std::memcpy(block + midround_offset, s, sizeof s);
    for (int i = 16; i < 32; i++) {
        uint32_t x = 0;
        if (!varies(i - 2)) x += sha256_sigma1(w[i - 2]);
        if (!varies(i - 7)) x += w[i - 7];
        if (!varies(i - 15)) x += sha256_sigma0(w[i - 15]);
        if (!varies(i - 16)) x += w[i - 16];
        w[i] = x;
        std::memcpy(block + schedule_offset + 4 * (i - 16), &x, 4);
    }
    // Block 3 is padding alone: its whole schedule, with the round constants added.
    uint32_t w3[64];
    for (int i = 0; i < 16; i++) w3[i] = load_be32(block + 128 + 4 * i);
    for (int i = 16; i < 64; i++) w3[i] = w3[i - 16] + sha256_sigma0(w3[i - 15]) + w3[i - 7] + sha256_sigma1(w3[i - 2]);
    for (int i = 0; i < 64; i++) w3[i] += sha256_round_constants[i];
    std::memcpy(block + block3_offset, w3, sizeof w3);
    gpu_assert(cudaMemcpyAsync(context->sha256_input, block, sizeof block, cudaMemcpyHostToDevice, 0), unit_name, 498);

    sha256_launch(threads, start_nonce, digests, context);
    wait_stage(stage_sha256);
}

namespace {

const unit_input sha256_inputs[] = {
    {"sha256_input", context_field<&gpu_context::sha256_input>, input_bytes},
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
    TOLLARD_CPU_FAST_PATH(sha_ni, sha256_gpu_full_shani, threads, in, out);
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (t < threads) sha256_full_thread(uint32_t(t), uint32_t(threads), in, out, H_256, K_256);
}

extern constinit const launch_geometry sha256_full_geometry = full_geometry;

void sha256_full_launch(int32_t threads, const uint64_t* in, uint64_t* out)
{
    TOLLARD_LAUNCH_OVER(sha256_gpu_full, full_geometry, threads, threads, in, out);
}

namespace {

// One block is one group of the hit bitmap, as in the check kernel.
constexpr launch_geometry tail_geometry{int32_t(hit_group_nonces), 0};

#if TOLLARD_X86_PATHS
// A block of the tail on the CPU device: its threads below threads in groups of nonces
// consecutive ones, the ones left over one by one; its verdicts gathered into the group's 16
// flag words and stored as the check kernel stores them.
template <typename products, typename compress, int nonces, tail_hash_form form>
inline void m7_tail_block(const cpu_block& block, int32_t threads, m7_digest_buffers buffers, uint64_t* hashes,
                          uint32_t* bitmap, uint64_t limit)
{
    uint32_t flags[hit_flag_words] = {};
    const uint32_t n = uint32_t(threads);
    const uint32_t first = block.index * block.threads;
    const uint32_t end = first + block.threads < n ? first + block.threads : n;
    const auto flag = [&](uint32_t t, uint32_t hits, int count) {
        for (int j = 0; j < count; j++)
            if (hits >> j & 1) flags[(t + j - first) / 32] |= 1u << ((t + j - first) % 32);
    };
    uint32_t t = first;
    for (; t + nonces <= end; t += nonces)
        flag(t, m7_tail_thread<products, compress, nonces, form>(t, n, buffers, hashes, limit, H_256, K_256), nonces);
    for (; t < end; t++)
        flag(t, m7_tail_thread<products, compress, 1, form>(t, n, buffers, hashes, limit, H_256, K_256), 1);
    for (uint32_t q = 0; q < hit_flag_words; q++) bitmap[block.index * hit_group_words + q] = flags[q];
}

// The CPU device's forms: products by mulx windows (BMI2 and ADX), the final hash on SHA-NI in
// pairs of nonces, or both; each pads its products in place and hashes them at offsets.
constexpr tail_hash_form cpu_tail_form = tail_hash_form::padded_in_place;

TOLLARD_TARGET("bmi2,adx,sha,sse4.1") TOLLARD_KERNEL(m7_tail_mulx_shani, int32_t threads, m7_digest_buffers buffers,
                                                     uint64_t* hashes, uint32_t* bitmap, uint64_t limit)
{
    m7_tail_block<tail_mulx_products, sha256_shani_compress, sha256_shani_compress::nonces, cpu_tail_form>(
        tollard_block, threads, buffers, hashes, bitmap, limit);
}

TOLLARD_TARGET("bmi2,adx") TOLLARD_KERNEL(m7_tail_mulx_portable_hash, int32_t threads, m7_digest_buffers buffers,
                                          uint64_t* hashes, uint32_t* bitmap, uint64_t limit)
{
    m7_tail_block<tail_mulx_products, sha256_portable_compress, 1, cpu_tail_form>(tollard_block, threads, buffers, hashes,
                                                                                 bitmap, limit);
}

TOLLARD_TARGET_SHA TOLLARD_KERNEL(m7_tail_shani, int32_t threads, m7_digest_buffers buffers, uint64_t* hashes,
                                  uint32_t* bitmap, uint64_t limit)
{
    m7_tail_block<tail_portable_products, sha256_shani_compress, sha256_shani_compress::nonces, cpu_tail_form>(
        tollard_block, threads, buffers, hashes, bitmap, limit);
}

// The products on AVX-512 IFMA and the final hash on sixteen lanes (gpu/cpu_tail_ifma.h).
TOLLARD_TARGET_IFMA TOLLARD_KERNEL(m7_tail_ifma, int32_t threads, m7_digest_buffers buffers, uint64_t* hashes,
                                   uint32_t* bitmap, uint64_t limit)
{
    uint32_t flags[hit_flag_words] = {};
    const uint32_t n = uint32_t(threads);
    const uint32_t first = tollard_block.index * tollard_block.threads;
    const uint32_t end = first + tollard_block.threads < n ? first + tollard_block.threads : n;
    ifma_tail_block(first, end - first, n, buffers, hashes, limit, H_256, K_256, flags);
    for (uint32_t q = 0; q < hit_flag_words; q++) bitmap[tollard_block.index * hit_group_words + q] = flags[q];
}

// The products on AVX2 with FMA3 in double precision, the final hash on SHA-NI pairs or the
// portable compression (gpu/cpu_tail_fma.h).
template <typename compress, int hash_nonces>
TOLLARD_TARGET_FMA inline void m7_tail_fma_block(const cpu_block& block, int32_t threads, m7_digest_buffers buffers,
                                                 uint64_t* hashes, uint32_t* bitmap, uint64_t limit)
{
    uint32_t flags[hit_flag_words] = {};
    const uint32_t n = uint32_t(threads);
    const uint32_t first = block.index * block.threads;
    const uint32_t end = first + block.threads < n ? first + block.threads : n;
    fma_tail_block<compress, hash_nonces>(first, end - first, n, buffers, hashes, limit, H_256, K_256, flags);
    for (uint32_t q = 0; q < hit_flag_words; q++) bitmap[block.index * hit_group_words + q] = flags[q];
}

TOLLARD_TARGET("avx2,fma,sha,sse4.1") TOLLARD_KERNEL(m7_tail_fma_shani, int32_t threads, m7_digest_buffers buffers,
                                                     uint64_t* hashes, uint32_t* bitmap, uint64_t limit)
{
    m7_tail_fma_block<sha256_shani_compress, sha256_shani_compress::nonces>(tollard_block, threads, buffers, hashes,
                                                                           bitmap, limit);
}

TOLLARD_TARGET_FMA TOLLARD_KERNEL(m7_tail_fma_portable_hash, int32_t threads, m7_digest_buffers buffers,
                                  uint64_t* hashes, uint32_t* bitmap, uint64_t limit)
{
    m7_tail_fma_block<sha256_portable_compress, 1>(tollard_block, threads, buffers, hashes, bitmap, limit);
}

TOLLARD_KERNEL(m7_tail_fma, int32_t threads, m7_digest_buffers buffers, uint64_t* hashes, uint32_t* bitmap,
               uint64_t limit)
{
    if (cpu_path().sha_ni)
        m7_tail_fma_shani(tollard_block, threads, buffers, hashes, bitmap, limit);
    else
        m7_tail_fma_portable_hash(tollard_block, threads, buffers, hashes, bitmap, limit);
}

TOLLARD_KERNEL(m7_tail_mulx, int32_t threads, m7_digest_buffers buffers, uint64_t* hashes, uint32_t* bitmap,
               uint64_t limit)
{
    if (cpu_path().sha_ni)
        m7_tail_mulx_shani(tollard_block, threads, buffers, hashes, bitmap, limit);
    else
        m7_tail_mulx_portable_hash(tollard_block, threads, buffers, hashes, bitmap, limit);
}
#endif

}  // namespace

// Every thread of a block, also one past the thread count, reaches both barriers: the flags
// are cleared before the first, set only by atomic OR between them, and stored after the
// second (the check kernel's shape).
TOLLARD_BOUNDED_KERNEL(tail_geometry.block_threads, m7_tail, int32_t threads, m7_digest_buffers buffers, uint64_t* hashes,
                       uint32_t* bitmap, uint64_t limit)
{
    TOLLARD_CPU_FAST_PATH_BOTH(avx512, ifma, m7_tail_ifma, threads, buffers, hashes, bitmap, limit);
    TOLLARD_CPU_FAST_PATH_BOTH(avx2, fma, m7_tail_fma, threads, buffers, hashes, bitmap, limit);
    TOLLARD_CPU_FAST_PATH_BOTH(bmi2, adx, m7_tail_mulx, threads, buffers, hashes, bitmap, limit);
    TOLLARD_CPU_FAST_PATH(sha_ni, m7_tail_shani, threads, buffers, hashes, bitmap, limit);
    TOLLARD_SHARED_ARRAY(uint32_t, flags, hit_flag_words);
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (local < int32_t(hit_flag_words)) flags[local] = 0;
    TOLLARD_BARRIER();
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (t < threads && m7_tail_thread(uint32_t(t), uint32_t(threads), buffers, hashes, limit, H_256, K_256))
            TOLLARD_ATOMIC_OR(&flags[local / 32], 1u << (local % 32));
    TOLLARD_BARRIER();
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (local < int32_t(hit_flag_words))
            bitmap[TOLLARD_BLOCK_INDEX * hit_group_words + uint32_t(local)] = flags[local];
}

extern constinit const launch_geometry m7_tail_geometry = tail_geometry;

void m7_tail_launch(int32_t threads, const m7_digest_buffers& buffers, uint64_t* hashes, uint32_t* bitmap,
                    uint64_t limit)
{
    TOLLARD_LAUNCH_OVER(m7_tail, tail_geometry, threads, threads, buffers, hashes, bitmap, limit);
}

cudaError_t m7_tail_batch(int32_t threads, const m7_digest_buffers& buffers, uint64_t* hashes, uint32_t* bitmap,
                          uint64_t limit)
{
    m7_tail_launch(threads, buffers, hashes, bitmap, limit);
    return wait_stage(stage_tail);
}
