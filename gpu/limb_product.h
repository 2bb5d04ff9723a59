// The multiply-accumulate step of the product kernels, on 64-bit words and on 128-bit limbs:
// y * x + o + c, split into the low half (the result word or limb) and the high half (the
// next carry). The sum never overflows: (2^k - 1)^2 + 2 (2^k - 1) = 2^2k - 1.
//
// On a GPU the products are built from 32-bit multiply-adds with carry in and carry out
// (mad.lo.cc, madc.hi, ...), the form the multiplier has; on the host and the CPU device from
// 64-bit multiplies with a 128-bit result, the form a CPU has. Both give the same bits.
//
// The GPU instruction sequences are kept as strings here so that a host test can run the very
// text the GPU gets, instruction by instruction, against the 128-bit arithmetic.
#pragma once

#include <cstdint>

#include "gpu/device/qualifiers.h"

// One 128-bit limb: the high word first, the low word second. In a buffer a limb is words 2k
// (low) and 2k + 1 (high) of a number.
struct t4_t {
    uint64_t high;
    uint64_t low;
};

// The word step on 32-bit pieces. Operands: %0..%3 the 128-bit accumulator r (in: o in r0..r1,
// r2 = r3 = 0; out: y * x + o + c), %4..%5 y, %6..%7 x, %8..%9 c, each least significant
// piece first. Row j adds y * x_j at piece j: the low halves of the partial products in one
// carry chain whose carry lands in piece j + 2 (still zero before the row), the high halves
// in a second chain ending in piece j + 2. Until c is added, y * x_0..j + o < 2^(32 (j + 3)),
// so no chain carries out of its last piece; c is added last, across all four pieces.
#define TOLLARD_PTX_WORD_MAD                  \
    "mad.lo.cc.u32  %0, %4, %6, %0;\n\t"      \
    "madc.lo.cc.u32 %1, %5, %6, %1;\n\t"      \
    "addc.u32       %2, %2, 0;\n\t"           \
    "mad.hi.cc.u32  %1, %4, %6, %1;\n\t"      \
    "madc.hi.u32    %2, %5, %6, %2;\n\t"      \
    "mad.lo.cc.u32  %1, %4, %7, %1;\n\t"      \
    "madc.lo.cc.u32 %2, %5, %7, %2;\n\t"      \
    "addc.u32       %3, %3, 0;\n\t"           \
    "mad.hi.cc.u32  %2, %4, %7, %2;\n\t"      \
    "madc.hi.u32    %3, %5, %7, %3;\n\t"      \
    "add.cc.u32     %0, %0, %8;\n\t"          \
    "addc.cc.u32    %1, %1, %9;\n\t"          \
    "addc.cc.u32    %2, %2, 0;\n\t"           \
    "addc.u32       %3, %3, 0;"

// The word step for an x below 2^32 (RIPEMD-160's top word in the batch's last product: 160
// bits in three words), one row instead of two. Operands: %0..%3 the accumulator (in: o in
// r0..r1, r2 = r3 = 0; out: y * x + o + c), %4..%5 y, %6 x, %7..%8 c. Until c is added,
// y * x + o < 2^96, so the row's chains stop at piece 2; c may carry into piece 3 (the sum
// reaches 2^96 + 2^64 - 2^32 - 1).
#define TOLLARD_PTX_HALF_WORD_MAD             \
    "mad.lo.cc.u32  %0, %4, %6, %0;\n\t"      \
    "madc.lo.cc.u32 %1, %5, %6, %1;\n\t"      \
    "addc.u32       %2, %2, 0;\n\t"           \
    "mad.hi.cc.u32  %1, %4, %6, %1;\n\t"      \
    "madc.hi.u32    %2, %5, %6, %2;\n\t"      \
    "add.cc.u32     %0, %0, %7;\n\t"          \
    "addc.cc.u32    %1, %1, %8;\n\t"          \
    "addc.cc.u32    %2, %2, 0;\n\t"           \
    "addc.u32       %3, %3, 0;"

// The limb step on 32-bit pieces, the same method four rows deep. Operands: %0..%7 the
// 256-bit accumulator r (in: o in r0..r3, r4..r7 = 0), %8..%11 y, %12..%15 x, %16..%19 c.
// Sixteen partial products, two chains per row; until c is added
// y * x_0..j + o < 2^(32 (j + 5)), so row j's chains stop at piece j + 4.
#define TOLLARD_PTX_LIMB_MAD                  \
    "mad.lo.cc.u32  %0, %8, %12, %0;\n\t"     \
    "madc.lo.cc.u32 %1, %9, %12, %1;\n\t"     \
    "madc.lo.cc.u32 %2, %10, %12, %2;\n\t"    \
    "madc.lo.cc.u32 %3, %11, %12, %3;\n\t"    \
    "addc.u32       %4, %4, 0;\n\t"           \
    "mad.hi.cc.u32  %1, %8, %12, %1;\n\t"     \
    "madc.hi.cc.u32 %2, %9, %12, %2;\n\t"     \
    "madc.hi.cc.u32 %3, %10, %12, %3;\n\t"    \
    "madc.hi.u32    %4, %11, %12, %4;\n\t"    \
    "mad.lo.cc.u32  %1, %8, %13, %1;\n\t"     \
    "madc.lo.cc.u32 %2, %9, %13, %2;\n\t"     \
    "madc.lo.cc.u32 %3, %10, %13, %3;\n\t"    \
    "madc.lo.cc.u32 %4, %11, %13, %4;\n\t"    \
    "addc.u32       %5, %5, 0;\n\t"           \
    "mad.hi.cc.u32  %2, %8, %13, %2;\n\t"     \
    "madc.hi.cc.u32 %3, %9, %13, %3;\n\t"     \
    "madc.hi.cc.u32 %4, %10, %13, %4;\n\t"    \
    "madc.hi.u32    %5, %11, %13, %5;\n\t"    \
    "mad.lo.cc.u32  %2, %8, %14, %2;\n\t"     \
    "madc.lo.cc.u32 %3, %9, %14, %3;\n\t"     \
    "madc.lo.cc.u32 %4, %10, %14, %4;\n\t"    \
    "madc.lo.cc.u32 %5, %11, %14, %5;\n\t"    \
    "addc.u32       %6, %6, 0;\n\t"           \
    "mad.hi.cc.u32  %3, %8, %14, %3;\n\t"     \
    "madc.hi.cc.u32 %4, %9, %14, %4;\n\t"     \
    "madc.hi.cc.u32 %5, %10, %14, %5;\n\t"    \
    "madc.hi.u32    %6, %11, %14, %6;\n\t"    \
    "mad.lo.cc.u32  %3, %8, %15, %3;\n\t"     \
    "madc.lo.cc.u32 %4, %9, %15, %4;\n\t"     \
    "madc.lo.cc.u32 %5, %10, %15, %5;\n\t"    \
    "madc.lo.cc.u32 %6, %11, %15, %6;\n\t"    \
    "addc.u32       %7, %7, 0;\n\t"           \
    "mad.hi.cc.u32  %4, %8, %15, %4;\n\t"     \
    "madc.hi.cc.u32 %5, %9, %15, %5;\n\t"     \
    "madc.hi.cc.u32 %6, %10, %15, %6;\n\t"    \
    "madc.hi.u32    %7, %11, %15, %7;\n\t"    \
    "add.cc.u32     %0, %0, %16;\n\t"         \
    "addc.cc.u32    %1, %1, %17;\n\t"         \
    "addc.cc.u32    %2, %2, %18;\n\t"         \
    "addc.cc.u32    %3, %3, %19;\n\t"         \
    "addc.cc.u32    %4, %4, 0;\n\t"           \
    "addc.cc.u32    %5, %5, 0;\n\t"           \
    "addc.cc.u32    %6, %6, 0;\n\t"           \
    "addc.u32       %7, %7, 0;"

TOLLARD_HD uint32_t limb_piece(uint64_t word, int half) { return uint32_t(word >> (32 * half)); }
TOLLARD_HD uint64_t limb_join(uint32_t low, uint32_t high) { return uint64_t(low) | (uint64_t(high) << 32); }

// Returns the low 64 bits of y * x + o + carry and leaves the high 64 bits in carry.
TOLLARD_HD uint64_t word_mad(uint64_t y, uint64_t x, uint64_t o, uint64_t& carry)
{
#if TOLLARD_GPU_CODE
    uint32_t r0 = limb_piece(o, 0), r1 = limb_piece(o, 1), r2 = 0, r3 = 0;
    asm(TOLLARD_PTX_WORD_MAD
        : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3)
        : "r"(limb_piece(y, 0)), "r"(limb_piece(y, 1)), "r"(limb_piece(x, 0)), "r"(limb_piece(x, 1)),
          "r"(limb_piece(carry, 0)), "r"(limb_piece(carry, 1)));
    carry = limb_join(r2, r3);
    return limb_join(r0, r1);
#else
    const unsigned __int128 sum = (unsigned __int128)y * x + o + carry;
    carry = uint64_t(sum >> 64);
    return uint64_t(sum);
#endif
}

// word_mad for an x below 2^32: half the partial products. x's top half is not read.
TOLLARD_HD uint64_t half_word_mad(uint64_t y, uint64_t x, uint64_t o, uint64_t& carry)
{
#if TOLLARD_GPU_CODE
    uint32_t r0 = limb_piece(o, 0), r1 = limb_piece(o, 1), r2 = 0, r3 = 0;
    asm(TOLLARD_PTX_HALF_WORD_MAD
        : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3)
        : "r"(limb_piece(y, 0)), "r"(limb_piece(y, 1)), "r"(limb_piece(x, 0)), "r"(limb_piece(carry, 0)),
          "r"(limb_piece(carry, 1)));
    carry = limb_join(r2, r3);
    return limb_join(r0, r1);
#else
    const unsigned __int128 sum = (unsigned __int128)y * uint32_t(x) + o + carry;
    carry = uint64_t(sum >> 64);
    return uint64_t(sum);
#endif
}

// Returns the low 128 bits of y * x + o + carry and leaves the high 128 bits in carry.
TOLLARD_HD t4_t limb_mad(t4_t y, t4_t x, t4_t o, t4_t& carry)
{
#if TOLLARD_GPU_CODE
    uint32_t r0 = limb_piece(o.low, 0), r1 = limb_piece(o.low, 1), r2 = limb_piece(o.high, 0),
             r3 = limb_piece(o.high, 1), r4 = 0, r5 = 0, r6 = 0, r7 = 0;
    asm(TOLLARD_PTX_LIMB_MAD
        : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3), "+r"(r4), "+r"(r5), "+r"(r6), "+r"(r7)
        : "r"(limb_piece(y.low, 0)), "r"(limb_piece(y.low, 1)), "r"(limb_piece(y.high, 0)), "r"(limb_piece(y.high, 1)),
          "r"(limb_piece(x.low, 0)), "r"(limb_piece(x.low, 1)), "r"(limb_piece(x.high, 0)), "r"(limb_piece(x.high, 1)),
          "r"(limb_piece(carry.low, 0)), "r"(limb_piece(carry.low, 1)), "r"(limb_piece(carry.high, 0)),
          "r"(limb_piece(carry.high, 1)));
    carry = {limb_join(r6, r7), limb_join(r4, r5)};
    return {limb_join(r2, r3), limb_join(r0, r1)};
#else
    // Four word products, column by column; no partial sum below overflows its 128 bits.
    using u128 = unsigned __int128;
    const u128 p0 = (u128)y.low * x.low + o.low + carry.low;
    const u128 p1 = (u128)y.low * x.high + uint64_t(p0 >> 64) + o.high;
    const u128 p2 = (u128)y.high * x.low + uint64_t(p1) + carry.high;
    const u128 p3 = (u128)y.high * x.high + uint64_t(p1 >> 64) + uint64_t(p2 >> 64);
    carry = {uint64_t(p3 >> 64), uint64_t(p3)};
    return {uint64_t(p2), uint64_t(p0)};
#endif
}
