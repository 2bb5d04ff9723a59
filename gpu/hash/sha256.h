// SHA-256 (FIPS 180-4): the compression function shared by the host, the CPU device and the
// GPU kernels, and the host-side whole-message digest.
//
// Conventions: the state is H0..H7 as host integers (never byte-swapped); a message block is
// 16 words, each read big-endian from 4 bytes (block byte 0 is the top byte of word 0).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/device/gates.h"
#include "gpu/device/qualifiers.h"

TOLLARD_HD uint32_t sha256_rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The parts of a compression, for callers that start it in the middle or with a precomputed
// schedule: the message schedule's small sigmas and one round on s[0..7] = a..h, kw being the
// round constant plus the message word.
//
// On a GPU the compressions are bound by the integer ALU pipe (rotations, shifts, logic and
// adds), while the multiply-add pipe has room, so work moves there (TOLLARD_SHA256_IMAD_FORMS):
// the small sigmas' shifts x >> n as the high half of x * 2^(32 - n) (IMAD.HI), most of the
// schedule's rotations by 7 (sha256_sigma0_imad), and the adds of the round input, of t1 and
// the new a, and of the schedule word as x * 1 + y (IMAD, two for each three-input add),
// which in the batch's tail leaves the two pipes near balance. The
// multipliers are read from constant memory, so that ptxas cannot see them and turn the
// multiplies back into shifts and adds. Only up to sm_90: on sm_100 and later the tail's code
// spills with them (4 to 8 bytes).
#if TOLLARD_GPU_CODE && __CUDA_ARCH__ < 1000
#define TOLLARD_SHA256_IMAD_FORMS 1
#else
#define TOLLARD_SHA256_IMAD_FORMS 0
#endif
#if defined(__CUDACC__)  // both of nvcc's passes: its host pass registers the device's constants
static __constant__ uint32_t sha256_one = 1;
static __constant__ uint32_t sha256_multipliers[3] = {1u << 29, 1u << 22, 1u << 25};
#endif

template <int n, typename word> TOLLARD_HD word sha256_shr(word x)
{
#if TOLLARD_SHA256_IMAD_FORMS
    static_assert(n == 3 || n == 10);
    return __umulhi(x, sha256_multipliers[n == 3 ? 0 : 1]);
#else
    return x >> n;
#endif
}

#if TOLLARD_SHA256_IMAD_FORMS
// The small sigma 0 with its rotation by 7 on the IMAD pipe too: the high half of x * 2^25
// (x >> 7) plus the low half (x << 25), an IMAD.HI adding an IMAD, three slots of that pipe for
// one of the ALU's; the schedule takes it in 13 of every 16 words, which balances the tail.
TOLLARD_HD uint32_t sha256_sigma0_imad(uint32_t x)
{
    const uint32_t c = sha256_multipliers[2];
    return (__umulhi(x, c) + x * c) ^ sha256_rotr(x, 18) ^ sha256_shr<3>(x);
}
// A word of the schedule on a GPU, w16 + s0 + w7 + s1, two of its adds on the IMAD pipe.
TOLLARD_HD uint32_t sha256_schedule_word(uint32_t w16, uint32_t s0, uint32_t w7, uint32_t s1)
{
    return (s0 * sha256_one + w16) * sha256_one + s1 + w7;
}
#endif

// A round's input, round constant k plus message word w.
template <typename word> TOLLARD_HD word sha256_round_input(uint32_t k, word w)
{
#if TOLLARD_SHA256_IMAD_FORMS
    return k * sha256_one + w;
#else
    return word(k) + w;
#endif
}

template <typename word> TOLLARD_HD word sha256_sigma0(word x)
{
    return sha256_rotr(x, 7) ^ sha256_rotr(x, 18) ^ sha256_shr<3>(x);
}

template <typename word> TOLLARD_HD word sha256_sigma1(word x)
{
    return sha256_rotr(x, 17) ^ sha256_rotr(x, 19) ^ sha256_shr<10>(x);
}

template <typename word>
TOLLARD_HD void sha256_round(word s[8], word kw)
{
    const word e = s[4], a = s[0];
#if TOLLARD_SHA256_IMAD_FORMS
    const word big1 = sha256_rotr(e, 6) ^ sha256_rotr(e, 11) ^ sha256_rotr(e, 25), ch = (e & s[5]) ^ (~e & s[6]);
    const word t1 = (big1 * sha256_one + (s[7] + kw)) * sha256_one + ch;
    const word big0 = sha256_rotr(a, 2) ^ sha256_rotr(a, 13) ^ sha256_rotr(a, 22), maj = (a & s[1]) ^ (a & s[2]) ^ (s[1] & s[2]);
    s[7] = s[6]; s[6] = s[5]; s[5] = e; s[4] = s[3] + t1;
    s[3] = s[2]; s[2] = s[1]; s[1] = a; s[0] = (big0 * sha256_one + t1) * sha256_one + maj;
#else
    const word t1 = s[7] + (sha256_rotr(e, 6) ^ sha256_rotr(e, 11) ^ sha256_rotr(e, 25)) + ((e & s[5]) ^ (~e & s[6])) + kw;
    const word t2 = (sha256_rotr(a, 2) ^ sha256_rotr(a, 13) ^ sha256_rotr(a, 22)) + ((a & s[1]) ^ (a & s[2]) ^ (s[1] & s[2]));
    s[7] = s[6]; s[6] = s[5]; s[5] = e; s[4] = s[3] + t1;
    s[3] = s[2]; s[2] = s[1]; s[1] = a; s[0] = t1 + t2;
#endif
}

// sha256_round in the form that balances a GPU's two integer pipes (the digest kernel's
// rounds there): ptxas puts most of the round's adds on the integer (ALU) pipe beside its
// rotations and gates, and leaves the multiplier (IMAD) pipe nearly idle. Here every add is a
// multiply-add by one (an IMAD), the choice and majority one gate each (LOP3), Sigma0's
// rotations and two of Sigma1's funnel shifts (SHF), and Sigma1's rotation by 6 two words of
// a product by 2^26 (IMAD.WIDE) joined by a multiply-add. powers is powers_of_two
// (gpu/device/gates.h), on a GPU in constant memory: ptxas turns a multiply by a 1 or a power
// of two it knows back into an add or a shift on the integer pipe.
TOLLARD_HD uint32_t sha256_sum(uint32_t a, uint32_t b, const uint32_t* powers) { return multiply_add(a, powers[0], b); }

// The schedule's sigma1 in the same form: its rotation by 17 two words of a product by 2^15.
TOLLARD_HD uint32_t sha256_sigma1_balanced(uint32_t x, const uint32_t* powers)
{
    using xor3 = TOLLARD_GATE(A ^ B ^ C);
    const uint64_t x15 = wide_product(x, powers[15]);  // x rotated right by 17: its two words
    return gate3<xor3>(sha256_sum(uint32_t(x15 >> 32), uint32_t(x15), powers), funnel_left<13>(x, x), x >> 10);
}

TOLLARD_HD void sha256_round_balanced(uint32_t s[8], uint32_t kw, const uint32_t* powers)
{
    using xor3 = TOLLARD_GATE(A ^ B ^ C);
    using choice = TOLLARD_GATE((A & B) ^ (~A & C));
    using majority = TOLLARD_GATE((A & B) ^ (A & C) ^ (B & C));
    const uint32_t e = s[4], a = s[0];
    const uint64_t e26 = wide_product(e, powers[26]);  // e rotated right by 6: its two words
    const uint32_t e_rotr6 = sha256_sum(uint32_t(e26 >> 32), uint32_t(e26), powers);
    const uint32_t big_sigma1 = gate3<xor3>(e_rotr6, funnel_left<21>(e, e), funnel_left<7>(e, e));
    const uint32_t big_sigma0 = gate3<xor3>(funnel_left<30>(a, a), funnel_left<19>(a, a), funnel_left<10>(a, a));
    const uint32_t t1 = sha256_sum(sha256_sum(sha256_sum(s[7], kw, powers), big_sigma1, powers),
                                   gate3<choice>(e, s[5], s[6]), powers);
    const uint32_t t2 = sha256_sum(big_sigma0, gate3<majority>(a, s[1], s[2]), powers);
    s[7] = s[6]; s[6] = s[5]; s[5] = e; s[4] = sha256_sum(s[3], t1, powers);
    s[3] = s[2]; s[2] = s[1]; s[1] = a; s[0] = sha256_sum(t1, t2, powers);
}

// One compression: adds the 64 rounds over the message words m[0..15] into state[0..7].
// k points at the 64 round constants (the host table below, or the device's K_256). The
// schedule is a rolling window of 16 words; the first 16 rounds read the message as it is, so
// the rounds that extend the schedule are a loop of their own (no test inside a round).
// word is uint32_t today; the template lets a SIMD lane type stand in for it later.
template <typename word>
TOLLARD_HD void sha256_transform(word state[8], const word m[16], const uint32_t* k)
{
    word w[16], s[8];
    for (int i = 0; i < 16; i++) w[i] = m[i];
    for (int i = 0; i < 8; i++) s[i] = state[i];
    TOLLARD_UNROLL_ALL
    for (int i = 0; i < 16; i++) sha256_round(s, sha256_round_input(k[i], w[i]));
    TOLLARD_UNROLL_ROUNDS
    for (int i = 16; i < 64; i++) {
#if TOLLARD_SHA256_IMAD_FORMS
        const uint32_t s0 = (i & 15) < 13 ? sha256_sigma0_imad(w[(i - 15) & 15]) : sha256_sigma0(w[(i - 15) & 15]);
        w[i & 15] = sha256_schedule_word(w[i & 15], s0, w[(i - 7) & 15], sha256_sigma1(w[(i - 2) & 15]));
#else
        w[i & 15] += sha256_sigma0(w[(i - 15) & 15]) + w[(i - 7) & 15] + sha256_sigma1(w[(i - 2) & 15]);
#endif
        sha256_round(s, sha256_round_input(k[i], w[i & 15]));
    }
    for (int i = 0; i < 8; i++) state[i] += s[i];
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

// The compression step the SHA-256 per-thread functions (the digest kernel, the final hash)
// take as their template argument: this portable one, or on the CPU device the SHA-NI one
// (gpu/hash/sha256_shani.h). whole_blocks says the step only does whole compressions, so a
// kernel must not take its shortcuts that start a block in the middle of its rounds.
// reads_bytes says it also compresses blocks straight from the message's bytes (from_bytes).
struct sha256_portable_compress {
    static constexpr bool whole_blocks = false;
    static constexpr bool reads_bytes = false;
    TOLLARD_HD void operator()(uint32_t state[8], const uint32_t m[16], const uint32_t* k) const
    {
        sha256_transform(state, m, k);
    }
};
