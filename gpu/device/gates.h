// Three-input gates and funnel shifts of 32-bit words, in the form a GPU has them: one LOP3
// (any Boolean function of three words, by its truth table) and one SHF (the high word of two
// words shifted as one). Written as inline PTX, ptxas keeps them as they are: from plain C++
// it re-associates chains of XORs and ANDs into LOP3s of its own choosing, which for some
// circuits (Keccak's theta, HAVAL's functions) take more of them. Elsewhere (the host, the CPU
// device, host tests of the GPU's forms) each is its C++ expression.
#pragma once

#include <cstdint>

#include "gpu/device/qualifiers.h"

// The truth table of F: F of the operands' standard masks 0xF0, 0xCC and 0xAA.
template <typename F> inline constexpr uint32_t gate_table = F{}(0xF0u, 0xCCu, 0xAAu) & 0xFFu;

// F(a, b, c) for a stateless callable F of three words (TOLLARD_GATE below): on a GPU one LOP3
// with F's table.
template <typename F> TOLLARD_HD uint32_t gate3(uint32_t a, uint32_t b, uint32_t c)
{
#if TOLLARD_GPU_CODE
    uint32_t d;
    asm("lop3.b32 %0, %1, %2, %3, %4;" : "=r"(d) : "r"(a), "r"(b), "r"(c), "n"(gate_table<F>));
    return d;
#else
    return F{}(a, b, c);
#endif
}

// The callable type of an expression of A, B and C, for gate3.
#define TOLLARD_GATE(expression) \
    decltype([]([[maybe_unused]] auto A, [[maybe_unused]] auto B, [[maybe_unused]] auto C) { return expression; })

// The high word of (high:low) << n for 0 < n < 32: (high << n) | (low >> (32 - n)). With
// low == high a rotation of that word left by n.
template <int n> TOLLARD_HD uint32_t funnel_left(uint32_t low, uint32_t high)
{
    static_assert(n > 0 && n < 32);
#if TOLLARD_GPU_CODE
    uint32_t d;
    asm("shf.l.wrap.b32 %0, %1, %2, %3;" : "=r"(d) : "r"(low), "r"(high), "n"(n));
    return d;
#else
    return (high << n) | (low >> (32 - n));
#endif
}

// The 64-bit product of two words (mul.wide.u32: one IMAD.WIDE on a GPU).
TOLLARD_HD uint64_t wide_product(uint32_t a, uint32_t b)
{
#if TOLLARD_GPU_CODE
    uint64_t d;
    asm("mul.wide.u32 %0, %1, %2;" : "=l"(d) : "r"(a), "r"(b));
    return d;
#else
    return uint64_t(a) * b;
#endif
}

// a * b + c modulo 2^32 (mad.lo.u32: one IMAD on a GPU).
TOLLARD_HD uint32_t multiply_add(uint32_t a, uint32_t b, uint32_t c)
{
#if TOLLARD_GPU_CODE
    uint32_t d;
    asm("mad.lo.u32 %0, %1, %2, %3;" : "=r"(d) : "r"(a), "r"(b), "r"(c));
    return d;
#else
    return a * b + c;
#endif
}

// 2^k for k = 0..31: multipliers for shifts on a GPU's multiplier pipe, which a kernel reads
// from constant memory (uploaded by its unit's set-up): ptxas turns a multiply by a power of two
// it knows into a shift on the integer pipe, and a multiply by a 1 it knows into an add there.
struct power_table {
    uint32_t value[32];
};

constexpr power_table make_powers()
{
    power_table table{};
    for (int k = 0; k < 32; k++) table.value[k] = uint32_t(1) << k;
    return table;
}

inline constexpr power_table powers_of_two = make_powers();
