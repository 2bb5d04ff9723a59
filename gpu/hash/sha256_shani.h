// The SHA-256 compression on the processor's SHA extensions (SHA-NI), with the signature and
// the conventions of sha256_transform (gpu/hash/sha256.h): state H0..H7 as host integers, the
// message as 16 words already read big-endian. Only for the CPU device on x86-64, and only
// called where cpu_path().sha_ni holds; tests compare it with sha256_transform.
#pragma once

#include <cstdint>

#include "gpu/device/qualifiers.h"

#if TOLLARD_X86_PATHS

#include <immintrin.h>

#define TOLLARD_TARGET_SHA TOLLARD_TARGET("sha,sse4.1")

// nonces compressions at once, state[j] with m[j] (the pointers may repeat a message, never a
// state). Each sha256rnds2 waits for the one before it, several cycles, which one compression
// alone leaves idle: the rounds of the nonces take turns, so that one's wait is another's
// work. Measured on this EPYC (five blocks a nonce, as the final hash): 222 ns a nonce alone,
// 139 in pairs, 132 in threes, 129 in fours; past pairs the rounds' throughput, not their
// wait, is the bound. With from_bytes, m[j] points at the block's 64 bytes in
// message order (read as the 16 words that hold them), each four read big-endian by a byte
// shuffle on load.
template <int nonces, bool from_bytes = false>
TOLLARD_TARGET_SHA inline void sha256_transform_shani_many(uint32_t* const state[nonces], const uint32_t* const m[nonces],
                                                           const uint32_t* k)
{
    const __m128i big_endian = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    // The instructions keep the state as two halves, (A, B, E, F) and (C, D, G, H), A in the
    // top lane. w[j][g % 4] holds nonce j's schedule words 4g..4g+3, word 4g in the lowest lane.
    __m128i abef[nonces], cdgh[nonces], abef_in[nonces], cdgh_in[nonces], w[nonces][4];
#pragma GCC unroll 4
    for (int j = 0; j < nonces; j++) {
        const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state[j]));
        const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state[j] + 4));
        const __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
        const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
        abef[j] = abef_in[j] = _mm_alignr_epi8(cdab, efgh, 8);
        cdgh[j] = cdgh_in[j] = _mm_blend_epi16(efgh, cdab, 0xf0);
#pragma GCC unroll 4
        for (int g = 0; g < 4; g++) {
            w[j][g] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m[j] + 4 * g));
            if constexpr (from_bytes) w[j][g] = _mm_shuffle_epi8(w[j][g], big_endian);
        }
    }
#pragma GCC unroll 16
    for (int g = 0; g < 16; g++) {
        const __m128i kg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 4 * g));
#pragma GCC unroll 4
        for (int j = 0; j < nonces; j++) {
            if (g >= 4) {
                // W[i] = s1(W[i-2]) + W[i-7] + s0(W[i-15]) + W[i-16] for i = 4g..4g+3.
                __m128i x = _mm_sha256msg1_epu32(w[j][g % 4], w[j][(g + 1) % 4]);
                x = _mm_add_epi32(x, _mm_alignr_epi8(w[j][(g + 3) % 4], w[j][(g + 2) % 4], 4));
                w[j][g % 4] = _mm_sha256msg2_epu32(x, w[j][(g + 3) % 4]);
            }
            __m128i kw = _mm_add_epi32(w[j][g % 4], kg);
            cdgh[j] = _mm_sha256rnds2_epu32(cdgh[j], abef[j], kw);
            kw = _mm_shuffle_epi32(kw, 0x0e);
            abef[j] = _mm_sha256rnds2_epu32(abef[j], cdgh[j], kw);
        }
    }
#pragma GCC unroll 4
    for (int j = 0; j < nonces; j++) {
        const __m128i feba = _mm_shuffle_epi32(_mm_add_epi32(abef[j], abef_in[j]), 0x1b);
        const __m128i dchg = _mm_shuffle_epi32(_mm_add_epi32(cdgh[j], cdgh_in[j]), 0xb1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(state[j]), _mm_blend_epi16(feba, dchg, 0xf0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(state[j] + 4), _mm_alignr_epi8(dchg, feba, 8));
    }
}

TOLLARD_TARGET_SHA inline void sha256_transform_shani(uint32_t state[8], const uint32_t m[16], const uint32_t* k)
{
    uint32_t* const states[1] = {state};
    const uint32_t* const messages[1] = {m};
    sha256_transform_shani_many<1>(states, messages, k);
}

// The compression step the SHA-256 per-thread functions take as their template argument
// (gpu/hash/sha256.h has the portable one): whole blocks only. The kernels hand it groups of
// nonces consecutive threads (sha256_compress_group, gpu/sha256_full.h), and the threads left
// over one by one.
struct sha256_shani_compress {
    static constexpr bool whole_blocks = true;
    static constexpr bool reads_bytes = true;
    static constexpr int nonces = 2;
    TOLLARD_TARGET_SHA void operator()(uint32_t state[8], const uint32_t m[16], const uint32_t* k) const
    {
        sha256_transform_shani(state, m, k);
    }
    template <int count>
    TOLLARD_TARGET_SHA void operator()(uint32_t (&state)[count][8], const uint32_t (&m)[count][16], const uint32_t* k) const
    {
        uint32_t* states[count];
        const uint32_t* messages[count];
        for (int j = 0; j < count; j++) {
            states[j] = state[j];
            messages[j] = m[j];
        }
        sha256_transform_shani_many<count>(states, messages, k);
    }
    // Blocks straight from the message's bytes (sha256_compress_words, gpu/sha256_full.h): each
    // blocks[j] is 64 bytes in message order, eight words.
    template <int count>
    TOLLARD_TARGET_SHA void from_bytes(uint32_t* const (&states)[count], const uint64_t* const (&blocks)[count],
                                       const uint32_t* k) const
    {
        const uint32_t* messages[count];
        for (int j = 0; j < count; j++) messages[j] = reinterpret_cast<const uint32_t*>(blocks[j]);
        sha256_transform_shani_many<count, true>(states, messages, k);
    }
};

#endif
