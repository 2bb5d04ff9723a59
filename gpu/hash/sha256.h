// SHA-256 (FIPS 180-4): the compression function shared by the host, the CPU device and the
// GPU kernels, and the host-side whole-message digest.
//
// Conventions: the state is H0..H7 as host integers (never byte-swapped); a message block is
// 16 words, each read big-endian from 4 bytes (block byte 0 is the top byte of word 0).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/device/qualifiers.h"

TOLLARD_HD uint32_t sha256_rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// One compression: adds the 64 rounds over the message words m[0..15] into state[0..7].
// k points at the 64 round constants (the host table below, or the device's K_256).
// word is uint32_t today; the template lets a SIMD lane type stand in for it later.
template <typename word>
TOLLARD_HD void sha256_transform(word state[8], const word m[16], const uint32_t* k)
{
    word w[16];
    for (int i = 0; i < 16; i++) w[i] = m[i];
    word a = state[0], b = state[1], c = state[2], d = state[3];
    word e = state[4], f = state[5], g = state[6], h = state[7];
    TOLLARD_UNROLL_ROUNDS
    for (int i = 0; i < 64; i++) {
        if (i >= 16) {
            const word w15 = w[(i - 15) & 15], w2 = w[(i - 2) & 15];
            const word s0 = sha256_rotr(w15, 7) ^ sha256_rotr(w15, 18) ^ (w15 >> 3);
            const word s1 = sha256_rotr(w2, 17) ^ sha256_rotr(w2, 19) ^ (w2 >> 10);
            w[i & 15] = w[i & 15] + s0 + w[(i - 7) & 15] + s1;
        }
        const word t1 = h + (sha256_rotr(e, 6) ^ sha256_rotr(e, 11) ^ sha256_rotr(e, 25)) +
                        ((e & f) ^ (~e & g)) + k[i] + w[i & 15];
        const word t2 = (sha256_rotr(a, 2) ^ sha256_rotr(a, 13) ^ sha256_rotr(a, 22)) +
                        ((a & b) ^ (a & c) ^ (b & c));
        h = g; g = f; f = e; e = d + t1;
        d = c; c = b; b = a; a = t1 + t2;
    }
    state[0] += a; state[1] += b; state[2] += c; state[3] += d;
    state[4] += e; state[5] += f; state[6] += g; state[7] += h;
}

// Host tables: the 64 round constants (first 32 bits of the fractional parts of the cube
// roots of the first 64 primes) and the initial hash value (the same of the square roots of
// the first 8 primes). A test derives both from those definitions.
extern const uint32_t sha256_round_constants[64];
extern const uint32_t sha256_initial_state[8];

// One SHA-256 compression of a 64-byte block into state (host).
void sha256_compress(const uint8_t block[64], uint32_t state[8]);

// The standard SHA-256 digest of length bytes, written to out in standard byte order.
void sha256_digest(const uint8_t* data, size_t length, uint8_t out[32]);
