// HAVAL (version 1) with five passes and a 256-bit output: the compression function shared by
// the host, the CPU device and the GPU kernels, and the host-side whole-message digest.
//
// Conventions: the state is H0..H7 as host integers; a block is 128 bytes, 32 words each read
// little-endian from 4 bytes. The digest is H0..H7, each written little-endian (a 256-bit
// output needs no folding).
//
// The pass constants and word orders are compile-time values: every step is instantiated with
// its own constant and message index, so the GPU sees them as immediate operands and keeps the
// whole compression in registers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "gpu/device/gates.h"
#include "gpu/device/qualifiers.h"

// The two tables below are HAVAL's: the word orders of passes 2 to 5, and the pass constants,
// which are the 32-bit words 8..135 of the fractional part of pi (words 0..7 being the initial
// value). test_haval256.cpp checks both. Called with constant arguments they fold away.

// Message word used by step (0..31) of pass (1..5).
TOLLARD_HD constexpr int haval_word_index(int pass, int step)
{
    constexpr int order[4][32] = {
        {5, 14, 26, 18, 11, 28, 7, 16, 0, 23, 20, 22, 1, 10, 4, 8,
         30, 3, 21, 9, 17, 24, 29, 6, 19, 12, 15, 13, 2, 25, 31, 27},
        {19, 9, 4, 20, 28, 17, 8, 22, 29, 14, 25, 12, 24, 30, 16, 26,
         31, 15, 7, 3, 1, 0, 18, 27, 13, 6, 21, 10, 23, 11, 5, 2},
        {24, 4, 0, 14, 2, 7, 28, 23, 26, 6, 30, 20, 18, 25, 19, 3,
         22, 11, 31, 21, 8, 27, 12, 9, 1, 29, 5, 15, 17, 10, 16, 13},
        {27, 3, 21, 26, 17, 11, 20, 29, 19, 0, 12, 7, 13, 8, 31, 10,
         5, 9, 14, 30, 18, 6, 28, 24, 2, 23, 16, 22, 4, 1, 25, 15},
    };
    return pass == 1 ? step : order[pass - 2][step];
}

// Constant added in step (0..31) of pass (1..5); pass 1 adds none.
TOLLARD_HD constexpr uint32_t haval_pass_constant(int pass, int step)
{
    constexpr uint32_t constants[4][32] = {
        {0x452821E6, 0x38D01377, 0xBE5466CF, 0x34E90C6C, 0xC0AC29B7, 0xC97C50DD, 0x3F84D5B5, 0xB5470917,
         0x9216D5D9, 0x8979FB1B, 0xD1310BA6, 0x98DFB5AC, 0x2FFD72DB, 0xD01ADFB7, 0xB8E1AFED, 0x6A267E96,
         0xBA7C9045, 0xF12C7F99, 0x24A19947, 0xB3916CF7, 0x0801F2E2, 0x858EFC16, 0x636920D8, 0x71574E69,
         0xA458FEA3, 0xF4933D7E, 0x0D95748F, 0x728EB658, 0x718BCD58, 0x82154AEE, 0x7B54A41D, 0xC25A59B5},
        {0x9C30D539, 0x2AF26013, 0xC5D1B023, 0x286085F0, 0xCA417918, 0xB8DB38EF, 0x8E79DCB0, 0x603A180E,
         0x6C9E0E8B, 0xB01E8A3E, 0xD71577C1, 0xBD314B27, 0x78AF2FDA, 0x55605C60, 0xE65525F3, 0xAA55AB94,
         0x57489862, 0x63E81440, 0x55CA396A, 0x2AAB10B6, 0xB4CC5C34, 0x1141E8CE, 0xA15486AF, 0x7C72E993,
         0xB3EE1411, 0x636FBC2A, 0x2BA9C55D, 0x741831F6, 0xCE5C3E16, 0x9B87931E, 0xAFD6BA33, 0x6C24CF5C},
        {0x7A325381, 0x28958677, 0x3B8F4898, 0x6B4BB9AF, 0xC4BFE81B, 0x66282193, 0x61D809CC, 0xFB21A991,
         0x487CAC60, 0x5DEC8032, 0xEF845D5D, 0xE98575B1, 0xDC262302, 0xEB651B88, 0x23893E81, 0xD396ACC5,
         0x0F6D6FF3, 0x83F44239, 0x2E0B4482, 0xA4842004, 0x69C8F04A, 0x9E1F9B5E, 0x21C66842, 0xF6E96C9A,
         0x670C9C61, 0xABD388F0, 0x6A51A0D2, 0xD8542F68, 0x960FA728, 0xAB5133A3, 0x6EEF0B6C, 0x137A3BE4},
        {0xBA3BF050, 0x7EFB2A98, 0xA1F1651D, 0x39AF0176, 0x66CA593E, 0x82430E88, 0x8CEE8619, 0x456F9FB4,
         0x7D84A5C3, 0x3B8B5EBE, 0xE06F75D8, 0x85C12073, 0x401A449F, 0x56C16AA6, 0x4ED3AA62, 0x363F7706,
         0x1BFEDF72, 0x429B023D, 0x37D0D724, 0xD00A1248, 0xDB0FEAD3, 0x49F1C09B, 0x075372C9, 0x80991B7B,
         0x25D479D8, 0xF6E8DEF7, 0xE3FE501A, 0xB6794C3B, 0x976CE0BD, 0x04C006BA, 0xC1A94FB6, 0x409F60C4},
    };
    return pass == 1 ? 0 : constants[pass - 2][step];
}

// x rotated right by n (0 < n < 32) bits.
template <typename word> TOLLARD_HD word haval_rotr(word x, int n) { return (x >> n) | (x << (32 - n)); }

// The five Boolean functions as chains of three-input gates, the fewest found by hand: 3, 6, 4,
// 7 and 5 gates (ptxas fused the expressions below into 4 to 5, 7, 5, 8 and 6 LOP3s).
// haval_gate<F> is F(a, b, c): on a GPU one LOP3 (gate3), elsewhere F itself. The GPU's 32-bit
// words take these forms; the host keeps the expressions.
template <typename F, typename word> TOLLARD_HD word haval_gate(word a, word b, word c)
{
    if constexpr (sizeof(word) == 4) return word(gate3<F>(a, b, c));  // gpu/device/gates.h
    else return F{}(a, b, c);
}

template <typename word>
TOLLARD_HD word haval_f1_gates(word x6, word x5, word x4, word x3, word x2, word x1, word x0)
{
    const word a = haval_gate<TOLLARD_GATE((A & (B ^ C)) ^ B)>(x1, x0, x4);
    const word b = haval_gate<TOLLARD_GATE(A ^ (B & C))>(a, x2, x5);
    return haval_gate<TOLLARD_GATE(A ^ (B & C))>(b, x3, x6);
}

template <typename word>
TOLLARD_HD word haval_f2_gates(word x6, word x5, word x4, word x3, word x2, word x1, word x0)
{
    const word p = haval_gate<TOLLARD_GATE((A & ~B) ^ C)>(x1, x3, x6);
    const word q = haval_gate<TOLLARD_GATE(A ^ (B & C))>(p, x4, x5);
    const word r = haval_gate<TOLLARD_GATE((A & (B ^ C)) ^ C)>(x2, q, x0);
    const word s = haval_gate<TOLLARD_GATE(A & (B ^ C))>(x4, x1, x5);
    const word u = haval_gate<TOLLARD_GATE(A ^ (B & C))>(r, x3, x5);
    return u ^ s;
}

template <typename word>
TOLLARD_HD word haval_f3_gates(word x6, word x5, word x4, word x3, word x2, word x1, word x0)
{
    const word a = haval_gate<TOLLARD_GATE((A & B) ^ C)>(x1, x2, x6);
    const word b = haval_gate<TOLLARD_GATE((A & (B ^ C)) ^ C)>(x3, a, x0);
    const word c = haval_gate<TOLLARD_GATE(A ^ (B & C))>(b, x1, x4);
    return haval_gate<TOLLARD_GATE(A ^ (B & C))>(c, x2, x5);
}

template <typename word>
TOLLARD_HD word haval_f4_gates(word x6, word x5, word x4, word x3, word x2, word x1, word x0)
{
    const word a1 = haval_gate<TOLLARD_GATE((A & ~B) ^ C)>(x5, x2, x1);
    const word a2 = haval_gate<TOLLARD_GATE(A ^ (B & ~C) ^ C)>(a1, x3, x6);
    const word a3 = haval_gate<TOLLARD_GATE((A & (B ^ C)) ^ C)>(x4, a2, x0);
    const word b1 = haval_gate<TOLLARD_GATE((A & B) ^ C)>(x1, x2, x5);
    const word b2 = haval_gate<TOLLARD_GATE(A & (B ^ C))>(x3, b1, x6);
    const word c = haval_gate<TOLLARD_GATE(A ^ (B & C))>(a3, x2, x6);
    return c ^ b2;
}

template <typename word>
TOLLARD_HD word haval_f5_gates(word x6, word x5, word x4, word x3, word x2, word x1, word x0)
{
    const word u = haval_gate<TOLLARD_GATE(A & B & C)>(x1, x2, x3);
    const word v = haval_gate<TOLLARD_GATE(C & ~(A ^ B))>(u, x5, x0);
    const word w = haval_gate<TOLLARD_GATE(A ^ (B & C))>(v, x1, x4);
    const word y = haval_gate<TOLLARD_GATE(A ^ (B & C))>(w, x2, x5);
    return haval_gate<TOLLARD_GATE(A ^ (B & C))>(y, x3, x6);
}

// The GPU's 32-bit words take the gate forms.
#if defined(__CUDA_ARCH__)
#define TOLLARD_HAVAL_GATES(f)                                                                \
    if constexpr (sizeof(word) == 4) return f##_gates(x6, x5, x4, x3, x2, x1, x0)
#else
#define TOLLARD_HAVAL_GATES(f) ((void)0)
#endif

// The five Boolean functions of seven words, in forms with few operations.
template <typename word>
TOLLARD_HD word haval_f1(word x6, word x5, word x4, word x3, word x2, word x1, word x0)
{
    TOLLARD_HAVAL_GATES(haval_f1);
    return (x1 & (x0 ^ x4)) ^ (x2 & x5) ^ (x3 & x6) ^ x0;
}

template <typename word>
TOLLARD_HD word haval_f2(word x6, word x5, word x4, word x3, word x2, word x1, word x0)
{
    TOLLARD_HAVAL_GATES(haval_f2);
    return (x2 & ((x1 & ~x3) ^ (x4 & x5) ^ x6 ^ x0)) ^ (x4 & (x1 ^ x5)) ^ (x3 & x5) ^ x0;
}

template <typename word>
TOLLARD_HD word haval_f3(word x6, word x5, word x4, word x3, word x2, word x1, word x0)
{
    TOLLARD_HAVAL_GATES(haval_f3);
    return (x3 & ((x1 & x2) ^ x6 ^ x0)) ^ (x1 & x4) ^ (x2 & x5) ^ x0;
}

template <typename word>
TOLLARD_HD word haval_f4(word x6, word x5, word x4, word x3, word x2, word x1, word x0)
{
    TOLLARD_HAVAL_GATES(haval_f4);
    return (x4 & ((x5 & ~x2) ^ (x3 & ~x6) ^ x1 ^ x6 ^ x0)) ^ (x3 & ((x1 & x2) ^ x5 ^ x6)) ^ (x2 & x6) ^ x0;
}

template <typename word>
TOLLARD_HD word haval_f5(word x6, word x5, word x4, word x3, word x2, word x1, word x0)
{
    TOLLARD_HAVAL_GATES(haval_f5);
    return (x0 & ~((x1 & x2 & x3) ^ x5)) ^ (x1 & x4) ^ (x2 & x5) ^ (x3 & x6);
}

#undef TOLLARD_HAVAL_GATES

// The Boolean function of a pass with the input permutation of five-pass HAVAL applied.
template <int pass, typename word>
TOLLARD_HD word haval_phi(word x6, word x5, word x4, word x3, word x2, word x1, word x0)
{
    if constexpr (pass == 1) return haval_f1(x3, x4, x1, x0, x5, x2, x6);
    else if constexpr (pass == 2) return haval_f2(x6, x2, x1, x0, x3, x4, x5);
    else if constexpr (pass == 3) return haval_f3(x2, x6, x0, x4, x3, x1, x5);
    else if constexpr (pass == 4) return haval_f4(x1, x5, x3, x2, x0, x4, x6);
    else return haval_f5(x2, x5, x0, x6, x4, x3, x1);
}

// One step: the word that step s rewrites is t[7 - s], and the function reads the seven
// words after it, so the register roles turn by one each step.
// x rotated right by n plus addend on a GPU's multiplier pipe: the two words of x * 2^(32 - n)
// (IMAD.WIDE) added to it by multiply-adds by one (IMADs; their bits are disjoint). powers is
// powers_of_two (gpu/device/gates.h), on a GPU in constant memory: ptxas turns a multiply by a
// 1 or a power of two it knows back into an add or a shift on the integer pipe.
template <int n> TOLLARD_HD uint32_t haval_rotr_add_on_multiplier(uint32_t x, uint32_t addend, const uint32_t* powers)
{
    const uint64_t product = wide_product(x, powers[32 - n]);
    return multiply_add(uint32_t(product >> 32), powers[0], multiply_add(uint32_t(product), powers[0], addend));
}

// One step's sum on a GPU, balanced over its two integer pipes: ptxas adds both rotations
// with LEA.HI and the word and the constant with an IADD3, all on the integer pipe, and
// leaves the multiplier pipe idle. Here the word plus the constant is a multiply-add by one,
// f's rotation and (in pass 5) x7's on the multiplier pipe; the others stay a funnel shift or
// LEA.HI. By the static report 36.9 SM-cycles a nonce -> 33.0 with the word and constant
// alone, 28.4 with f's rotation in every step, 27.4 with x7's in pass 5 too (27.9 in half of
// pass 5, 30.7 in passes 4 and 5, bound by the multiplier pipe).
template <int pass>
TOLLARD_HD uint32_t haval_balanced_sum(uint32_t f, uint32_t x7, uint32_t word, uint32_t constant, const uint32_t* powers)
{
    const uint32_t mk = constant == 0 ? word : multiply_add(word, powers[0], constant);
    uint32_t x7_part;
    if constexpr (pass == 5)
        x7_part = haval_rotr_add_on_multiplier<11>(x7, mk, powers);
    else
        x7_part = haval_rotr(x7, 11) + mk;
    return haval_rotr_add_on_multiplier<7>(f, x7_part, powers);
}

// balanced: the step's sum as haval_balanced_sum (the GPU's digest kernel; word is uint32_t).
template <int pass, int step, bool balanced = false, typename word>
TOLLARD_HD void haval_step(word t[8], const word m[32], [[maybe_unused]] const uint32_t* powers = nullptr)
{
    constexpr int message = haval_word_index(pass, step);
    constexpr uint32_t constant = haval_pass_constant(pass, step);
    word& x7 = t[(7 - step) & 7];
    const word f = haval_phi<pass>(t[(6 - step) & 7], t[(5 - step) & 7], t[(4 - step) & 7], t[(3 - step) & 7],
                                   t[(2 - step) & 7], t[(1 - step) & 7], t[(0 - step) & 7]);
    if constexpr (balanced) x7 = haval_balanced_sum<pass>(f, x7, m[message], constant, powers);
    else if constexpr (constant == 0) x7 = haval_rotr(f, 7) + haval_rotr(x7, 11) + m[message];
    else x7 = haval_rotr(f, 7) + haval_rotr(x7, 11) + m[message] + constant;
}

// The 32 steps of one pass, in order.
template <int pass, bool balanced = false, typename word, int... step>
TOLLARD_HD void haval_pass(word t[8], const word m[32], std::integer_sequence<int, step...>,
                           const uint32_t* powers = nullptr)
{
    (haval_step<pass, step, balanced>(t, m, powers), ...);
}

// One compression: adds the five passes over the message words m[0..31] into state[0..7].
// word is uint32_t today; the template lets a SIMD lane type stand in for it later.
// balanced and powers: as haval_step's.
template <bool balanced = false, typename word>
TOLLARD_HD void haval256_5_transform(word state[8], const word m[32], const uint32_t* powers = nullptr)
{
    word t[8];
    for (int i = 0; i < 8; i++) t[i] = state[i];
    constexpr auto steps = std::make_integer_sequence<int, 32>{};
    haval_pass<1, balanced>(t, m, steps, powers);
    haval_pass<2, balanced>(t, m, steps, powers);
    haval_pass<3, balanced>(t, m, steps, powers);
    haval_pass<4, balanced>(t, m, steps, powers);
    haval_pass<5, balanced>(t, m, steps, powers);
    for (int i = 0; i < 8; i++) state[i] += t[i];
}

// Steps from..31 of a pass, for a compression that starts part way into pass 1.
template <int from, int... step>
TOLLARD_HD constexpr auto haval_steps_from(std::integer_sequence<int, step...>)
{
    return std::integer_sequence<int, (from + step)...>{};
}

// The first `steps` steps of pass 1 on the working words t (which start as the chaining
// value): what a caller computes once when those steps read only words it knows in advance.
template <int steps, typename word>
TOLLARD_HD void haval256_5_first_steps(word t[8], const word m[32])
{
    haval_pass<1>(t, m, std::make_integer_sequence<int, steps>{});
}

// The compression resumed after the first `done` steps of pass 1: t holds the working words
// after them (haval256_5_first_steps), state the chaining value on entry, m the message (of
// which words 0..done-1 are not read).
template <int done, bool balanced = false, typename word>
TOLLARD_HD void haval256_5_transform_from(word state[8], const word t_in[8], const word m[32],
                                          const uint32_t* powers = nullptr)
{
    word t[8];
    for (int i = 0; i < 8; i++) t[i] = t_in[i];
    constexpr auto steps = std::make_integer_sequence<int, 32>{};
    haval_pass<1, balanced>(t, m, haval_steps_from<done>(std::make_integer_sequence<int, 32 - done>{}), powers);
    haval_pass<2, balanced>(t, m, steps, powers);
    haval_pass<3, balanced>(t, m, steps, powers);
    haval_pass<4, balanced>(t, m, steps, powers);
    haval_pass<5, balanced>(t, m, steps, powers);
    for (int i = 0; i < 8; i++) state[i] += t[i];
}

#if TOLLARD_X86_PATHS
// A pass as a loop of four times eight steps, for AVX2's lanes: the roles of the eight words
// come back every eight steps, and each step's message word and constant come from the tables
// below by the step's number (a load each, beside the vector work). Unrolled, a kernel's two
// compressions on two words of lanes were 71 KB of code, more than the instruction cache.
struct haval_step_tables {
    int word[5][32];
    uint32_t constant[5][32];
};

constexpr haval_step_tables make_haval_step_tables()
{
    haval_step_tables tables{};
    for (int pass = 1; pass <= 5; pass++)
        for (int step = 0; step < 32; step++) {
            tables.word[pass - 1][step] = haval_word_index(pass, step);
            tables.constant[pass - 1][step] = haval_pass_constant(pass, step);
        }
    return tables;
}

inline constexpr haval_step_tables haval_steps = make_haval_step_tables();

// Step 8 q + j of pass (j a constant, q not).
template <int pass, int j, typename word>
[[gnu::always_inline]] inline void haval_rolled_step(word t[8], const word m[32], int q)
{
    word& x7 = t[(7 - j) & 7];
    const word f = haval_phi<pass>(t[(6 - j) & 7], t[(5 - j) & 7], t[(4 - j) & 7], t[(3 - j) & 7], t[(2 - j) & 7],
                                   t[(1 - j) & 7], t[(0 - j) & 7]);
    const int step = 8 * q + j;
    x7 = haval_rotr(f, 7) + haval_rotr(x7, 11) + m[haval_steps.word[pass - 1][step]];
    if constexpr (pass > 1) x7 += haval_steps.constant[pass - 1][step];
}

template <int pass, typename word, int... j>
[[gnu::always_inline]] inline void haval_rolled_steps(word t[8], const word m[32], int q, std::integer_sequence<int, j...>)
{
    (haval_rolled_step<pass, j>(t, m, q), ...);
}

template <int pass, typename word> [[gnu::always_inline]] inline void haval_rolled_pass(word t[8], const word m[32])
{
#pragma GCC unroll 1
    for (int q = 0; q < 4; q++) haval_rolled_steps<pass>(t, m, q, std::make_integer_sequence<int, 8>{});
}

// Passes from..5 of a compression, rolled as above, on the working words t.
template <int from, typename word> [[gnu::always_inline]] inline void haval_rolled_passes(word t[8], const word m[32])
{
    if constexpr (from <= 1) haval_rolled_pass<1>(t, m);
    if constexpr (from <= 2) haval_rolled_pass<2>(t, m);
    haval_rolled_pass<3>(t, m);
    haval_rolled_pass<4>(t, m);
    haval_rolled_pass<5>(t, m);
}
#endif

// Host table: the initial value, the first eight 32-bit words of the fractional part of pi.
extern const uint32_t haval_initial_state[8];

// The HAVAL-256/5 digest of length bytes (pad byte 0x01, zeros, the trailer bytes 0x29 and 0x40
// for version 1, five passes and 256 bits, then the 64-bit little-endian bit length; 128-byte
// blocks), written to out in standard byte order.
void haval256_5_digest(const uint8_t* data, size_t length, uint8_t out[32]);
