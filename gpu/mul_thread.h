// The product kernels' per-thread functions: nonce index i's exact product of a short number
// and a long one, on 64-bit words (gpu_mul_thread) or 128-bit limbs (gpu_mulT4_thread).
//
// Numbers are unsigned, little-endian by 64-bit word, in a strided layout: word k of nonce
// index i is element k * n + i. The product kernels (gpu/cuda_mul.cu) run them over a batch's
// buffers (n the thread count); the batch's tail (gpu/m7_tail.h) over a nonce's numbers in
// registers (n the nonces it runs at once, 1 on a GPU), where the word counts are constants and
// the loops, fully unrolled, leave every index a constant. A product of w and m words fills
// w + m words, the top ones zero when it is shorter; the result overlaps neither operand.
#pragma once

#include <cstdint>

#include "gpu/device/qualifiers.h"
#include "gpu/limb_product.h"

// Word k of nonce index i's number (32-bit indexes: 38 n + i stays below 2^31).
TOLLARD_HD uint32_t word_at(uint32_t k, uint32_t n, uint32_t i) { return k * n + i; }

TOLLARD_HD t4_t load_limb(const uint64_t* number, uint32_t limb, uint32_t n, uint32_t i)
{
    return {number[word_at(2 * limb + 1, n, i)], number[word_at(2 * limb, n, i)]};
}

TOLLARD_HD void store_limb(uint64_t* number, uint32_t limb, uint32_t n, uint32_t i, t4_t value)
{
    number[word_at(2 * limb, n, i)] = value.low;
    number[word_at(2 * limb + 1, n, i)] = value.high;
}

// The two operands of a product in the order the loops take them: y, the longer (a when the
// counts are equal), walked word by word; x, the shorter, one word per pass; w and m their
// word counts.
struct operand_order {
    const uint64_t* y;
    const uint64_t* x;
    uint32_t w, m;
};

TOLLARD_HD operand_order longer_first(uint32_t a_words, uint32_t b_words, const uint64_t* a, const uint64_t* b)
{
    if (a_words >= b_words) return {a, b, a_words, b_words};
    return {b, a, b_words, a_words};
}

// The products walk the longer operand y once, word by word (or limb by limb), and add each
// word's product with the whole of the shorter x into out: after word k, out word k is final
// and words k + 1 .. k + m the open columns. So only those m + 1 columns, x and what is left of
// y are live at any step, which keeps a chain of products in a GPU thread's registers (walking
// x in the outer loop keeps all of y and all of out live: 76 words at the last step, twice
// what fits).

// Adds y_k * x (x of m words) into out words k .. k + m - 1 and stores the carry in word k + m.
// With x_top_half, x's top word is below 2^32 and takes the half step.
template <bool x_top_half = false>
TOLLARD_HD void addmul_row(uint32_t i, uint32_t n, uint64_t y_k, const uint64_t* x, uint32_t m, uint64_t* out, uint32_t k)
{
    uint64_t carry = 0;
    TOLLARD_UNROLL_ALL
    for (uint32_t j = 0; j < m; j++) {
        uint64_t& word = out[word_at(k + j, n, i)];
        if (x_top_half && j + 1 == m)
            word = half_word_mad(y_k, x[word_at(j, n, i)], word, carry);
        else
            word = word_mad(y_k, x[word_at(j, n, i)], word, carry);
    }
    out[word_at(k + m, n, i)] = carry;
}

// The same on 128-bit limbs: m counts limbs, limb j being words 2j and 2j + 1.
TOLLARD_HD void addmul_rowT4(uint32_t i, uint32_t n, t4_t y_k, const uint64_t* x, uint32_t m, uint64_t* out, uint32_t k)
{
    t4_t carry = {0, 0};
    TOLLARD_UNROLL_ALL
    for (uint32_t j = 0; j < m; j++)
        store_limb(out, k + j, n, i, limb_mad(y_k, load_limb(x, j, n, i), load_limb(out, k + j, n, i), carry));
    store_limb(out, k + m, n, i, carry);
}

// Nonce index i's product of a (a_words words) and b (b_words): the longer operand, or a when
// they are equal, is the multiplicand y walked once; the other, x, is added in whole for each of
// its words. Both counts are at least 1. short_top_half: the shorter operand's top word is
// below 2^32 (its top half is then not read), as RIPEMD-160's in the batch's last product.
template <bool short_top_half = false>
TOLLARD_HD void gpu_mul_thread(uint32_t i, uint32_t n, uint32_t a_words, uint32_t b_words, const uint64_t* a,
                               const uint64_t* b, uint64_t* out)
{
    const auto [y, x, w, m] = longer_first(a_words, b_words, a, b);
    TOLLARD_UNROLL_ALL
    for (uint32_t j = 0; j < m; j++) out[word_at(j, n, i)] = 0;
    TOLLARD_UNROLL_ALL
    for (uint32_t k = 0; k < w; k++) addmul_row<short_top_half>(i, n, y[word_at(k, n, i)], x, m, out, k);
}

// The same on limbs: both counts even (an odd count would lose its top word) and at least 2.
TOLLARD_HD void gpu_mulT4_thread(uint32_t i, uint32_t n, uint32_t a_words, uint32_t b_words, const uint64_t* a,
                                 const uint64_t* b, uint64_t* out)
{
    const auto [y, x, word_count, short_word_count] = longer_first(a_words, b_words, a, b);
    const uint32_t w = word_count / 2, m = short_word_count / 2;
    TOLLARD_UNROLL_ALL
    for (uint32_t j = 0; j < m; j++) store_limb(out, j, n, i, {0, 0});
    TOLLARD_UNROLL_ALL
    for (uint32_t k = 0; k < w; k++) addmul_rowT4(i, n, load_limb(y, k, n, i), x, m, out, k);
}
