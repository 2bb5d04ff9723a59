// The product kernels' fast form on the CPU device (x86-64 with BMI2 and ADX): one nonce's
// product of a long number y (w words) and a short one x (3, 4, 6 or 8 words), walking y once.
//
// The short operand stays in registers; a window of its length plus one word holds the
// columns that are still open. Each word of y adds y_k * x into the window with mulx and two
// carry chains (adox for the low halves, adcx for the high halves, which run side by side),
// closes the window's lowest word, which is word k of the product, and shifts the window.
// So every operand word is read once and every product word written once, each straight
// from and to the batch layout, where the portable kernels read and write their running
// product once per word of x.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/device/qualifiers.h"

#if TOLLARD_X86_PATHS

// One column of the window step: y * x_j, the low half into w_j, the high half into w_j+1.
#define TOLLARD_MULX_COLUMN(j, j1)       \
    "mulx %[x" #j "], %[lo], %[hi]\n\t"  \
    "adox %[lo], %[w" #j "]\n\t"         \
    "adcx %[hi], %[w" #j1 "]\n\t"

// The last column: its high half is the window's new top word, which then takes both chains'
// carries. The window before the step is below x, so after it the whole sum is below
// 2^64 x + x < 2^(64 (m + 1)): neither chain carries out of the top word, and both flags end
// clear. The xor that makes the zero clears them on entry.
#define TOLLARD_MULX_LAST(j, top)           \
    "mulx %[x" #j "], %[lo], %[w" #top "]\n\t" \
    "adox %[lo], %[w" #j "]\n\t"            \
    "adcx %[zero], %[w" #top "]\n\t"        \
    "adox %[zero], %[w" #top "]"

#define TOLLARD_MULX_ENTRY "xor %k[zero], %k[zero]\n\t"

// A window of m + 1 words over the short operand x (x_j is element j * stride of its
// pointer): step(y) adds y * x, returns the word it closes and shifts the window down;
// store(out, stride) writes the m words still open. The words are named, not an array: GCC
// keeps an array that inline assembly writes in memory, and the window's words would then go
// through the store queue at every step.
template <unsigned m> struct mulx_window;

template <> struct mulx_window<3> {
    uint64_t x0, x1, x2;
    uint64_t w0 = 0, w1 = 0, w2 = 0, w3 = 0;
    mulx_window(const uint64_t* x, size_t stride) : x0(x[0]), x1(x[stride]), x2(x[2 * stride]) {}
    uint64_t step(uint64_t y)
    {
        uint64_t lo, hi, zero;
        asm(TOLLARD_MULX_ENTRY TOLLARD_MULX_COLUMN(0, 1) TOLLARD_MULX_COLUMN(1, 2) TOLLARD_MULX_LAST(2, 3)
            : [w0] "+r"(w0), [w1] "+r"(w1), [w2] "+r"(w2), [w3] "+r"(w3), [lo] "=&r"(lo), [hi] "=&r"(hi),
              [zero] "=&r"(zero)
            : [y] "d"(y), [x0] "r"(x0), [x1] "r"(x1), [x2] "r"(x2)
            : "cc");
        const uint64_t closed = w0;
        w0 = w1, w1 = w2, w2 = w3;
        return closed;
    }
    void store(uint64_t* out, size_t stride) const { out[0] = w0, out[stride] = w1, out[2 * stride] = w2; }
};

template <> struct mulx_window<4> {
    uint64_t x0, x1, x2, x3;
    uint64_t w0 = 0, w1 = 0, w2 = 0, w3 = 0, w4 = 0;
    mulx_window(const uint64_t* x, size_t stride) : x0(x[0]), x1(x[stride]), x2(x[2 * stride]), x3(x[3 * stride]) {}
    uint64_t step(uint64_t y)
    {
        uint64_t lo, hi, zero;
        asm(TOLLARD_MULX_ENTRY TOLLARD_MULX_COLUMN(0, 1) TOLLARD_MULX_COLUMN(1, 2) TOLLARD_MULX_COLUMN(2, 3)
                TOLLARD_MULX_LAST(3, 4)
            : [w0] "+r"(w0), [w1] "+r"(w1), [w2] "+r"(w2), [w3] "+r"(w3), [w4] "+r"(w4), [lo] "=&r"(lo),
              [hi] "=&r"(hi), [zero] "=&r"(zero)
            : [y] "d"(y), [x0] "r"(x0), [x1] "r"(x1), [x2] "r"(x2), [x3] "r"(x3)
            : "cc");
        const uint64_t closed = w0;
        w0 = w1, w1 = w2, w2 = w3, w3 = w4;
        return closed;
    }
    void store(uint64_t* out, size_t stride) const
    {
        out[0] = w0, out[stride] = w1, out[2 * stride] = w2, out[3 * stride] = w3;
    }
};

// Six or eight words of x do not fit in registers beside the window: mulx reads them from
// memory.
template <> struct mulx_window<6> {
    const uint64_t* x;
    uint64_t w0 = 0, w1 = 0, w2 = 0, w3 = 0, w4 = 0, w5 = 0, w6 = 0;
    mulx_window(const uint64_t* words) : x(words) {}
    uint64_t step(uint64_t y)
    {
        uint64_t lo, hi, zero;
        asm(TOLLARD_MULX_ENTRY TOLLARD_MULX_COLUMN(0, 1) TOLLARD_MULX_COLUMN(1, 2) TOLLARD_MULX_COLUMN(2, 3)
                TOLLARD_MULX_COLUMN(3, 4) TOLLARD_MULX_COLUMN(4, 5) TOLLARD_MULX_LAST(5, 6)
            : [w0] "+r"(w0), [w1] "+r"(w1), [w2] "+r"(w2), [w3] "+r"(w3), [w4] "+r"(w4), [w5] "+r"(w5),
              [w6] "+r"(w6), [lo] "=&r"(lo), [hi] "=&r"(hi), [zero] "=&r"(zero)
            : [y] "d"(y), [x0] "m"(x[0]), [x1] "m"(x[1]), [x2] "m"(x[2]), [x3] "m"(x[3]), [x4] "m"(x[4]),
              [x5] "m"(x[5])
            : "cc");
        const uint64_t closed = w0;
        w0 = w1, w1 = w2, w2 = w3, w3 = w4, w4 = w5, w5 = w6;
        return closed;
    }
    void store(uint64_t* out, size_t stride) const
    {
        out[0] = w0, out[stride] = w1, out[2 * stride] = w2, out[3 * stride] = w3, out[4 * stride] = w4,
        out[5 * stride] = w5;
    }
};

template <> struct mulx_window<8> {
    const uint64_t* x;
    uint64_t w0 = 0, w1 = 0, w2 = 0, w3 = 0, w4 = 0, w5 = 0, w6 = 0, w7 = 0, w8 = 0;
    mulx_window(const uint64_t* words) : x(words) {}
    uint64_t step(uint64_t y)
    {
        uint64_t lo, hi, zero;
        asm(TOLLARD_MULX_ENTRY TOLLARD_MULX_COLUMN(0, 1) TOLLARD_MULX_COLUMN(1, 2) TOLLARD_MULX_COLUMN(2, 3)
                TOLLARD_MULX_COLUMN(3, 4) TOLLARD_MULX_COLUMN(4, 5) TOLLARD_MULX_COLUMN(5, 6)
                    TOLLARD_MULX_COLUMN(6, 7) TOLLARD_MULX_LAST(7, 8)
            : [w0] "+r"(w0), [w1] "+r"(w1), [w2] "+r"(w2), [w3] "+r"(w3), [w4] "+r"(w4), [w5] "+r"(w5),
              [w6] "+r"(w6), [w7] "+r"(w7), [w8] "+r"(w8), [lo] "=&r"(lo), [hi] "=&r"(hi), [zero] "=&r"(zero)
            : [y] "d"(y), [x0] "m"(x[0]), [x1] "m"(x[1]), [x2] "m"(x[2]), [x3] "m"(x[3]), [x4] "m"(x[4]),
              [x5] "m"(x[5]), [x6] "m"(x[6]), [x7] "m"(x[7])
            : "cc");
        const uint64_t closed = w0;
        w0 = w1, w1 = w2, w2 = w3, w3 = w4, w4 = w5, w5 = w6, w6 = w7, w7 = w8;
        return closed;
    }
    void store(uint64_t* out, size_t stride) const
    {
        out[0] = w0, out[stride] = w1, out[2 * stride] = w2, out[3 * stride] = w3, out[4 * stride] = w4,
        out[5 * stride] = w5, out[6 * stride] = w6, out[7 * stride] = w7;
    }
};

#undef TOLLARD_MULX_COLUMN
#undef TOLLARD_MULX_LAST
#undef TOLLARD_MULX_ENTRY

// The short counts that have a window step.
constexpr bool mulx_window_fits(uint32_t m) { return m == 3 || m == 4 || m == 6 || m == 8; }

// out = y * x for nonce index i of the batch layout (word k at element k * n + i), y of w
// words, x of m words, w >= m: words 0 .. w + m - 1 of out. With fixed_w (w itself) the walk is
// unrolled and the window lives in registers without moves.
template <unsigned m, unsigned fixed_w = 0>
inline void mulx_product(const uint64_t* y, uint32_t w, const uint64_t* x, uint64_t* out, uint32_t n, uint32_t i)
{
    const size_t stride = n;
    y += i;
    x += i;
    out += i;
    constexpr bool x_in_memory = m == 6 || m == 8;
    uint64_t x_words[8];
    if constexpr (x_in_memory)
        for (unsigned j = 0; j < m; j++) x_words[j] = x[j * stride];
    mulx_window<m> window = [&] {
        if constexpr (x_in_memory) return mulx_window<m>(x_words);
        else return mulx_window<m>(x, stride);
    }();
    // The same walk twice: unrolled for a fixed count, a plain loop for any other.
    if constexpr (fixed_w != 0) {
#pragma GCC unroll 64
        for (uint32_t k = 0; k < fixed_w; k++, y += stride, out += stride) *out = window.step(*y);
    } else {
        for (uint32_t k = 0; k < w; k++, y += stride, out += stride) *out = window.step(*y);
    }
    window.store(out, stride);
}

#endif
