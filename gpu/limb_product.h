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
// highest piece its running sum can reach, so none carries out of its last piece. For each y
// piece the q partial products come first, whole, from mul.wide.u32 (one IMAD.WIDE.U32 each,
// where a mad.lo and a mad.hi take an IMAD and an IMAD.HI, a third more of the multiply-add
// pipe), then the chain of their high halves, ending in the piece above the row (zero until
// then), then the chain of their low halves, whose carry-out is added on top with addc (the
// other order put that carry into the zero piece as a number first, a SEL on a GPU).
// TOLLARD_PTX_ROW_MAD_q for x of q pieces.
#define TOLLARD_PTX_ROW_MAD_16 \
    "{ .reg .b64 t<16>; .reg .b32 l<16>, h<16>;\n\t" \
    "mul.wide.u32 t0, %18, %20;\n\t" \
    "mov.b64 {l0, h0}, t0;\n\t" \
    "mul.wide.u32 t1, %18, %21;\n\t" \
    "mov.b64 {l1, h1}, t1;\n\t" \
    "mul.wide.u32 t2, %18, %22;\n\t" \
    "mov.b64 {l2, h2}, t2;\n\t" \
    "mul.wide.u32 t3, %18, %23;\n\t" \
    "mov.b64 {l3, h3}, t3;\n\t" \
    "mul.wide.u32 t4, %18, %24;\n\t" \
    "mov.b64 {l4, h4}, t4;\n\t" \
    "mul.wide.u32 t5, %18, %25;\n\t" \
    "mov.b64 {l5, h5}, t5;\n\t" \
    "mul.wide.u32 t6, %18, %26;\n\t" \
    "mov.b64 {l6, h6}, t6;\n\t" \
    "mul.wide.u32 t7, %18, %27;\n\t" \
    "mov.b64 {l7, h7}, t7;\n\t" \
    "mul.wide.u32 t8, %18, %28;\n\t" \
    "mov.b64 {l8, h8}, t8;\n\t" \
    "mul.wide.u32 t9, %18, %29;\n\t" \
    "mov.b64 {l9, h9}, t9;\n\t" \
    "mul.wide.u32 t10, %18, %30;\n\t" \
    "mov.b64 {l10, h10}, t10;\n\t" \
    "mul.wide.u32 t11, %18, %31;\n\t" \
    "mov.b64 {l11, h11}, t11;\n\t" \
    "mul.wide.u32 t12, %18, %32;\n\t" \
    "mov.b64 {l12, h12}, t12;\n\t" \
    "mul.wide.u32 t13, %18, %33;\n\t" \
    "mov.b64 {l13, h13}, t13;\n\t" \
    "mul.wide.u32 t14, %18, %34;\n\t" \
    "mov.b64 {l14, h14}, t14;\n\t" \
    "mul.wide.u32 t15, %18, %35;\n\t" \
    "mov.b64 {l15, h15}, t15;\n\t" \
    "add.cc.u32 %1, %1, h0;\n\t" \
    "addc.cc.u32 %2, %2, h1;\n\t" \
    "addc.cc.u32 %3, %3, h2;\n\t" \
    "addc.cc.u32 %4, %4, h3;\n\t" \
    "addc.cc.u32 %5, %5, h4;\n\t" \
    "addc.cc.u32 %6, %6, h5;\n\t" \
    "addc.cc.u32 %7, %7, h6;\n\t" \
    "addc.cc.u32 %8, %8, h7;\n\t" \
    "addc.cc.u32 %9, %9, h8;\n\t" \
    "addc.cc.u32 %10, %10, h9;\n\t" \
    "addc.cc.u32 %11, %11, h10;\n\t" \
    "addc.cc.u32 %12, %12, h11;\n\t" \
    "addc.cc.u32 %13, %13, h12;\n\t" \
    "addc.cc.u32 %14, %14, h13;\n\t" \
    "addc.cc.u32 %15, %15, h14;\n\t" \
    "addc.u32 %16, %16, h15;\n\t" \
    "add.cc.u32 %0, %0, l0;\n\t" \
    "addc.cc.u32 %1, %1, l1;\n\t" \
    "addc.cc.u32 %2, %2, l2;\n\t" \
    "addc.cc.u32 %3, %3, l3;\n\t" \
    "addc.cc.u32 %4, %4, l4;\n\t" \
    "addc.cc.u32 %5, %5, l5;\n\t" \
    "addc.cc.u32 %6, %6, l6;\n\t" \
    "addc.cc.u32 %7, %7, l7;\n\t" \
    "addc.cc.u32 %8, %8, l8;\n\t" \
    "addc.cc.u32 %9, %9, l9;\n\t" \
    "addc.cc.u32 %10, %10, l10;\n\t" \
    "addc.cc.u32 %11, %11, l11;\n\t" \
    "addc.cc.u32 %12, %12, l12;\n\t" \
    "addc.cc.u32 %13, %13, l13;\n\t" \
    "addc.cc.u32 %14, %14, l14;\n\t" \
    "addc.cc.u32 %15, %15, l15;\n\t" \
    "addc.u32 %16, %16, 0;\n\t" \
    "mul.wide.u32 t0, %19, %20;\n\t" \
    "mov.b64 {l0, h0}, t0;\n\t" \
    "mul.wide.u32 t1, %19, %21;\n\t" \
    "mov.b64 {l1, h1}, t1;\n\t" \
    "mul.wide.u32 t2, %19, %22;\n\t" \
    "mov.b64 {l2, h2}, t2;\n\t" \
    "mul.wide.u32 t3, %19, %23;\n\t" \
    "mov.b64 {l3, h3}, t3;\n\t" \
    "mul.wide.u32 t4, %19, %24;\n\t" \
    "mov.b64 {l4, h4}, t4;\n\t" \
    "mul.wide.u32 t5, %19, %25;\n\t" \
    "mov.b64 {l5, h5}, t5;\n\t" \
    "mul.wide.u32 t6, %19, %26;\n\t" \
    "mov.b64 {l6, h6}, t6;\n\t" \
    "mul.wide.u32 t7, %19, %27;\n\t" \
    "mov.b64 {l7, h7}, t7;\n\t" \
    "mul.wide.u32 t8, %19, %28;\n\t" \
    "mov.b64 {l8, h8}, t8;\n\t" \
    "mul.wide.u32 t9, %19, %29;\n\t" \
    "mov.b64 {l9, h9}, t9;\n\t" \
    "mul.wide.u32 t10, %19, %30;\n\t" \
    "mov.b64 {l10, h10}, t10;\n\t" \
    "mul.wide.u32 t11, %19, %31;\n\t" \
    "mov.b64 {l11, h11}, t11;\n\t" \
    "mul.wide.u32 t12, %19, %32;\n\t" \
    "mov.b64 {l12, h12}, t12;\n\t" \
    "mul.wide.u32 t13, %19, %33;\n\t" \
    "mov.b64 {l13, h13}, t13;\n\t" \
    "mul.wide.u32 t14, %19, %34;\n\t" \
    "mov.b64 {l14, h14}, t14;\n\t" \
    "mul.wide.u32 t15, %19, %35;\n\t" \
    "mov.b64 {l15, h15}, t15;\n\t" \
    "add.cc.u32 %2, %2, h0;\n\t" \
    "addc.cc.u32 %3, %3, h1;\n\t" \
    "addc.cc.u32 %4, %4, h2;\n\t" \
    "addc.cc.u32 %5, %5, h3;\n\t" \
    "addc.cc.u32 %6, %6, h4;\n\t" \
    "addc.cc.u32 %7, %7, h5;\n\t" \
    "addc.cc.u32 %8, %8, h6;\n\t" \
    "addc.cc.u32 %9, %9, h7;\n\t" \
    "addc.cc.u32 %10, %10, h8;\n\t" \
    "addc.cc.u32 %11, %11, h9;\n\t" \
    "addc.cc.u32 %12, %12, h10;\n\t" \
    "addc.cc.u32 %13, %13, h11;\n\t" \
    "addc.cc.u32 %14, %14, h12;\n\t" \
    "addc.cc.u32 %15, %15, h13;\n\t" \
    "addc.cc.u32 %16, %16, h14;\n\t" \
    "addc.u32 %17, %17, h15;\n\t" \
    "add.cc.u32 %1, %1, l0;\n\t" \
    "addc.cc.u32 %2, %2, l1;\n\t" \
    "addc.cc.u32 %3, %3, l2;\n\t" \
    "addc.cc.u32 %4, %4, l3;\n\t" \
    "addc.cc.u32 %5, %5, l4;\n\t" \
    "addc.cc.u32 %6, %6, l5;\n\t" \
    "addc.cc.u32 %7, %7, l6;\n\t" \
    "addc.cc.u32 %8, %8, l7;\n\t" \
    "addc.cc.u32 %9, %9, l8;\n\t" \
    "addc.cc.u32 %10, %10, l9;\n\t" \
    "addc.cc.u32 %11, %11, l10;\n\t" \
    "addc.cc.u32 %12, %12, l11;\n\t" \
    "addc.cc.u32 %13, %13, l12;\n\t" \
    "addc.cc.u32 %14, %14, l13;\n\t" \
    "addc.cc.u32 %15, %15, l14;\n\t" \
    "addc.cc.u32 %16, %16, l15;\n\t" \
    "addc.u32 %17, %17, 0;\n\t" \
    "}"

#define TOLLARD_PTX_ROW_MAD_8 \
    "{ .reg .b64 t<8>; .reg .b32 l<8>, h<8>;\n\t" \
    "mul.wide.u32 t0, %10, %12;\n\t" \
    "mov.b64 {l0, h0}, t0;\n\t" \
    "mul.wide.u32 t1, %10, %13;\n\t" \
    "mov.b64 {l1, h1}, t1;\n\t" \
    "mul.wide.u32 t2, %10, %14;\n\t" \
    "mov.b64 {l2, h2}, t2;\n\t" \
    "mul.wide.u32 t3, %10, %15;\n\t" \
    "mov.b64 {l3, h3}, t3;\n\t" \
    "mul.wide.u32 t4, %10, %16;\n\t" \
    "mov.b64 {l4, h4}, t4;\n\t" \
    "mul.wide.u32 t5, %10, %17;\n\t" \
    "mov.b64 {l5, h5}, t5;\n\t" \
    "mul.wide.u32 t6, %10, %18;\n\t" \
    "mov.b64 {l6, h6}, t6;\n\t" \
    "mul.wide.u32 t7, %10, %19;\n\t" \
    "mov.b64 {l7, h7}, t7;\n\t" \
    "add.cc.u32 %1, %1, h0;\n\t" \
    "addc.cc.u32 %2, %2, h1;\n\t" \
    "addc.cc.u32 %3, %3, h2;\n\t" \
    "addc.cc.u32 %4, %4, h3;\n\t" \
    "addc.cc.u32 %5, %5, h4;\n\t" \
    "addc.cc.u32 %6, %6, h5;\n\t" \
    "addc.cc.u32 %7, %7, h6;\n\t" \
    "addc.u32 %8, %8, h7;\n\t" \
    "add.cc.u32 %0, %0, l0;\n\t" \
    "addc.cc.u32 %1, %1, l1;\n\t" \
    "addc.cc.u32 %2, %2, l2;\n\t" \
    "addc.cc.u32 %3, %3, l3;\n\t" \
    "addc.cc.u32 %4, %4, l4;\n\t" \
    "addc.cc.u32 %5, %5, l5;\n\t" \
    "addc.cc.u32 %6, %6, l6;\n\t" \
    "addc.cc.u32 %7, %7, l7;\n\t" \
    "addc.u32 %8, %8, 0;\n\t" \
    "mul.wide.u32 t0, %11, %12;\n\t" \
    "mov.b64 {l0, h0}, t0;\n\t" \
    "mul.wide.u32 t1, %11, %13;\n\t" \
    "mov.b64 {l1, h1}, t1;\n\t" \
    "mul.wide.u32 t2, %11, %14;\n\t" \
    "mov.b64 {l2, h2}, t2;\n\t" \
    "mul.wide.u32 t3, %11, %15;\n\t" \
    "mov.b64 {l3, h3}, t3;\n\t" \
    "mul.wide.u32 t4, %11, %16;\n\t" \
    "mov.b64 {l4, h4}, t4;\n\t" \
    "mul.wide.u32 t5, %11, %17;\n\t" \
    "mov.b64 {l5, h5}, t5;\n\t" \
    "mul.wide.u32 t6, %11, %18;\n\t" \
    "mov.b64 {l6, h6}, t6;\n\t" \
    "mul.wide.u32 t7, %11, %19;\n\t" \
    "mov.b64 {l7, h7}, t7;\n\t" \
    "add.cc.u32 %2, %2, h0;\n\t" \
    "addc.cc.u32 %3, %3, h1;\n\t" \
    "addc.cc.u32 %4, %4, h2;\n\t" \
    "addc.cc.u32 %5, %5, h3;\n\t" \
    "addc.cc.u32 %6, %6, h4;\n\t" \
    "addc.cc.u32 %7, %7, h5;\n\t" \
    "addc.cc.u32 %8, %8, h6;\n\t" \
    "addc.u32 %9, %9, h7;\n\t" \
    "add.cc.u32 %1, %1, l0;\n\t" \
    "addc.cc.u32 %2, %2, l1;\n\t" \
    "addc.cc.u32 %3, %3, l2;\n\t" \
    "addc.cc.u32 %4, %4, l3;\n\t" \
    "addc.cc.u32 %5, %5, l4;\n\t" \
    "addc.cc.u32 %6, %6, l5;\n\t" \
    "addc.cc.u32 %7, %7, l6;\n\t" \
    "addc.cc.u32 %8, %8, l7;\n\t" \
    "addc.u32 %9, %9, 0;\n\t" \
    "}"

#define TOLLARD_PTX_ROW_MAD_6 \
    "{ .reg .b64 t<6>; .reg .b32 l<6>, h<6>;\n\t" \
    "mul.wide.u32 t0, %8, %10;\n\t" \
    "mov.b64 {l0, h0}, t0;\n\t" \
    "mul.wide.u32 t1, %8, %11;\n\t" \
    "mov.b64 {l1, h1}, t1;\n\t" \
    "mul.wide.u32 t2, %8, %12;\n\t" \
    "mov.b64 {l2, h2}, t2;\n\t" \
    "mul.wide.u32 t3, %8, %13;\n\t" \
    "mov.b64 {l3, h3}, t3;\n\t" \
    "mul.wide.u32 t4, %8, %14;\n\t" \
    "mov.b64 {l4, h4}, t4;\n\t" \
    "mul.wide.u32 t5, %8, %15;\n\t" \
    "mov.b64 {l5, h5}, t5;\n\t" \
    "add.cc.u32 %1, %1, h0;\n\t" \
    "addc.cc.u32 %2, %2, h1;\n\t" \
    "addc.cc.u32 %3, %3, h2;\n\t" \
    "addc.cc.u32 %4, %4, h3;\n\t" \
    "addc.cc.u32 %5, %5, h4;\n\t" \
    "addc.u32 %6, %6, h5;\n\t" \
    "add.cc.u32 %0, %0, l0;\n\t" \
    "addc.cc.u32 %1, %1, l1;\n\t" \
    "addc.cc.u32 %2, %2, l2;\n\t" \
    "addc.cc.u32 %3, %3, l3;\n\t" \
    "addc.cc.u32 %4, %4, l4;\n\t" \
    "addc.cc.u32 %5, %5, l5;\n\t" \
    "addc.u32 %6, %6, 0;\n\t" \
    "mul.wide.u32 t0, %9, %10;\n\t" \
    "mov.b64 {l0, h0}, t0;\n\t" \
    "mul.wide.u32 t1, %9, %11;\n\t" \
    "mov.b64 {l1, h1}, t1;\n\t" \
    "mul.wide.u32 t2, %9, %12;\n\t" \
    "mov.b64 {l2, h2}, t2;\n\t" \
    "mul.wide.u32 t3, %9, %13;\n\t" \
    "mov.b64 {l3, h3}, t3;\n\t" \
    "mul.wide.u32 t4, %9, %14;\n\t" \
    "mov.b64 {l4, h4}, t4;\n\t" \
    "mul.wide.u32 t5, %9, %15;\n\t" \
    "mov.b64 {l5, h5}, t5;\n\t" \
    "add.cc.u32 %2, %2, h0;\n\t" \
    "addc.cc.u32 %3, %3, h1;\n\t" \
    "addc.cc.u32 %4, %4, h2;\n\t" \
    "addc.cc.u32 %5, %5, h3;\n\t" \
    "addc.cc.u32 %6, %6, h4;\n\t" \
    "addc.u32 %7, %7, h5;\n\t" \
    "add.cc.u32 %1, %1, l0;\n\t" \
    "addc.cc.u32 %2, %2, l1;\n\t" \
    "addc.cc.u32 %3, %3, l2;\n\t" \
    "addc.cc.u32 %4, %4, l3;\n\t" \
    "addc.cc.u32 %5, %5, l4;\n\t" \
    "addc.cc.u32 %6, %6, l5;\n\t" \
    "addc.u32 %7, %7, 0;\n\t" \
    "}"

#define TOLLARD_PTX_ROW_MAD_5 \
    "{ .reg .b64 t<5>; .reg .b32 l<5>, h<5>;\n\t" \
    "mul.wide.u32 t0, %8, %10;\n\t" \
    "mov.b64 {l0, h0}, t0;\n\t" \
    "mul.wide.u32 t1, %8, %11;\n\t" \
    "mov.b64 {l1, h1}, t1;\n\t" \
    "mul.wide.u32 t2, %8, %12;\n\t" \
    "mov.b64 {l2, h2}, t2;\n\t" \
    "mul.wide.u32 t3, %8, %13;\n\t" \
    "mov.b64 {l3, h3}, t3;\n\t" \
    "mul.wide.u32 t4, %8, %14;\n\t" \
    "mov.b64 {l4, h4}, t4;\n\t" \
    "add.cc.u32 %1, %1, h0;\n\t" \
    "addc.cc.u32 %2, %2, h1;\n\t" \
    "addc.cc.u32 %3, %3, h2;\n\t" \
    "addc.cc.u32 %4, %4, h3;\n\t" \
    "addc.u32 %5, %5, h4;\n\t" \
    "add.cc.u32 %0, %0, l0;\n\t" \
    "addc.cc.u32 %1, %1, l1;\n\t" \
    "addc.cc.u32 %2, %2, l2;\n\t" \
    "addc.cc.u32 %3, %3, l3;\n\t" \
    "addc.cc.u32 %4, %4, l4;\n\t" \
    "addc.u32 %5, %5, 0;\n\t" \
    "mul.wide.u32 t0, %9, %10;\n\t" \
    "mov.b64 {l0, h0}, t0;\n\t" \
    "mul.wide.u32 t1, %9, %11;\n\t" \
    "mov.b64 {l1, h1}, t1;\n\t" \
    "mul.wide.u32 t2, %9, %12;\n\t" \
    "mov.b64 {l2, h2}, t2;\n\t" \
    "mul.wide.u32 t3, %9, %13;\n\t" \
    "mov.b64 {l3, h3}, t3;\n\t" \
    "mul.wide.u32 t4, %9, %14;\n\t" \
    "mov.b64 {l4, h4}, t4;\n\t" \
    "add.cc.u32 %2, %2, h0;\n\t" \
    "addc.cc.u32 %3, %3, h1;\n\t" \
    "addc.cc.u32 %4, %4, h2;\n\t" \
    "addc.cc.u32 %5, %5, h3;\n\t" \
    "addc.u32 %6, %6, h4;\n\t" \
    "add.cc.u32 %1, %1, l0;\n\t" \
    "addc.cc.u32 %2, %2, l1;\n\t" \
    "addc.cc.u32 %3, %3, l2;\n\t" \
    "addc.cc.u32 %4, %4, l3;\n\t" \
    "addc.cc.u32 %5, %5, l4;\n\t" \
    "addc.u32 %6, %6, 0;\n\t" \
    "}"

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
