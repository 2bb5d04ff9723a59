// Tiger (three passes, 192-bit output, the original padding byte 0x01 rather than Tiger2's
// 0x80): the compression function shared by the host, the CPU device and the GPU kernels, and
// the host-side whole-message digest.
//
// Conventions: the state is a, b, c as host integers; a block is eight words x0..x7, each read
// little-endian from 8 bytes (block byte 0 is the low byte of x0). The digest is a, b, c, each
// written little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/device/qualifiers.h"

// Entry (byte k of c) of S-box t, entry x at t[x * stride].
template <unsigned stride, int k>
TOLLARD_HD uint64_t tiger_sbox(const uint64_t* t, uint64_t c)
{
    return t[TOLLARD_BYTE64(c, k) * stride];
}

// One round: c absorbs the message word, its even bytes index t1..t4 into a, its odd bytes
// t4..t1 into b, and b is multiplied by the pass multiplier. Entry x of an S-box is at
// t[x * stride] (stride 1 for plain tables; more where shared memory holds interleaved copies).
// word is a 64-bit word, or on the CPU device the words of several nonces side by side
// (tiger_lanes below).
template <unsigned stride = 1, typename word = uint64_t>
TOLLARD_HD void tiger_round(word& a, word& b, word& c, word x, uint64_t multiplier, const uint64_t* t1,
                            const uint64_t* t2, const uint64_t* t3, const uint64_t* t4)
{
    c ^= x;
    a -= tiger_sbox<stride, 0>(t1, c) ^ tiger_sbox<stride, 2>(t2, c) ^ tiger_sbox<stride, 4>(t3, c) ^
         tiger_sbox<stride, 6>(t4, c);
    b += tiger_sbox<stride, 1>(t4, c) ^ tiger_sbox<stride, 3>(t3, c) ^ tiger_sbox<stride, 5>(t2, c) ^
         tiger_sbox<stride, 7>(t1, c);
    b *= multiplier;
}

// Eight rounds over x0..x7, the roles of a, b and c turning by one each round.
template <unsigned stride = 1, typename word = uint64_t>
TOLLARD_HD void tiger_pass(word& a, word& b, word& c, const word x[8], uint64_t multiplier,
                           const uint64_t* t1, const uint64_t* t2, const uint64_t* t3, const uint64_t* t4)
{
    tiger_round<stride, word>(a, b, c, x[0], multiplier, t1, t2, t3, t4);
    tiger_round<stride, word>(b, c, a, x[1], multiplier, t1, t2, t3, t4);
    tiger_round<stride, word>(c, a, b, x[2], multiplier, t1, t2, t3, t4);
    tiger_round<stride, word>(a, b, c, x[3], multiplier, t1, t2, t3, t4);
    tiger_round<stride, word>(b, c, a, x[4], multiplier, t1, t2, t3, t4);
    tiger_round<stride, word>(c, a, b, x[5], multiplier, t1, t2, t3, t4);
    tiger_round<stride, word>(a, b, c, x[6], multiplier, t1, t2, t3, t4);
    tiger_round<stride, word>(b, c, a, x[7], multiplier, t1, t2, t3, t4);
}

// The key schedule between passes: mixes the eight message words in place.
template <typename word = uint64_t>
TOLLARD_HD void tiger_key_schedule(word x[8])
{
    x[0] -= x[7] ^ 0xA5A5A5A5A5A5A5A5ull;
    x[1] ^= x[0];
    x[2] += x[1];
    x[3] -= x[2] ^ (~x[1] << 19);
    x[4] ^= x[3];
    x[5] += x[4];
    x[6] -= x[5] ^ (~x[4] >> 23);
    x[7] ^= x[6];
    x[0] += x[7];
    x[1] -= x[0] ^ (~x[7] << 19);
    x[2] ^= x[1];
    x[3] += x[2];
    x[4] -= x[3] ^ (~x[2] >> 23);
    x[5] ^= x[4];
    x[6] += x[5];
    x[7] -= x[6] ^ 0x0123456789ABCDEFull;
}

// A compression's second and third passes after its first (a, b, c and the message words x
// as the first left them), and the feed-forward into state.
template <unsigned stride, typename word>
TOLLARD_HD void tiger_last_passes(word state[3], word& a, word& b, word& c, word x[8], const uint64_t* t1,
                                  const uint64_t* t2, const uint64_t* t3, const uint64_t* t4)
{
    tiger_key_schedule<word>(x);
    tiger_pass<stride, word>(c, a, b, x, 7, t1, t2, t3, t4);
    tiger_key_schedule<word>(x);
    tiger_pass<stride, word>(b, c, a, x, 9, t1, t2, t3, t4);
    state[0] ^= a;
    state[1] = b - state[1];
    state[2] += c;
}

// One compression of the message words m[0..7] into state[0..2]: passes with multipliers 5, 7
// and 9 with the key schedule between them, then a ^= a0, b -= b0, c += c0 (the state on entry).
// t1..t4 point at the four S-boxes of 256 words (the host's tiger_sboxes, or the device's
// shared-memory copies).
template <unsigned stride = 1, typename word = uint64_t>
TOLLARD_HD void tiger_transform(word state[3], const word m[8], const uint64_t* t1, const uint64_t* t2,
                                const uint64_t* t3, const uint64_t* t4)
{
    word x[8];
    for (int i = 0; i < 8; i++) x[i] = m[i];
    word a = state[0], b = state[1], c = state[2];
    tiger_pass<stride, word>(a, b, c, x, 5, t1, t2, t3, t4);
    tiger_last_passes<stride, word>(state, a, b, c, x, t1, t2, t3, t4);
}

// The same compression resumed after the first six rounds of its first pass (the roles of a,
// b and c are back where they started): abc holds a, b, c after them, state the chaining value
// on entry, m the message words (x0..x5 are used only by the key schedule).
template <unsigned stride = 1, typename word = uint64_t>
TOLLARD_HD void tiger_transform_from_round6(word state[3], const word abc[3], const word m[8], const uint64_t* t1,
                                            const uint64_t* t2, const uint64_t* t3, const uint64_t* t4)
{
    word x[8];
    for (int i = 0; i < 8; i++) x[i] = m[i];
    word a = abc[0], b = abc[1], c = abc[2];
    tiger_round<stride, word>(a, b, c, x[6], 5, t1, t2, t3, t4);
    tiger_round<stride, word>(b, c, a, x[7], 5, t1, t2, t3, t4);
    tiger_last_passes<stride, word>(state, a, b, c, x, t1, t2, t3, t4);
}

#if TOLLARD_X86_PATHS
// The CPU device's lanes: the words of n consecutive nonces side by side, as n plain 64-bit
// words (a lane_traits word of gpu/device/lanes.h). A round is a chain of dependent lookups,
// each waiting for the last; n independent chains keep the processor's ALUs and loads busy
// while one waits. Plain words, not vectors: the S-box indexes are needed in general registers,
// and AVX2 has no 64-bit multiply.
template <int n>
struct tiger_lanes {
    uint64_t v[n];
    TOLLARD_HD uint64_t& operator[](int j) { return v[j]; }
    TOLLARD_HD uint64_t operator[](int j) const { return v[j]; }
#define TOLLARD_TIGER_LANE_OP(op)                                                              \
    TOLLARD_HD tiger_lanes& operator op##=(const tiger_lanes& o)                               \
    {                                                                                          \
        for (int j = 0; j < n; j++) v[j] op## = o.v[j];                                        \
        return *this;                                                                          \
    }                                                                                          \
    TOLLARD_HD tiger_lanes& operator op##=(uint64_t o)                                         \
    {                                                                                          \
        for (int j = 0; j < n; j++) v[j] op## = o;                                             \
        return *this;                                                                          \
    }                                                                                          \
    friend TOLLARD_HD tiger_lanes operator op(tiger_lanes a, const tiger_lanes& b) { return a op## = b; } \
    friend TOLLARD_HD tiger_lanes operator op(tiger_lanes a, uint64_t b) { return a op## = b; }
    TOLLARD_TIGER_LANE_OP(^)
    TOLLARD_TIGER_LANE_OP(+)
    TOLLARD_TIGER_LANE_OP(-)
    TOLLARD_TIGER_LANE_OP(*)
#undef TOLLARD_TIGER_LANE_OP
    friend TOLLARD_HD tiger_lanes operator~(tiger_lanes a)
    {
        for (int j = 0; j < n; j++) a.v[j] = ~a.v[j];
        return a;
    }
    friend TOLLARD_HD tiger_lanes operator<<(tiger_lanes a, int s)
    {
        for (int j = 0; j < n; j++) a.v[j] <<= s;
        return a;
    }
    friend TOLLARD_HD tiger_lanes operator>>(tiger_lanes a, int s)
    {
        for (int j = 0; j < n; j++) a.v[j] >>= s;
        return a;
    }
};

template <unsigned stride, int k, int n>
TOLLARD_HD tiger_lanes<n> tiger_sbox(const uint64_t* t, const tiger_lanes<n>& c)
{
    tiger_lanes<n> e;
    for (int j = 0; j < n; j++) e.v[j] = tiger_sbox<stride, k>(t, c.v[j]);
    return e;
}

template <typename word> struct lane_traits;
template <int n>
struct lane_traits<tiger_lanes<n>> {
    using scalar = uint64_t;
    static constexpr int lanes = n;
};
#endif

// Host tables: the S-boxes t1..t4 as published with Tiger (test_tiger.cpp checks every entry
// against an independent copy), and the initial value a, b, c.
extern const uint64_t tiger_sboxes[4][256];
extern const uint64_t tiger_initial_state[3];

// One Tiger compression of a 64-byte block (eight little-endian words) into state (host).
void tiger_compress(const uint8_t block[64], uint64_t state[3]);

// The Tiger digest (padding byte 0x01, zeros, 64-bit little-endian bit length) of length bytes,
// written to out as a, b, c, each little-endian.
void tiger_digest(const uint8_t* data, size_t length, uint8_t out[24]);
