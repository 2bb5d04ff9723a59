// RIPEMD-160 (ISO/IEC 10118-3): the compression function shared by the host, the CPU device
// and the GPU kernels, the host compress and the host digest.
//
// Conventions: the state is h0..h4 as host integers; a message block is 16 words, each read
// little-endian from 4 bytes (block byte 0 is the low byte of word 0). The digest is h0..h4
// stored little-endian. Every word index, rotation and constant of the 160 steps is a
// compile-time constant, so the GPU keeps the state and message in registers and needs no
// constant tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "gpu/device/lanes.h"
#include "gpu/device/qualifiers.h"

namespace ripemd160_detail {

// The message word order of both lines, from its definition: round j of the left line reads
// word rho^j(i) at step i, the right line word rho^j(pi(i)), with pi(i) = 9i + 5 mod 16 and
// rho the fixed permutation below.
struct word_order {
    int left[80];
    int right[80];
};

constexpr word_order make_word_order()
{
    constexpr int rho[16] = {7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8};
    word_order order{};
    for (int i = 0; i < 16; i++) {
        int l = i, r = (9 * i + 5) % 16;
        for (int round = 0; round < 5; round++) {
            order.left[16 * round + i] = l;
            order.right[16 * round + i] = r;
            l = rho[l];
            r = rho[r];
        }
    }
    return order;
}

// The rotation amounts of both lines, as the standard tables them (by step).
struct shift_table {
    int left[80];
    int right[80];
};

inline constexpr shift_table shifts = {
    {11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8,
     7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12,
     11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5,
     11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12,
     9, 15, 5, 11, 6, 8, 13, 12, 5, 12, 13, 14, 11, 8, 5, 6},
    {8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6,
     9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11,
     9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5,
     15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8,
     8, 5, 12, 9, 12, 5, 14, 6, 8, 13, 6, 5, 15, 13, 11, 11},
};

inline constexpr word_order order = make_word_order();

// The additive constants of the five rounds: the integer parts of 2^30 times the square roots
// (left line) and the cube roots (right line) of 2, 3, 5 and 7, with zero for the left line's
// first round and the right line's last. A test checks them against those roots.
struct round_constants {
    uint32_t left[5];
    uint32_t right[5];
};

inline constexpr round_constants constants = {
    {0x00000000, 0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xa953fd4e},
    {0x50a28be6, 0x5c4dd124, 0x6d703ef3, 0x7a6d76e9, 0x00000000},
};

template <int n, typename word>
TOLLARD_HD word rotl(word x)
{
    static_assert(n > 0 && n < 32);
    return (x << n) | (x >> (32 - n));
}

// The five boolean functions; the left line uses them in order 0..4, the right line 4..0.
template <int f, typename word>
TOLLARD_HD word boolean(word x, word y, word z)
{
    if constexpr (f == 0) return x ^ y ^ z;
    else if constexpr (f == 1) return (x & y) | (~x & z);
    else if constexpr (f == 2) return (x | ~y) ^ z;
    else if constexpr (f == 3) return (x & z) | (y & ~z);
    else return x ^ (y | ~z);
}

// The message word step j of a line reads, and the constant it adds.
template <bool right, int j>
inline constexpr int step_word = right ? order.right[j] : order.left[j];
template <bool right, int j>
inline constexpr uint32_t step_constant = right ? constants.right[j / 16] : constants.left[j / 16];

// A block's message as the steps take it: sum<right, j>() is step j's word plus its constant.
// This one adds them at each step; a caller that knows most words in advance may hand in sums
// it computed once instead (the GPU batch's block 2).
template <typename word>
struct message_words {
    const word* x;
    template <bool right, int j>
    TOLLARD_HD word sum() const
    {
        return x[step_word<right, j>] + step_constant<right, j>;
    }
};

// Step j of one line on v[0..4]. Instead of moving the five words each step, the roles turn:
// at step j the word in role A is v[(5 - j % 5) % 5] and B..E follow it cyclically.
template <bool right, int j, typename word, typename message>
TOLLARD_HD void step(word v[5], const message& x)
{
    constexpr int round = j / 16;
    constexpr int a = (5 - j % 5) % 5, b = (a + 1) % 5, c = (a + 2) % 5, d = (a + 3) % 5, e = (a + 4) % 5;
    constexpr int f = right ? 4 - round : round;
    constexpr int s = right ? shifts.right[j] : shifts.left[j];
    v[a] = rotl<s>(word(v[a] + boolean<f>(v[b], v[c], v[d]) + x.template sum<right, j>())) + v[e];
    v[c] = rotl<10>(v[c]);
}

template <bool right, typename word, typename message, int... j>
TOLLARD_HD void line(word v[5], const message& x, std::integer_sequence<int, j...>)
{
    (step<right, j>(v, x), ...);
}

#if TOLLARD_X86_PATHS
// Step i of both lines at once, from step left_from of the left line and right_from of the
// right one (a line already at its end takes no step).
template <int left_from, int right_from, int i, typename word, typename message>
[[gnu::always_inline]] inline void step_both(word l[5], word r[5], const message& x)
{
    if constexpr (left_from + i < 80) step<false, left_from + i>(l, x);
    if constexpr (right_from + i < 80) step<true, right_from + i>(r, x);
}

// The two lines side by side, step by step: on lanes each line is one chain of dependent
// steps whose latency bounds it (a whole line is more work than the processor looks ahead
// over), so the other line's step fills its waits.
template <int left_from, int right_from, typename word, typename message, int... i>
[[gnu::always_inline]] inline void lines_interleaved(word l[5], word r[5], const message& x,
                                                     std::integer_sequence<int, i...>)
{
    (step_both<left_from, right_from, i>(l, r, x), ...);
}

template <int left_from, int right_from, typename word, typename message>
[[gnu::always_inline]] inline void both_lines(word l[5], word r[5], const message& x)
{
    constexpr int steps = 80 - (left_from < right_from ? left_from : right_from);
    lines_interleaved<left_from, right_from>(l, r, x, std::make_integer_sequence<int, steps>{});
}
#endif

}  // namespace ripemd160_detail

// One compression of the message words m[0..15] into state[0..4]: the two lines of five
// rounds, combined into the state as the standard prescribes. word is uint32_t today; the
// template lets a SIMD lane type stand in for it later.
template <typename word>
TOLLARD_HD void ripemd160_transform(word state[5], const word m[16])
{
    word l[5] = {state[0], state[1], state[2], state[3], state[4]};
    word r[5] = {state[0], state[1], state[2], state[3], state[4]};
    const ripemd160_detail::message_words<word> x{m};
#if TOLLARD_X86_PATHS
    if constexpr (lane_count<word> > 1) {
        ripemd160_detail::both_lines<0, 0>(l, r, x);
    } else
#endif
    {
        ripemd160_detail::line<false>(l, x, std::make_integer_sequence<int, 80>{});
        ripemd160_detail::line<true>(r, x, std::make_integer_sequence<int, 80>{});
    }
    // 80 steps are a whole number of role turns, so v[0..4] hold A..E again.
    const word t = state[1] + l[2] + r[3];
    state[1] = state[2] + l[3] + r[4];
    state[2] = state[3] + l[4] + r[0];
    state[3] = state[4] + l[0] + r[1];
    state[4] = state[0] + l[1] + r[2];
    state[0] = t;
}

// Steps from..79 of a line, for a compression that starts part way into its lines.
template <int from, int... j>
TOLLARD_HD constexpr auto ripemd160_steps_from(std::integer_sequence<int, j...>)
{
    return std::integer_sequence<int, (from + j)...>{};
}

// The first steps of both lines (left_steps of the left line, right_steps of the right one)
// on l and r, which start as the chaining value: what a caller computes once when those steps
// read only words it knows in advance.
template <int left_steps, int right_steps, typename word>
TOLLARD_HD void ripemd160_first_steps(word l[5], word r[5], const word m[16])
{
    const ripemd160_detail::message_words<word> x{m};
    ripemd160_detail::line<false>(l, x, std::make_integer_sequence<int, left_steps>{});
    ripemd160_detail::line<true>(r, x, std::make_integer_sequence<int, right_steps>{});
}

// The compression resumed after those first steps: l_in and r_in are the two lines' words
// after them, state the chaining value on entry, x the message (message_words, or any source
// of the steps' sums).
template <int left_done, int right_done, typename word, typename message>
TOLLARD_HD void ripemd160_transform_from(word state[5], const word l_in[5], const word r_in[5], const message& x)
{
    word l[5], r[5];
    for (int i = 0; i < 5; i++) {
        l[i] = l_in[i];
        r[i] = r_in[i];
    }
#if TOLLARD_X86_PATHS
    if constexpr (lane_count<word> > 1) {
        ripemd160_detail::both_lines<left_done, right_done>(l, r, x);
    } else
#endif
    {
        ripemd160_detail::line<false>(l, x, ripemd160_steps_from<left_done>(std::make_integer_sequence<int, 80 - left_done>{}));
        ripemd160_detail::line<true>(r, x, ripemd160_steps_from<right_done>(std::make_integer_sequence<int, 80 - right_done>{}));
    }
    const word t = state[1] + l[2] + r[3];
    state[1] = state[2] + l[3] + r[4];
    state[2] = state[3] + l[4] + r[0];
    state[3] = state[4] + l[0] + r[1];
    state[4] = state[0] + l[1] + r[2];
    state[0] = t;
}

// Host table: the initial value h0..h4.
extern const uint32_t ripemd160_initial_state[5];

// One RIPEMD-160 compression of a 64-byte block (read as little-endian words) into state.
void ripemd160_compress(const uint8_t block[64], uint32_t state[5]);

// The standard RIPEMD-160 digest of length bytes, 20 bytes to out.
void ripemd160_digest(const uint8_t* data, size_t length, uint8_t out[20]);
