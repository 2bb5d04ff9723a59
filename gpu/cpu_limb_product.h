// The product kernels' fast form on the CPU device (x86-64 with BMI2 and ADX): one nonce's
// product of a long number y (w words) and a short one x (3, 4 or 8 words), walking y once.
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

// The window's top word is zero on entry. The window before the step is below x, so after
// it the whole sum is below 2^64 x + x < 2^(64 (m + 1)): neither chain carries out of the
// top word, and both flags end clear. The xor clears them on entry; mov keeps them.
#define TOLLARD_MULX_CLOSE(top) \
    "mov $0, %k[lo]\n\t"        \
    "adox %[lo], %[w" #top "]"

template <unsigned m> struct mulx_window;

template <> struct mulx_window<3> {
    static inline void step(uint64_t y, const uint64_t (&x)[3], uint64_t (&w)[4])
    {
        uint64_t lo, hi;
        asm("xor %k[lo], %k[lo]\n\t" TOLLARD_MULX_COLUMN(0, 1) TOLLARD_MULX_COLUMN(1, 2) TOLLARD_MULX_COLUMN(2, 3)
                TOLLARD_MULX_CLOSE(3)
            : [w0] "+r"(w[0]), [w1] "+r"(w[1]), [w2] "+r"(w[2]), [w3] "+r"(w[3]), [lo] "=&r"(lo), [hi] "=&r"(hi)
            : [y] "d"(y), [x0] "rm"(x[0]), [x1] "rm"(x[1]), [x2] "rm"(x[2])
            : "cc");
    }
};

template <> struct mulx_window<4> {
    static inline void step(uint64_t y, const uint64_t (&x)[4], uint64_t (&w)[5])
    {
        uint64_t lo, hi;
        asm("xor %k[lo], %k[lo]\n\t" TOLLARD_MULX_COLUMN(0, 1) TOLLARD_MULX_COLUMN(1, 2) TOLLARD_MULX_COLUMN(2, 3)
                TOLLARD_MULX_COLUMN(3, 4) TOLLARD_MULX_CLOSE(4)
            : [w0] "+r"(w[0]), [w1] "+r"(w[1]), [w2] "+r"(w[2]), [w3] "+r"(w[3]), [w4] "+r"(w[4]), [lo] "=&r"(lo),
              [hi] "=&r"(hi)
            : [y] "d"(y), [x0] "rm"(x[0]), [x1] "rm"(x[1]), [x2] "rm"(x[2]), [x3] "rm"(x[3])
            : "cc");
    }
};

template <> struct mulx_window<8> {
    static inline void step(uint64_t y, const uint64_t (&x)[8], uint64_t (&w)[9])
    {
        uint64_t lo, hi;
        asm("xor %k[lo], %k[lo]\n\t" TOLLARD_MULX_COLUMN(0, 1) TOLLARD_MULX_COLUMN(1, 2) TOLLARD_MULX_COLUMN(2, 3)
                TOLLARD_MULX_COLUMN(3, 4) TOLLARD_MULX_COLUMN(4, 5) TOLLARD_MULX_COLUMN(5, 6)
                    TOLLARD_MULX_COLUMN(6, 7) TOLLARD_MULX_COLUMN(7, 8) TOLLARD_MULX_CLOSE(8)
            : [w0] "+r"(w[0]), [w1] "+r"(w[1]), [w2] "+r"(w[2]), [w3] "+r"(w[3]), [w4] "+r"(w[4]), [w5] "+r"(w[5]),
              [w6] "+r"(w[6]), [w7] "+r"(w[7]), [w8] "+r"(w[8]), [lo] "=&r"(lo), [hi] "=&r"(hi)
            : [y] "d"(y), [x0] "m"(x[0]), [x1] "m"(x[1]), [x2] "m"(x[2]), [x3] "m"(x[3]), [x4] "m"(x[4]),
              [x5] "m"(x[5]), [x6] "m"(x[6]), [x7] "m"(x[7])
            : "cc");
    }
};

#undef TOLLARD_MULX_COLUMN
#undef TOLLARD_MULX_CLOSE

// The short counts that have a window step.
constexpr bool mulx_window_fits(uint32_t m) { return m == 3 || m == 4 || m == 8; }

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
    uint64_t xs[m];
    for (unsigned j = 0; j < m; j++) xs[j] = x[j * stride];
    uint64_t window[m + 1] = {};
    auto walk = [&] {
        window[m] = 0;
        mulx_window<m>::step(*y, xs, window);
        *out = window[0];
        y += stride;
        out += stride;
        for (unsigned j = 0; j < m; j++) window[j] = window[j + 1];
    };
    if constexpr (fixed_w != 0) {
#pragma GCC unroll 64
        for (uint32_t k = 0; k < fixed_w; k++) walk();
    } else {
        for (uint32_t k = 0; k < w; k++) walk();
    }
    for (unsigned j = 0; j < m; j++) out[j * stride] = window[j];
}

#endif
