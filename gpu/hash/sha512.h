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
#include <utility>

#include "gpu/device/qualifiers.h"

TOLLARD_HD uint64_t sha512_rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

TOLLARD_HD uint64_t sha512_load_be64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
    return v;
}

TOLLARD_HD void sha512_store_be64(uint8_t* p, uint64_t v)
{
    for (int i = 7; i >= 0; i--, v >>= 8) p[i] = uint8_t(v);
}

namespace sha512_detail {

// Round i on the working variables v[0..7]. Instead of moving the eight variables each round,
// the roles turn: at round i variable a is v[(8 - i % 8) % 8] and b..h follow it cyclically.
// From round 16 on, the message word is first extended in place in the 16-word window w.
template <int i, typename word>
TOLLARD_HD void round(word v[8], word w[16], const uint64_t* k)
{
    constexpr int a = (8 - i % 8) % 8, b = (a + 1) % 8, c = (a + 2) % 8, d = (a + 3) % 8;
    constexpr int e = (a + 4) % 8, f = (a + 5) % 8, g = (a + 6) % 8, h = (a + 7) % 8;
    if constexpr (i >= 16) {
        const word w15 = w[(i - 15) & 15], w2 = w[(i - 2) & 15];
        const word s0 = sha512_rotr(w15, 1) ^ sha512_rotr(w15, 8) ^ (w15 >> 7);
        const word s1 = sha512_rotr(w2, 19) ^ sha512_rotr(w2, 61) ^ (w2 >> 6);
        w[i & 15] = w[i & 15] + s0 + w[(i - 7) & 15] + s1;
    }
    const word t1 = v[h] + (sha512_rotr(v[e], 14) ^ sha512_rotr(v[e], 18) ^ sha512_rotr(v[e], 41)) +
                    ((v[e] & v[f]) ^ (~v[e] & v[g])) + k[i] + w[i & 15];
    const word t2 = (sha512_rotr(v[a], 28) ^ sha512_rotr(v[a], 34) ^ sha512_rotr(v[a], 39)) +
                    ((v[a] & v[b]) ^ (v[a] & v[c]) ^ (v[b] & v[c]));
    v[d] += t1;
    v[h] = t1 + t2;
}

// All 80 rounds, unrolled at compile time so that every index is a constant (registers on the
// GPU, no index arithmetic on the host).
template <typename word, int... i>
TOLLARD_HD void rounds(word v[8], word w[16], const uint64_t* k, std::integer_sequence<int, i...>)
{
    (round<i>(v, w, k), ...);
}

}  // namespace sha512_detail

// One compression: adds the 80 rounds over the message words m[0..15] into state[0..7].
// k points at the 80 round constants (the host table below, or the device's K_512).
// The schedule is kept as a rolling window of 16 words. word is uint64_t today; the template
// lets a SIMD lane type stand in for it later.
template <typename word>
TOLLARD_HD void sha512_transform(word state[8], const word m[16], const uint64_t* k)
{
    word w[16];
    for (int i = 0; i < 16; i++) w[i] = m[i];
    word v[8];
    for (int i = 0; i < 8; i++) v[i] = state[i];
    sha512_detail::rounds(v, w, k, std::make_integer_sequence<int, 80>{});
    // 80 rounds are a whole number of role turns, so v[0..7] hold a..h again.
    for (int i = 0; i < 8; i++) state[i] += v[i];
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
