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

// Host tables: the 80 round constants (first 64 bits of the fractional parts of the cube
// roots of the first 80 primes) and the initial hash value (the same of the square roots of
// the first 8 primes). A test derives both from those definitions with exact integer roots.
extern const uint64_t sha512_round_constants[80];
extern const uint64_t sha512_initial_state[8];

// The standard SHA-512 digest of length bytes, written to out in standard byte order.
// There is no host compress: M7's first 128-byte block already holds the nonce, so the
// kernels hash both blocks themselves.
void sha512_digest(const uint8_t* data, size_t length, uint8_t out[64]);
