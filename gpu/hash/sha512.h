// SHA-512 (FIPS 180-4): the compression function shared by the host, the CPU device and the
// GPU kernels, and the host-side whole-message digest.
//
// Conventions: the state is H0..H7 as host integers (never byte-swapped); a message block is
// 16 words, each read big-endian from 8 bytes (block byte 0 is the top byte of word 0). The
// 128-bit length field of the padding is written in full; messages here are far below 2^61
// bytes, so its upper half is always zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/device/lanes.h"
#include "gpu/device/qualifiers.h"

// Always inlined under g++: its lanes form returned from a real call would cross the plain
// target's ABI (-Wpsabi), and n must be a constant for the form to be chosen at compile time.
#if TOLLARD_X86_PATHS
template <typename word> [[gnu::always_inline]] inline word sha512_rotr(word x, int n)
#else
template <typename word> TOLLARD_HD word sha512_rotr(word x, int n)
#endif
{
#if TOLLARD_X86_PATHS
    // On lanes the shifts bound SHA-512 (AVX2 runs one shift a cycle, but three adds or logic
    // operations): the rotation by 8 is a byte shuffle, and 39 is one by 40 bits (a shuffle)
    // followed by one by a bit to the left (an add). n is a constant once the round is inlined,
    // so one form remains. AVX-512 words rotate in one instruction (vprorq) from the plain form.
    if constexpr (lane_count<word> > 1 && !lane_has_rotate<word>) {
        if (n == 8) return lane_rotl64<56>(x);
        if (n == 39) return lane_rotl64<1>(lane_rotl64<24>(x));
    }
#endif
    return (x >> n) | (x << (64 - n));
}

// One compression: adds the 80 rounds over the message words m[0..15] into state[0..7].
// k points at the 80 round constants (the host table below, or the device's K_512).
// The schedule is kept as a rolling window of 16 words. word is uint64_t today; the template
// lets a SIMD lane type stand in for it later.
template <typename word>
TOLLARD_HD void sha512_transform(word state[8], const word m[16], const uint64_t* k)
{
    word w[16];
    for (int i = 0; i < 16; i++) w[i] = m[i];
    word a = state[0], b = state[1], c = state[2], d = state[3];
    word e = state[4], f = state[5], g = state[6], h = state[7];
    TOLLARD_UNROLL_ROUNDS
    for (int i = 0; i < 80; i++) {
        if (i >= 16) {
            const word w15 = w[(i - 15) & 15], w2 = w[(i - 2) & 15];
            const word s0 = sha512_rotr(w15, 1) ^ sha512_rotr(w15, 8) ^ (w15 >> 7);
            const word s1 = sha512_rotr(w2, 19) ^ sha512_rotr(w2, 61) ^ (w2 >> 6);
            w[i & 15] = w[i & 15] + s0 + w[(i - 7) & 15] + s1;
        }
        const word t1 = h + (sha512_rotr(e, 14) ^ sha512_rotr(e, 18) ^ sha512_rotr(e, 41)) +
                        ((e & f) ^ (~e & g)) + k[i] + w[i & 15];
        const word t2 = (sha512_rotr(a, 28) ^ sha512_rotr(a, 34) ^ sha512_rotr(a, 39)) +
                        ((a & b) ^ (a & c) ^ (b & c));
        h = g; g = f; f = e; e = d + t1;
        d = c; c = b; b = a; a = t1 + t2;
    }
    state[0] += a; state[1] += b; state[2] += c; state[3] += d;
    state[4] += e; state[5] += f; state[6] += g; state[7] += h;
}

// The parts of a compression, for callers that start it in the middle or with a precomputed
// schedule: the message schedule's small sigmas and one round on s[0..7] = a..h, kw being the
// round constant plus the message word.
template <typename word> TOLLARD_HD word sha512_sigma0(word x)
{
    return sha512_rotr(x, 1) ^ sha512_rotr(x, 8) ^ (x >> 7);
}

template <typename word> TOLLARD_HD word sha512_sigma1(word x)
{
    return sha512_rotr(x, 19) ^ sha512_rotr(x, 61) ^ (x >> 6);
}

template <typename word>
TOLLARD_HD void sha512_round(word s[8], word kw)
{
    const word e = s[4], a = s[0];
    const word t1 = s[7] + (sha512_rotr(e, 14) ^ sha512_rotr(e, 18) ^ sha512_rotr(e, 41)) + ((e & s[5]) ^ (~e & s[6])) + kw;
    const word t2 = (sha512_rotr(a, 28) ^ sha512_rotr(a, 34) ^ sha512_rotr(a, 39)) + ((a & s[1]) ^ (a & s[2]) ^ (s[1] & s[2]));
    s[7] = s[6]; s[6] = s[5]; s[5] = e; s[4] = s[3] + t1;
    s[3] = s[2]; s[2] = s[1]; s[1] = a; s[0] = t1 + t2;
}

// The same parts with most of the rotations' and shifts' 32-bit pieces on a GPU's multiply-add
// (IMAD) pipe. SHA-512 on a GPU is bound by the integer (ALU) pipe, nine tenths of whose
// instructions are its funnel shifts, logic and adds, while the IMAD pipe is nearly idle. A
// piece of a rotation or a shift right by n (0 < n < 32 after a swap of the halves for n >= 32)
// is (a << (32 - n)) | (b >> n): with m = 2^(32 - n), b >> n is the high word of b * m and
// a << (32 - n) the low word of a * m, and the two have no bit in common, so the OR is the add
// of a multiply-add, mad.lo(a, m, mul.hi(b, m)): three IMAD slots (the high multiply counts
// twice) for one funnel shift. The steps move pieces until the two pipes are about even. The
// multipliers are built from one, which must be 1: a GPU kernel reads it from its input, since
// ptxas turns multiplies by known powers of two back into shifts. Elsewhere the same
// arithmetic in C++, so that a host test checks the pieces, the multipliers and the swaps.
TOLLARD_HD uint32_t sha512_piece(uint32_t a, uint32_t b, uint32_t m)
{
#if TOLLARD_GPU_CODE
    uint32_t r;
    asm("{\n\t.reg .u32 t;\n\tmul.hi.u32 t, %2, %3;\n\tmad.lo.u32 %0, %1, %3, t;\n\t}"
        : "=r"(r)
        : "r"(a), "r"(b), "r"(m));
    return r;
#else
    return a * m + uint32_t(uint64_t(b) * m >> 32);
#endif
}

// b >> n for m = 2^(32 - n): the high word of b * m.
TOLLARD_HD uint32_t sha512_shifted_piece(uint32_t b, uint32_t m)
{
#if TOLLARD_GPU_CODE
    uint32_t r;
    asm("mul.hi.u32 %0, %1, %2;" : "=r"(r) : "r"(b), "r"(m));
    return r;
#else
    return uint32_t(uint64_t(b) * m >> 32);
#endif
}

// The low word of (b, a) >> r (0 < r < 32): one funnel shift.
TOLLARD_HD uint32_t sha512_funnel(uint32_t b, uint32_t a, int r)
{
#if TOLLARD_GPU_CODE
    return __funnelshift_r(b, a, r);
#else
    return uint32_t((uint64_t(a) << 32 | b) >> r);
#endif
}

// x rotated right by n, the low and high result pieces multiplied where the flags say so.
template <int n, bool low_multiplied, bool high_multiplied>
TOLLARD_HD uint64_t sha512_rotr_pieces(uint64_t x, uint32_t m)
{
    constexpr int r = n % 32;
    const uint32_t lo = uint32_t(x), hi = uint32_t(x >> 32);
    const uint32_t a = n < 32 ? hi : lo, b = n < 32 ? lo : hi;  // after the swap: a high, b low
    const uint32_t low = low_multiplied ? sha512_piece(a, b, m) : sha512_funnel(b, a, r);
    const uint32_t high = high_multiplied ? sha512_piece(b, a, m) : sha512_funnel(a, b, r);
    return uint64_t(high) << 32 | low;
}

// x shifted right by n (0 < n < 32), the high piece multiplied.
template <int n> TOLLARD_HD uint64_t sha512_shr_pieces(uint64_t x, uint32_t m)
{
    const uint32_t lo = uint32_t(x), hi = uint32_t(x >> 32);
    return uint64_t(sha512_shifted_piece(hi, m)) << 32 | sha512_funnel(lo, hi, n);
}

// Which pieces go to the IMAD pipe, chosen by the static throughput report (sm_86 and sm_89,
// the SHA-512 digest kernel: 77.9 SM-cycles per nonce with none, ALU-bound; 59.0 with these,
// 3,774 ALU and 3,768 IMAD instructions a nonce): Sigma1's rotations by 14 and 18 whole and
// the low piece of 41, Sigma0's low piece of 28, sigma0's rotation by 1 and sigma1's by 19
// whole (in block 1's schedule words 16..31 its low piece alone), and the high pieces of both
// sigmas' shifts. Each further piece would cost the IMAD pipe three slots for one of the ALU's.
struct sha512_multiply_steps {
    uint32_t e14, e18, e41, a28, a34, a39, s1, s8, s7, s19, s61, s6;  // 2^(32 - n mod 32)

    TOLLARD_HD explicit sha512_multiply_steps(uint32_t one)
        : e14(one << 18), e18(one << 14), e41(one << 23), a28(one << 4), a34(one << 30), a39(one << 25),
          s1(one << 31), s8(one << 24), s7(one << 25), s19(one << 13), s61(one << 3), s6(one << 26)
    {
    }

    TOLLARD_HD uint64_t sigma0(uint64_t x) const
    {
        return sha512_rotr_pieces<1, true, true>(x, s1) ^ sha512_rotr_pieces<8, false, false>(x, s8) ^
               sha512_shr_pieces<7>(x, s7);
    }

    TOLLARD_HD uint64_t sigma1(uint64_t x) const { return sigma1_pieces<true>(x); }

    // sigma1 with the rotation by 19's high piece a funnel shift: block 1's schedule words
    // 16..31 take it, so that the two pipes come out even.
    TOLLARD_HD uint64_t sigma1_early(uint64_t x) const { return sigma1_pieces<false>(x); }

    template <bool high19> TOLLARD_HD uint64_t sigma1_pieces(uint64_t x) const
    {
        return sha512_rotr_pieces<19, true, high19>(x, s19) ^ sha512_rotr_pieces<61, false, false>(x, s61) ^
               sha512_shr_pieces<6>(x, s6);
    }

    TOLLARD_HD void round(uint64_t s[8], uint64_t kw) const
    {
        const uint64_t e = s[4], a = s[0];
        const uint64_t sum1 = sha512_rotr_pieces<14, true, true>(e, e14) ^ sha512_rotr_pieces<18, true, true>(e, e18) ^
                              sha512_rotr_pieces<41, true, false>(e, e41);
        const uint64_t sum0 = sha512_rotr_pieces<28, true, false>(a, a28) ^
                              sha512_rotr_pieces<34, false, false>(a, a34) ^
                              sha512_rotr_pieces<39, false, false>(a, a39);
        const uint64_t t1 = s[7] + sum1 + ((e & s[5]) ^ (~e & s[6])) + kw;
        const uint64_t t2 = sum0 + ((a & s[1]) ^ (a & s[2]) ^ (s[1] & s[2]));
        s[7] = s[6]; s[6] = s[5]; s[5] = e; s[4] = s[3] + t1;
        s[3] = s[2]; s[2] = s[1]; s[1] = a; s[0] = t1 + t2;
    }
};

// Host tables: the 80 round constants (first 64 bits of the fractional parts of the cube
// roots of the first 80 primes) and the initial hash value (the same of the square roots of
// the first 8 primes). A test derives both from those definitions with exact integer roots.
extern const uint64_t sha512_round_constants[80];
extern const uint64_t sha512_initial_state[8];

// The standard SHA-512 digest of length bytes, written to out in standard byte order.
// There is no host compress: M7's first 128-byte block already holds the nonce, so the
// kernels hash both blocks themselves.
void sha512_digest(const uint8_t* data, size_t length, uint8_t out[64]);
