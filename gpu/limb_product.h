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

// A whole row of a product on 32-bit pieces, y * x added into the open columns, each y piece's
// low and high halves of the partial products in one carry chain across the row: the carry
// stays in the flag from one word to the next instead of being taken out as a number and added
// back (word_mad's c), so a row of m words has four chains and three carry-outs, not 2m of
// each. Operands: %0..%(2m + 1) the accumulator r (in: the open columns, below x and so below
// 2^(32q), the top word zero; out: r + y * x, below 2^(32q + 64)), %(2m + 2)..%(2m + 3) y,
// then x's q pieces (2m, or 2m - 1 when x's top word is below 2^32). Each chain ends at the
// highest piece its running sum can reach, so none carries out of its last piece. A piece's
// high halves go first: their chain ends in the piece above the row (zero until then) with
// madc.hi, and the low halves' carry-out is then added on top with addc; the other order put
// that carry into the zero piece as a number first (a SEL on a GPU), to be added again.
// TOLLARD_PTX_ROW_MAD_q for x of q pieces.
#define TOLLARD_PTX_ROW_MAD_16 \
    "mad.hi.cc.u32 %1, %18, %20, %1;\n\t" \
    "madc.hi.cc.u32 %2, %18, %21, %2;\n\t" \
    "madc.hi.cc.u32 %3, %18, %22, %3;\n\t" \
    "madc.hi.cc.u32 %4, %18, %23, %4;\n\t" \
    "madc.hi.cc.u32 %5, %18, %24, %5;\n\t" \
    "madc.hi.cc.u32 %6, %18, %25, %6;\n\t" \
    "madc.hi.cc.u32 %7, %18, %26, %7;\n\t" \
    "madc.hi.cc.u32 %8, %18, %27, %8;\n\t" \
    "madc.hi.cc.u32 %9, %18, %28, %9;\n\t" \
    "madc.hi.cc.u32 %10, %18, %29, %10;\n\t" \
    "madc.hi.cc.u32 %11, %18, %30, %11;\n\t" \
    "madc.hi.cc.u32 %12, %18, %31, %12;\n\t" \
    "madc.hi.cc.u32 %13, %18, %32, %13;\n\t" \
    "madc.hi.cc.u32 %14, %18, %33, %14;\n\t" \
    "madc.hi.cc.u32 %15, %18, %34, %15;\n\t" \
    "madc.hi.u32 %16, %18, %35, %16;\n\t" \
    "mad.lo.cc.u32 %0, %18, %20, %0;\n\t" \
    "madc.lo.cc.u32 %1, %18, %21, %1;\n\t" \
    "madc.lo.cc.u32 %2, %18, %22, %2;\n\t" \
    "madc.lo.cc.u32 %3, %18, %23, %3;\n\t" \
    "madc.lo.cc.u32 %4, %18, %24, %4;\n\t" \
    "madc.lo.cc.u32 %5, %18, %25, %5;\n\t" \
    "madc.lo.cc.u32 %6, %18, %26, %6;\n\t" \
    "madc.lo.cc.u32 %7, %18, %27, %7;\n\t" \
    "madc.lo.cc.u32 %8, %18, %28, %8;\n\t" \
    "madc.lo.cc.u32 %9, %18, %29, %9;\n\t" \
    "madc.lo.cc.u32 %10, %18, %30, %10;\n\t" \
    "madc.lo.cc.u32 %11, %18, %31, %11;\n\t" \
    "madc.lo.cc.u32 %12, %18, %32, %12;\n\t" \
    "madc.lo.cc.u32 %13, %18, %33, %13;\n\t" \
    "madc.lo.cc.u32 %14, %18, %34, %14;\n\t" \
    "madc.lo.cc.u32 %15, %18, %35, %15;\n\t" \
    "addc.u32 %16, %16, 0;\n\t" \
    "mad.hi.cc.u32 %2, %19, %20, %2;\n\t" \
    "madc.hi.cc.u32 %3, %19, %21, %3;\n\t" \
    "madc.hi.cc.u32 %4, %19, %22, %4;\n\t" \
    "madc.hi.cc.u32 %5, %19, %23, %5;\n\t" \
    "madc.hi.cc.u32 %6, %19, %24, %6;\n\t" \
    "madc.hi.cc.u32 %7, %19, %25, %7;\n\t" \
    "madc.hi.cc.u32 %8, %19, %26, %8;\n\t" \
    "madc.hi.cc.u32 %9, %19, %27, %9;\n\t" \
    "madc.hi.cc.u32 %10, %19, %28, %10;\n\t" \
    "madc.hi.cc.u32 %11, %19, %29, %11;\n\t" \
    "madc.hi.cc.u32 %12, %19, %30, %12;\n\t" \
    "madc.hi.cc.u32 %13, %19, %31, %13;\n\t" \
    "madc.hi.cc.u32 %14, %19, %32, %14;\n\t" \
    "madc.hi.cc.u32 %15, %19, %33, %15;\n\t" \
    "madc.hi.cc.u32 %16, %19, %34, %16;\n\t" \
    "madc.hi.u32 %17, %19, %35, %17;\n\t" \
    "mad.lo.cc.u32 %1, %19, %20, %1;\n\t" \
    "madc.lo.cc.u32 %2, %19, %21, %2;\n\t" \
    "madc.lo.cc.u32 %3, %19, %22, %3;\n\t" \
    "madc.lo.cc.u32 %4, %19, %23, %4;\n\t" \
    "madc.lo.cc.u32 %5, %19, %24, %5;\n\t" \
    "madc.lo.cc.u32 %6, %19, %25, %6;\n\t" \
    "madc.lo.cc.u32 %7, %19, %26, %7;\n\t" \
    "madc.lo.cc.u32 %8, %19, %27, %8;\n\t" \
    "madc.lo.cc.u32 %9, %19, %28, %9;\n\t" \
    "madc.lo.cc.u32 %10, %19, %29, %10;\n\t" \
    "madc.lo.cc.u32 %11, %19, %30, %11;\n\t" \
    "madc.lo.cc.u32 %12, %19, %31, %12;\n\t" \
    "madc.lo.cc.u32 %13, %19, %32, %13;\n\t" \
    "madc.lo.cc.u32 %14, %19, %33, %14;\n\t" \
    "madc.lo.cc.u32 %15, %19, %34, %15;\n\t" \
    "madc.lo.cc.u32 %16, %19, %35, %16;\n\t" \
    "addc.u32 %17, %17, 0;"

#define TOLLARD_PTX_ROW_MAD_8 \
    "mad.hi.cc.u32 %1, %10, %12, %1;\n\t" \
    "madc.hi.cc.u32 %2, %10, %13, %2;\n\t" \
    "madc.hi.cc.u32 %3, %10, %14, %3;\n\t" \
    "madc.hi.cc.u32 %4, %10, %15, %4;\n\t" \
    "madc.hi.cc.u32 %5, %10, %16, %5;\n\t" \
    "madc.hi.cc.u32 %6, %10, %17, %6;\n\t" \
    "madc.hi.cc.u32 %7, %10, %18, %7;\n\t" \
    "madc.hi.u32 %8, %10, %19, %8;\n\t" \
    "mad.lo.cc.u32 %0, %10, %12, %0;\n\t" \
    "madc.lo.cc.u32 %1, %10, %13, %1;\n\t" \
    "madc.lo.cc.u32 %2, %10, %14, %2;\n\t" \
    "madc.lo.cc.u32 %3, %10, %15, %3;\n\t" \
    "madc.lo.cc.u32 %4, %10, %16, %4;\n\t" \
    "madc.lo.cc.u32 %5, %10, %17, %5;\n\t" \
    "madc.lo.cc.u32 %6, %10, %18, %6;\n\t" \
    "madc.lo.cc.u32 %7, %10, %19, %7;\n\t" \
    "addc.u32 %8, %8, 0;\n\t" \
    "mad.hi.cc.u32 %2, %11, %12, %2;\n\t" \
    "madc.hi.cc.u32 %3, %11, %13, %3;\n\t" \
    "madc.hi.cc.u32 %4, %11, %14, %4;\n\t" \
    "madc.hi.cc.u32 %5, %11, %15, %5;\n\t" \
    "madc.hi.cc.u32 %6, %11, %16, %6;\n\t" \
    "madc.hi.cc.u32 %7, %11, %17, %7;\n\t" \
    "madc.hi.cc.u32 %8, %11, %18, %8;\n\t" \
    "madc.hi.u32 %9, %11, %19, %9;\n\t" \
    "mad.lo.cc.u32 %1, %11, %12, %1;\n\t" \
    "madc.lo.cc.u32 %2, %11, %13, %2;\n\t" \
    "madc.lo.cc.u32 %3, %11, %14, %3;\n\t" \
    "madc.lo.cc.u32 %4, %11, %15, %4;\n\t" \
    "madc.lo.cc.u32 %5, %11, %16, %5;\n\t" \
    "madc.lo.cc.u32 %6, %11, %17, %6;\n\t" \
    "madc.lo.cc.u32 %7, %11, %18, %7;\n\t" \
    "madc.lo.cc.u32 %8, %11, %19, %8;\n\t" \
    "addc.u32 %9, %9, 0;"

#define TOLLARD_PTX_ROW_MAD_6 \
    "mad.hi.cc.u32 %1, %8, %10, %1;\n\t" \
    "madc.hi.cc.u32 %2, %8, %11, %2;\n\t" \
    "madc.hi.cc.u32 %3, %8, %12, %3;\n\t" \
    "madc.hi.cc.u32 %4, %8, %13, %4;\n\t" \
    "madc.hi.cc.u32 %5, %8, %14, %5;\n\t" \
    "madc.hi.u32 %6, %8, %15, %6;\n\t" \
    "mad.lo.cc.u32 %0, %8, %10, %0;\n\t" \
    "madc.lo.cc.u32 %1, %8, %11, %1;\n\t" \
    "madc.lo.cc.u32 %2, %8, %12, %2;\n\t" \
    "madc.lo.cc.u32 %3, %8, %13, %3;\n\t" \
    "madc.lo.cc.u32 %4, %8, %14, %4;\n\t" \
    "madc.lo.cc.u32 %5, %8, %15, %5;\n\t" \
    "addc.u32 %6, %6, 0;\n\t" \
    "mad.hi.cc.u32 %2, %9, %10, %2;\n\t" \
    "madc.hi.cc.u32 %3, %9, %11, %3;\n\t" \
    "madc.hi.cc.u32 %4, %9, %12, %4;\n\t" \
    "madc.hi.cc.u32 %5, %9, %13, %5;\n\t" \
    "madc.hi.cc.u32 %6, %9, %14, %6;\n\t" \
    "madc.hi.u32 %7, %9, %15, %7;\n\t" \
    "mad.lo.cc.u32 %1, %9, %10, %1;\n\t" \
    "madc.lo.cc.u32 %2, %9, %11, %2;\n\t" \
    "madc.lo.cc.u32 %3, %9, %12, %3;\n\t" \
    "madc.lo.cc.u32 %4, %9, %13, %4;\n\t" \
    "madc.lo.cc.u32 %5, %9, %14, %5;\n\t" \
    "madc.lo.cc.u32 %6, %9, %15, %6;\n\t" \
    "addc.u32 %7, %7, 0;"

#define TOLLARD_PTX_ROW_MAD_5 \
    "mad.hi.cc.u32 %1, %8, %10, %1;\n\t" \
    "madc.hi.cc.u32 %2, %8, %11, %2;\n\t" \
    "madc.hi.cc.u32 %3, %8, %12, %3;\n\t" \
    "madc.hi.cc.u32 %4, %8, %13, %4;\n\t" \
    "madc.hi.u32 %5, %8, %14, %5;\n\t" \
    "mad.lo.cc.u32 %0, %8, %10, %0;\n\t" \
    "madc.lo.cc.u32 %1, %8, %11, %1;\n\t" \
    "madc.lo.cc.u32 %2, %8, %12, %2;\n\t" \
    "madc.lo.cc.u32 %3, %8, %13, %3;\n\t" \
    "madc.lo.cc.u32 %4, %8, %14, %4;\n\t" \
    "addc.u32 %5, %5, 0;\n\t" \
    "mad.hi.cc.u32 %2, %9, %10, %2;\n\t" \
    "madc.hi.cc.u32 %3, %9, %11, %3;\n\t" \
    "madc.hi.cc.u32 %4, %9, %12, %4;\n\t" \
    "madc.hi.cc.u32 %5, %9, %13, %5;\n\t" \
    "madc.hi.u32 %6, %9, %14, %6;\n\t" \
    "mad.lo.cc.u32 %1, %9, %10, %1;\n\t" \
    "madc.lo.cc.u32 %2, %9, %11, %2;\n\t" \
    "madc.lo.cc.u32 %3, %9, %12, %3;\n\t" \
    "madc.lo.cc.u32 %4, %9, %13, %4;\n\t" \
    "madc.lo.cc.u32 %5, %9, %14, %5;\n\t" \
    "addc.u32 %6, %6, 0;"

// Adds y * x (x of m words, its top word below 2^32 with x_top_half) into out words 0 .. m - 1
// and stores the carry in out word m: addmul_row at stride 1, one carry chain per y piece and
// half on a GPU.
template <uint32_t m, bool x_top_half>
TOLLARD_HD void word_row_mad(uint64_t y, const uint64_t* x, uint64_t* out)
{
#if TOLLARD_GPU_CODE
    uint32_t r[2 * m + 2];
    TOLLARD_UNROLL_ALL
    for (uint32_t j = 0; j < m; j++) {
        r[2 * j] = limb_piece(out[j], 0);
        r[2 * j + 1] = limb_piece(out[j], 1);
    }
    r[2 * m] = r[2 * m + 1] = 0;
    if constexpr (m == 8 && x_top_half == false) {
        asm(TOLLARD_PTX_ROW_MAD_16
 : "+r"(r[0]), "+r"(r[1]), "+r"(r[2]), "+r"(r[3]), "+r"(r[4]), "+r"(r[5]), "+r"(r[6]), "+r"(r[7]), "+r"(r[8]), "+r"(r[9]), "+r"(r[10]), "+r"(r[11]), "+r"(r[12]), "+r"(r[13]), "+r"(r[14]), "+r"(r[15]), "+r"(r[16]), "+r"(r[17])
 : "r"(limb_piece(y, 0)), "r"(limb_piece(y, 1)), "r"(limb_piece(x[0], 0)), "r"(limb_piece(x[0], 1)), "r"(limb_piece(x[1], 0)), "r"(limb_piece(x[1], 1)), "r"(limb_piece(x[2], 0)), "r"(limb_piece(x[2], 1)), "r"(limb_piece(x[3], 0)), "r"(limb_piece(x[3], 1)), "r"(limb_piece(x[4], 0)), "r"(limb_piece(x[4], 1)), "r"(limb_piece(x[5], 0)), "r"(limb_piece(x[5], 1)), "r"(limb_piece(x[6], 0)), "r"(limb_piece(x[6], 1)), "r"(limb_piece(x[7], 0)), "r"(limb_piece(x[7], 1)));
    } else if constexpr (m == 4 && x_top_half == false) {
        asm(TOLLARD_PTX_ROW_MAD_8
 : "+r"(r[0]), "+r"(r[1]), "+r"(r[2]), "+r"(r[3]), "+r"(r[4]), "+r"(r[5]), "+r"(r[6]), "+r"(r[7]), "+r"(r[8]), "+r"(r[9])
 : "r"(limb_piece(y, 0)), "r"(limb_piece(y, 1)), "r"(limb_piece(x[0], 0)), "r"(limb_piece(x[0], 1)), "r"(limb_piece(x[1], 0)), "r"(limb_piece(x[1], 1)), "r"(limb_piece(x[2], 0)), "r"(limb_piece(x[2], 1)), "r"(limb_piece(x[3], 0)), "r"(limb_piece(x[3], 1)));
    } else if constexpr (m == 3 && x_top_half == false) {
        asm(TOLLARD_PTX_ROW_MAD_6
 : "+r"(r[0]), "+r"(r[1]), "+r"(r[2]), "+r"(r[3]), "+r"(r[4]), "+r"(r[5]), "+r"(r[6]), "+r"(r[7])
 : "r"(limb_piece(y, 0)), "r"(limb_piece(y, 1)), "r"(limb_piece(x[0], 0)), "r"(limb_piece(x[0], 1)), "r"(limb_piece(x[1], 0)), "r"(limb_piece(x[1], 1)), "r"(limb_piece(x[2], 0)), "r"(limb_piece(x[2], 1)));
    } else if constexpr (m == 3 && x_top_half == true) {
        asm(TOLLARD_PTX_ROW_MAD_5
 : "+r"(r[0]), "+r"(r[1]), "+r"(r[2]), "+r"(r[3]), "+r"(r[4]), "+r"(r[5]), "+r"(r[6]), "+r"(r[7])
 : "r"(limb_piece(y, 0)), "r"(limb_piece(y, 1)), "r"(limb_piece(x[0], 0)), "r"(limb_piece(x[0], 1)), "r"(limb_piece(x[1], 0)), "r"(limb_piece(x[1], 1)), "r"(limb_piece(x[2], 0)));
    } else {
        static_assert(m == 0, "no row chain for this shape");
    }
    TOLLARD_UNROLL_ALL
    for (uint32_t j = 0; j <= m; j++) out[j] = limb_join(r[2 * j], r[2 * j + 1]);
#else
    uint64_t carry = 0;
    for (uint32_t j = 0; j < m; j++)
        out[j] = x_top_half && j + 1 == m ? half_word_mad(y, x[j], out[j], carry) : word_mad(y, x[j], out[j], carry);
    out[m] = carry;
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
