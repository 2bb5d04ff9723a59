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

TOLLARD_TARGET_SHA inline void sha256_transform_shani(uint32_t state[8], const uint32_t m[16], const uint32_t* k)
{
    // The instructions keep the state as two halves, (A, B, E, F) and (C, D, G, H), A in the
    // top lane.
    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);
    const __m128i abef_in = abef, cdgh_in = cdgh;

    // w[g % 4] holds schedule words 4g..4g+3, word 4g in the lowest lane.
    __m128i w[4];
    for (int g = 0; g < 4; g++) w[g] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 4 * g));
#pragma GCC unroll 16
    for (int g = 0; g < 16; g++) {
        if (g >= 4) {
            // W[i] = s1(W[i-2]) + W[i-7] + s0(W[i-15]) + W[i-16] for i = 4g..4g+3.
            __m128i x = _mm_sha256msg1_epu32(w[g % 4], w[(g + 1) % 4]);
            x = _mm_add_epi32(x, _mm_alignr_epi8(w[(g + 3) % 4], w[(g + 2) % 4], 4));
            w[g % 4] = _mm_sha256msg2_epu32(x, w[(g + 3) % 4]);
        }
        __m128i kw = _mm_add_epi32(w[g % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 4 * g)));
        cdgh = _mm_sha256rnds2_epu32(cdgh, abef, kw);
        kw = _mm_shuffle_epi32(kw, 0x0e);
        abef = _mm_sha256rnds2_epu32(abef, cdgh, kw);
    }
    abef = _mm_add_epi32(abef, abef_in);
    cdgh = _mm_add_epi32(cdgh, cdgh_in);

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// The compression step the SHA-256 per-thread functions take as their template argument
// (gpu/hash/sha256.h has the portable one): whole blocks only.
struct sha256_shani_compress {
    static constexpr bool whole_blocks = true;
    TOLLARD_TARGET_SHA void operator()(uint32_t state[8], const uint32_t m[16], const uint32_t* k) const
    {
        sha256_transform_shani(state, m, k);
    }
};

#endif
