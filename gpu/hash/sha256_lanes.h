// The SHA-256 compression over lanes of 32-bit words (gpu/device/lanes.h): word j of every
// state and message word is nonce j's, so that one compression does 16 nonces on AVX-512's
// 64-byte words (u32x16: vprold rotates, three-input logic) or 8 on AVX2's (u32x8). Only for
// the CPU device on x86-64, only inside functions compiled for those targets; the SHA-NI form
// (gpu/hash/sha256_shani.h) does one or a few nonces at a time on the SHA extensions instead.
#pragma once

#include <cstdint>

#include "gpu/device/lanes.h"
#include "gpu/device/qualifiers.h"

#if TOLLARD_X86_PATHS

namespace sha256_lanes_detail {

// x rotated right by n in every lane: two shifts and an OR, which g++ turns into vprord on the
// AVX-512 words.
template <int n, typename word> [[gnu::always_inline]] inline word rotr(word x) { return (x >> n) | (x << (32 - n)); }

template <typename word> [[gnu::always_inline]] inline word big_sigma0(word a)
{
    return rotr<2>(a) ^ rotr<13>(a) ^ rotr<22>(a);
}
template <typename word> [[gnu::always_inline]] inline word big_sigma1(word e)
{
    return rotr<6>(e) ^ rotr<11>(e) ^ rotr<25>(e);
}
template <typename word> [[gnu::always_inline]] inline word small_sigma0(word x)
{
    return rotr<7>(x) ^ rotr<18>(x) ^ (x >> 3);
}
template <typename word> [[gnu::always_inline]] inline word small_sigma1(word x)
{
    return rotr<17>(x) ^ rotr<19>(x) ^ (x >> 10);
}

// The majority of a, b and c: on AVX-512's words (and pairs of them) one vpternlogd (g++ 12
// folds the three ANDs and two XORs of the plain form into two), elsewhere the plain form.
template <typename word> [[gnu::always_inline]] inline word majority(word a, word b, word c)
{
    if constexpr (is_lane_pair<word>) {
        return word{majority(a.lo, b.lo, c.lo), majority(a.hi, b.hi, c.hi)};
    } else if constexpr (sizeof(word) == 64 && lane_count<word> == 16) {
        using v = int __attribute__((vector_size(64)));
        return word(__builtin_ia32_pternlogd512_mask(v(a), v(b), v(c), 0xe8, -1));
    } else {
        return (a & b) ^ (a & c) ^ (b & c);
    }
}

}  // namespace sha256_lanes_detail

// One round on s[0..7] = a..h of every lane, kw the round constant plus the message word (the
// words move; unrolled, the moves are renames).
template <typename word> [[gnu::always_inline]] inline void sha256_lanes_round(word (&s)[8], word kw)
{
    using namespace sha256_lanes_detail;
    const word e = s[4], a = s[0];
    const word t1 = s[7] + big_sigma1(e) + ((e & s[5]) ^ (~e & s[6])) + kw;
    const word t2 = big_sigma0(a) + ((a & s[1]) ^ (a & s[2]) ^ (s[1] & s[2]));
    s[7] = s[6], s[6] = s[5], s[5] = e, s[4] = s[3] + t1;
    s[3] = s[2], s[2] = s[1], s[1] = a, s[0] = t1 + t2;
}

// One compression of every lane: state[0..7] (a..h, lane j nonce j's) takes the 64 rounds over
// the message words m[0..15] (read big-endian already) and the round constants k, and the
// feed-forward.
template <typename word>
[[gnu::always_inline]] inline void sha256_transform_lanes(word (&state)[8], const word (&m)[16], const uint32_t* k)
{
    using namespace sha256_lanes_detail;
    word w[16], s[8];
#pragma GCC unroll 16
    for (int i = 0; i < 16; i++) w[i] = m[i];
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) s[i] = state[i];
#pragma GCC unroll 64
    for (int i = 0; i < 64; i++) {
        if (i >= 16)
            w[i & 15] += small_sigma0(w[(i - 15) & 15]) + w[(i - 7) & 15] + small_sigma1(w[(i - 2) & 15]);
        // The state's names move instead of its words: after the unrolling, a..h of round i are
        // s[(8 - i) & 7] .. s[(15 - i) & 7].
        const int r = 64 - i;
        word &a = s[r & 7], &b = s[(r + 1) & 7], &c = s[(r + 2) & 7], &d = s[(r + 3) & 7];
        word &e = s[(r + 4) & 7], &f = s[(r + 5) & 7], &g = s[(r + 6) & 7], &h = s[(r + 7) & 7];
        const word t1 = h + big_sigma1(e) + ((e & f) ^ (~e & g)) + k[i] + w[i & 15];
        const word t2 = big_sigma0(a) + majority(a, b, c);
        d += t1;
        h = t1 + t2;  // the new a, which the next round names s[(r - 1) & 7] = h's word
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) state[i] += s[i];
}

#endif
