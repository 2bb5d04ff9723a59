// The multiply-accumulate step of the product kernels, on 64-bit words and on 128-bit limbs:
// y * x + o + c, split into the low half (the result word or limb) and the high half (the
// next carry). The sum never overflows: (2^k - 1)^2 + 2 (2^k - 1) = 2^2k - 1.
//
// On a GPU the products are built from 32-bit multiplies with a 64-bit result (mad.wide.u32,
// IMAD.WIDE), the form the multiplier has; on the host and the CPU device from 64-bit
// multiplies with a 128-bit result, the form a CPU has. Both give the same bits.
//
// The word step's GPU form is plain C++ on 32-bit pieces (mad_rows_wide), which the host tests
// run as they are; the limb step's is an instruction sequence kept as a string here so that a
// host test can run the very text the GPU gets, instruction by instruction, against the exact
// sum.
#pragma once

#include <cstdint>

#include "gpu/device/qualifiers.h"

// One 128-bit limb: the high word first, the low word second. In a buffer a limb is words 2k
// (low) and 2k + 1 (high) of a number.
struct t4_t {
    uint64_t high;
    uint64_t low;
};

// The step on 32-bit pieces, N = 2 (a word) or 4 (a limb): r holds o in pieces 0..N-1 and
// gets y * x + o + c in pieces 0..2N-1. Row j adds y * x_j at piece j, each product taking
// the piece it lands on and the row's running carry: (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1,
// so no sum leaves its 64 bits. Row j starts with c_j as its carry, which adds c without a
// chain of its own. nvcc makes each product one IMAD.WIDE with r + carry as its addend (an
// IADD3 and an IMAD.X), three slots of the multiply-add pipe to one of the integer pipe, the
// pipe the tail waits on.
template <int N>
TOLLARD_HD void mad_rows_wide(const uint32_t* y, const uint32_t* x, const uint32_t* c, uint32_t* r)
{
    TOLLARD_UNROLL_ALL
    for (int j = 0; j < N; j++) {
        uint32_t carry = c[j];
        TOLLARD_UNROLL_ALL
        for (int i = 0; i < N; i++) {
            const uint64_t sum = uint64_t(y[i]) * x[j] + r[i + j] + carry;
            r[i + j] = uint32_t(sum);
            carry = uint32_t(sum >> 32);
        }
        r[j + N] = carry;
    }
}

// The limb step as mad_rows_wide<4> in PTX: in C++ nvcc spreads the 16 products of a limb
// step among its neighbours' and the tail spills (568 bytes of stack on sm_89); the asm block
// keeps each step together. Operands: %0..%7 the 256-bit accumulator r (in: o in r0..r3,
// r4..r7 = 0), %8..%11 y, %12..%15 x, %16..%19 c. Each product: the piece widened, the
// multiply-add, the carry added. The carry-out goes through madc.lo (hi * 1 + 0 + carry),
// not addc: ptxas makes an addc an IADD3.X, of the integer pipe, and a madc an IMAD.X.
#define TOLLARD_PTX_LIMB_MAD \
    "{\n\t"                               \
    ".reg .u32 lo, hi, k;\n\t"            \
    ".reg .u64 a, t;\n\t"                 \
    "cvt.u64.u32    a, %0;\n\t"           \
    "mad.wide.u32   t, %8, %12, a;\n\t"   \
    "mov.b64        {lo, hi}, t;\n\t"     \
    "add.cc.u32     %0, lo, %16;\n\t"     \
    "madc.lo.u32    k, hi, 1, 0;\n\t"     \
    "cvt.u64.u32    a, %1;\n\t"           \
    "mad.wide.u32   t, %9, %12, a;\n\t"   \
    "mov.b64        {lo, hi}, t;\n\t"     \
    "add.cc.u32     %1, lo, k;\n\t"       \
    "madc.lo.u32    k, hi, 1, 0;\n\t"     \
    "cvt.u64.u32    a, %2;\n\t"           \
    "mad.wide.u32   t, %10, %12, a;\n\t"  \
    "mov.b64        {lo, hi}, t;\n\t"     \
    "add.cc.u32     %2, lo, k;\n\t"       \
    "madc.lo.u32    k, hi, 1, 0;\n\t"     \
    "cvt.u64.u32    a, %3;\n\t"           \
    "mad.wide.u32   t, %11, %12, a;\n\t"  \
    "mov.b64        {lo, hi}, t;\n\t"     \
    "add.cc.u32     %3, lo, k;\n\t"       \
    "madc.lo.u32    %4, hi, 1, 0;\n\t"    \
    "cvt.u64.u32    a, %1;\n\t"           \
    "mad.wide.u32   t, %8, %13, a;\n\t"   \
    "mov.b64        {lo, hi}, t;\n\t"     \
    "add.cc.u32     %1, lo, %17;\n\t"     \
    "madc.lo.u32    k, hi, 1, 0;\n\t"     \
    "cvt.u64.u32    a, %2;\n\t"           \
    "mad.wide.u32   t, %9, %13, a;\n\t"   \
    "mov.b64        {lo, hi}, t;\n\t"     \
    "add.cc.u32     %2, lo, k;\n\t"       \
    "madc.lo.u32    k, hi, 1, 0;\n\t"     \
    "cvt.u64.u32    a, %3;\n\t"           \
    "mad.wide.u32   t, %10, %13, a;\n\t"  \
    "mov.b64        {lo, hi}, t;\n\t"     \
    "add.cc.u32     %3, lo, k;\n\t"       \
    "madc.lo.u32    k, hi, 1, 0;\n\t"     \
    "cvt.u64.u32    a, %4;\n\t"           \
    "mad.wide.u32   t, %11, %13, a;\n\t"  \
    "mov.b64        {lo, hi}, t;\n\t"     \
    "add.cc.u32     %4, lo, k;\n\t"       \
    "madc.lo.u32    %5, hi, 1, 0;\n\t"    \
    "cvt.u64.u32    a, %2;\n\t"           \
    "mad.wide.u32   t, %8, %14, a;\n\t"   \
    "mov.b64        {lo, hi}, t;\n\t"     \
    "add.cc.u32     %2, lo, %18;\n\t"     \
    "madc.lo.u32    k, hi, 1, 0;\n\t"     \
    "cvt.u64.u32    a, %3;\n\t"           \
    "mad.wide.u32   t, %9, %14, a;\n\t"   \
    "mov.b64        {lo, hi}, t;\n\t"     \
    "add.cc.u32     %3, lo, k;\n\t"       \
    "madc.lo.u32    k, hi, 1, 0;\n\t"     \
    "cvt.u64.u32    a, %4;\n\t"           \
    "mad.wide.u32   t, %10, %14, a;\n\t"  \
    "mov.b64        {lo, hi}, t;\n\t"     \
    "add.cc.u32     %4, lo, k;\n\t"       \
    "madc.lo.u32    k, hi, 1, 0;\n\t"     \
    "cvt.u64.u32    a, %5;\n\t"           \
    "mad.wide.u32   t, %11, %14, a;\n\t"  \
    "mov.b64        {lo, hi}, t;\n\t"     \
    "add.cc.u32     %5, lo, k;\n\t"       \
    "madc.lo.u32    %6, hi, 1, 0;\n\t"    \
    "cvt.u64.u32    a, %3;\n\t"           \
    "mad.wide.u32   t, %8, %15, a;\n\t"   \
    "mov.b64        {lo, hi}, t;\n\t"     \
    "add.cc.u32     %3, lo, %19;\n\t"     \
    "madc.lo.u32    k, hi, 1, 0;\n\t"     \
    "cvt.u64.u32    a, %4;\n\t"           \
    "mad.wide.u32   t, %9, %15, a;\n\t"   \
    "mov.b64        {lo, hi}, t;\n\t"     \
    "add.cc.u32     %4, lo, k;\n\t"       \
    "madc.lo.u32    k, hi, 1, 0;\n\t"     \
    "cvt.u64.u32    a, %5;\n\t"           \
    "mad.wide.u32   t, %10, %15, a;\n\t"  \
    "mov.b64        {lo, hi}, t;\n\t"     \
    "add.cc.u32     %5, lo, k;\n\t"       \
    "madc.lo.u32    k, hi, 1, 0;\n\t"     \
    "cvt.u64.u32    a, %6;\n\t"           \
    "mad.wide.u32   t, %11, %15, a;\n\t"  \
    "mov.b64        {lo, hi}, t;\n\t"     \
    "add.cc.u32     %6, lo, k;\n\t"       \
    "madc.lo.u32    %7, hi, 1, 0;\n\t"    \
    "}"

TOLLARD_HD uint32_t limb_piece(uint64_t word, int half) { return uint32_t(word >> (32 * half)); }
TOLLARD_HD uint64_t limb_join(uint32_t low, uint32_t high) { return uint64_t(low) | (uint64_t(high) << 32); }

// Returns the low 64 bits of y * x + o + carry and leaves the high 64 bits in carry.
TOLLARD_HD uint64_t word_mad(uint64_t y, uint64_t x, uint64_t o, uint64_t& carry)
{
#if TOLLARD_GPU_CODE
    const uint32_t yp[2] = {limb_piece(y, 0), limb_piece(y, 1)}, xp[2] = {limb_piece(x, 0), limb_piece(x, 1)},
                   cp[2] = {limb_piece(carry, 0), limb_piece(carry, 1)};
    uint32_t r[4] = {limb_piece(o, 0), limb_piece(o, 1), 0, 0};
    mad_rows_wide<2>(yp, xp, cp, r);
    carry = limb_join(r[2], r[3]);
    return limb_join(r[0], r[1]);
#else
    const unsigned __int128 sum = (unsigned __int128)y * x + o + carry;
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
