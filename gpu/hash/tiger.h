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

#if TOLLARD_X86_PATHS
// A CPU word that runs its rounds itself: word::round(a, b, c, x, multiplier, t1) and
// word::pass(a, b, c, x, multiplier, t1), t1..t4 being the host's tiger_sboxes, one array of
// 4 x 256 words.
template <typename word>
concept tiger_own_pass = requires(word& w, const word* x, const uint64_t* t) { word::pass(w, w, w, x, 5, t); };
#endif

// One round: c absorbs the message word, its even bytes index t1..t4 into a, its odd bytes
// t4..t1 into b, and b is multiplied by the pass multiplier. Entry x of an S-box is at
// t[x * stride] (stride 1 for plain tables; more where shared memory holds interleaved copies).
// word is a 64-bit word, or on the CPU device the words of several nonces side by side
// (tiger_lanes below).
template <unsigned stride = 1, typename word = uint64_t>
TOLLARD_HD void tiger_round(word& a, word& b, word& c, word x, uint64_t multiplier, const uint64_t* t1,
                            const uint64_t* t2, const uint64_t* t3, const uint64_t* t4)
{
#if TOLLARD_X86_PATHS
    if constexpr (tiger_own_pass<word>) {
        word::round(a, b, c, x, multiplier, t1);
        return;
    }
#endif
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
#if TOLLARD_X86_PATHS
    if constexpr (tiger_own_pass<word>) {
        word::pass(a, b, c, x, multiplier, t1);
        return;
    }
#endif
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
// A pass over three nonces in general registers (tiger_x86_lanes): the nine words of a, b and c
// stay in registers through the eight rounds, x is read from memory (x[i] of nonce q at
// x + 8 * (3i + q)) and t is the host's four S-boxes one after the other. A round's bytes come
// off a copy of c in pairs through its low and high byte registers (movzbl from %al and %ah),
// 16 bits a shift, each index taken by its load's addressing: a lookup is one byte move and
// one load (and XOR), where the C++ form shifts and masks each byte apart. The index register
// must be one of the eight legacy registers ("R": no REX prefix, which %ah cannot take).
#define TOLLARD_TIGER_NONCE_ROUND(a, b, c, offset)                   \
    "xorq " #offset "(%[x]), %[" #c "]\n\t"                          \
    "movq %[" #c "], %[w]\n\t"                                       \
    "movzbl %b[w], %k[i]\n\t"                                        \
    "movq (%[t],%[i],8), %[e]\n\t"                                   \
    "movzbl %h[w], %k[i]\n\t"                                        \
    "movq 6144(%[t],%[i],8), %[o]\n\t"                               \
    "shrq $16, %[w]\n\t"                                             \
    "movzbl %b[w], %k[i]\n\t"                                        \
    "xorq 2048(%[t],%[i],8), %[e]\n\t"                               \
    "movzbl %h[w], %k[i]\n\t"                                        \
    "xorq 4096(%[t],%[i],8), %[o]\n\t"                               \
    "shrq $16, %[w]\n\t"                                             \
    "movzbl %b[w], %k[i]\n\t"                                        \
    "xorq 4096(%[t],%[i],8), %[e]\n\t"                               \
    "movzbl %h[w], %k[i]\n\t"                                        \
    "xorq 2048(%[t],%[i],8), %[o]\n\t"                               \
    "shrq $16, %[w]\n\t"                                             \
    "movzbl %b[w], %k[i]\n\t"                                        \
    "xorq 6144(%[t],%[i],8), %[e]\n\t"                               \
    "movzbl %h[w], %k[i]\n\t"                                        \
    "xorq (%[t],%[i],8), %[o]\n\t"                                   \
    "subq %[e], %[" #a "]\n\t"                                       \
    "addq %[o], %[" #b "]\n\t"                                       \
    "imulq %[m], %[" #b "], %[" #b "]\n\t"
#define TOLLARD_TIGER_ROUND3(a, b, c, word)                                           \
    TOLLARD_TIGER_NONCE_ROUND(a##0, b##0, c##0, 24 * word)                            \
    TOLLARD_TIGER_NONCE_ROUND(a##1, b##1, c##1, 24 * word + 8)                        \
    TOLLARD_TIGER_NONCE_ROUND(a##2, b##2, c##2, 24 * word + 16)
// The same when the three nonces share their message words (x[i] at x + 8i).
#define TOLLARD_TIGER_ROUND3_SHARED(a, b, c, word)                                    \
    TOLLARD_TIGER_NONCE_ROUND(a##0, b##0, c##0, 8 * word)                             \
    TOLLARD_TIGER_NONCE_ROUND(a##1, b##1, c##1, 8 * word)                             \
    TOLLARD_TIGER_NONCE_ROUND(a##2, b##2, c##2, 8 * word)
#define TOLLARD_TIGER_PASS3(round, words)                                             \
    asm(round(a, b, c, 0) round(b, c, a, 1) round(c, a, b, 2) round(a, b, c, 3) round(b, c, a, 4)               \
            round(c, a, b, 5) round(a, b, c, 6) round(b, c, a, 7)                                               \
        : [a0] "+r"(a0), [a1] "+r"(a1), [a2] "+r"(a2), [b0] "+r"(b0), [b1] "+r"(b1), [b2] "+r"(b2),       \
          [c0] "+r"(c0), [c1] "+r"(c1), [c2] "+r"(c2), [w] "=&Q"(w), [i] "=&R"(i), [e] "=&r"(e),             \
          [o] "=&r"(o)                                                                                     \
        : [x] "r"(x), [t] "r"(t), [m] "i"(multiplier), "m"(*reinterpret_cast<const uint64_t(*)[words]>(x)), \
          "m"(*reinterpret_cast<const uint64_t(*)[4 * 256]>(t)))

// One round of one nonce (x its message word).
template <uint64_t multiplier>
[[gnu::always_inline]] inline void tiger_round_x86(uint64_t& a, uint64_t& b, uint64_t& c, const uint64_t& x,
                                                   const uint64_t* t)
{
    uint64_t w, i, e, o;
    asm(TOLLARD_TIGER_NONCE_ROUND(a, b, c, 0)
        : [a] "+r"(a), [b] "+r"(b), [c] "+r"(c), [w] "=&Q"(w), [i] "=&R"(i), [e] "=&r"(e), [o] "=&r"(o)
        : [x] "r"(&x), [t] "r"(t), [m] "i"(multiplier), "m"(x), "m"(*reinterpret_cast<const uint64_t(*)[4 * 256]>(t)));
}

// A pass of three nonces, x their 24 message words, or when shared_words the 8 they share.
template <uint64_t multiplier, bool shared_words = false>
[[gnu::always_inline]] inline void tiger_pass_x86(uint64_t a[3], uint64_t b[3], uint64_t c[3], const uint64_t* x,
                                                  const uint64_t* t)
{
    uint64_t a0 = a[0], a1 = a[1], a2 = a[2], b0 = b[0], b1 = b[1], b2 = b[2], c0 = c[0], c1 = c[1], c2 = c[2];
    uint64_t w, i, e, o;
    if constexpr (shared_words) TOLLARD_TIGER_PASS3(TOLLARD_TIGER_ROUND3_SHARED, 8);
    else TOLLARD_TIGER_PASS3(TOLLARD_TIGER_ROUND3, 24);
    a[0] = a0, a[1] = a1, a[2] = a2, b[0] = b0, b[1] = b1, b[2] = b2, c[0] = c0, c[1] = c1, c[2] = c2;
}
#undef TOLLARD_TIGER_PASS3
#undef TOLLARD_TIGER_ROUND3_SHARED
#undef TOLLARD_TIGER_ROUND3
#undef TOLLARD_TIGER_NONCE_ROUND

// The CPU device's lanes: the words of n consecutive nonces side by side, as n plain 64-bit
// words (a lane_traits word of gpu/device/lanes.h). A round is a chain of dependent lookups,
// each waiting for the last; n independent chains keep the processor's ALUs and loads busy
// while one waits. Plain words, not vectors: the S-box indexes are needed in general registers
// (a zmm gather of eight entries, vpgatherqq, takes about 8 cycles on a Zen 5, where a general
// register load takes a third of one), and AVX2 has no 64-bit multiply. in_assembly (three
// nonces only, tiger_x86_lanes) runs the rounds in the assembly above; nine words of state
// and the S-box, index and byte registers take all fifteen general registers, so three is the
// most a pass can keep in registers.
template <int n, bool in_assembly = false>
struct tiger_lanes {
    uint64_t v[n];
    static TOLLARD_HD void round(tiger_lanes& a, tiger_lanes& b, tiger_lanes& c, const tiger_lanes& x,
                                 uint64_t multiplier, const uint64_t* t)
        requires(in_assembly && n == 3)
    {
        for (int j = 0; j < n; j++) {
            if (multiplier == 5) tiger_round_x86<5>(a.v[j], b.v[j], c.v[j], x.v[j], t);
            else if (multiplier == 7) tiger_round_x86<7>(a.v[j], b.v[j], c.v[j], x.v[j], t);
            else tiger_round_x86<9>(a.v[j], b.v[j], c.v[j], x.v[j], t);
        }
    }
    static TOLLARD_HD void pass(tiger_lanes& a, tiger_lanes& b, tiger_lanes& c, const tiger_lanes x[8],
                                uint64_t multiplier, const uint64_t* t)
        requires(in_assembly && n == 3)
    {
        if (multiplier == 5) tiger_pass_x86<5>(a.v, b.v, c.v, x[0].v, t);
        else if (multiplier == 7) tiger_pass_x86<7>(a.v, b.v, c.v, x[0].v, t);
        else tiger_pass_x86<9>(a.v, b.v, c.v, x[0].v, t);
    }
    // A pass whose message words x[0..7] are every nonce's.
    static TOLLARD_HD void pass(tiger_lanes& a, tiger_lanes& b, tiger_lanes& c, const uint64_t x[8],
                                uint64_t multiplier, const uint64_t* t)
        requires(in_assembly && n == 3)
    {
        if (multiplier == 5) tiger_pass_x86<5, true>(a.v, b.v, c.v, x, t);
        else if (multiplier == 7) tiger_pass_x86<7, true>(a.v, b.v, c.v, x, t);
        else tiger_pass_x86<9, true>(a.v, b.v, c.v, x, t);
    }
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

template <unsigned stride, int k, int n, bool b>
TOLLARD_HD tiger_lanes<n, b> tiger_sbox(const uint64_t* t, const tiger_lanes<n, b>& c)
{
    tiger_lanes<n, b> e;
    for (int j = 0; j < n; j++) e.v[j] = tiger_sbox<stride, k>(t, c.v[j]);
    return e;
}

// The CPU device's form: three nonces a pass, the rounds in assembly. Their fifteen registers
// are all there are once the frame pointer is free (the kernel omits it, whatever the build's
// flags say); the sanitizer builds keep registers of their own around such a kernel (g++
// finds the constraints impossible there), so they take two nonces a pass in C++, the form
// before this one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
using tiger_x86_lanes = tiger_lanes<2>;
#else
using tiger_x86_lanes = tiger_lanes<3, true>;
#endif

// tiger_transform of a block every nonce shares (m[0..7], the batch's words) for a word that
// runs its passes itself: the key schedule is computed once for all the word's nonces, and
// every pass reads the shared words.
template <typename word>
    requires tiger_own_pass<word>
TOLLARD_HD void tiger_transform_shared_block(word state[3], const uint64_t m[8], const uint64_t* t)
{
    uint64_t x[8];
    for (int i = 0; i < 8; i++) x[i] = m[i];
    word a = state[0], b = state[1], c = state[2];
    word::pass(a, b, c, x, 5, t);
    tiger_key_schedule<uint64_t>(x);
    word::pass(c, a, b, x, 7, t);
    tiger_key_schedule<uint64_t>(x);
    word::pass(b, c, a, x, 9, t);
    state[0] ^= a;
    state[1] = b - state[1];
    state[2] += c;
}

template <typename word> struct lane_traits;
template <int n, bool b>
struct lane_traits<tiger_lanes<n, b>> {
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
