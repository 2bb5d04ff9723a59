// Whirlpool (the final version of ISO/IEC 10118-3): the compression function shared by the host,
// the CPU device and the GPU kernels, and the host-side whole-message digest.
//
// Conventions: each of the eight 64-bit words of a block or of the chaining value holds one row
// of the 8 by 8 byte matrix as a little-endian integer (the row's first byte, column 0, in the
// least significant byte). Stored little-endian, the eight state words are the standard byte
// string of the chaining value, so the digest is the state written out word by word. The
// tables below are the standard C0..C7 with every entry byte-reversed for this orientation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "gpu/device/lanes.h"
#include "gpu/device/qualifiers.h"

#if TOLLARD_X86_PATHS
#include <immintrin.h>
#endif

// Output row i of a round: the XOR over j of table j indexed by byte j of input row (i - j)
// mod 8. Column j moves down j rows (pi), the lookup substitutes the byte (gamma) and multiplies
// it by row j of the circulant matrix (theta). The index packs are compile-time, so every row
// is unrolled with constant offsets: a runtime loop here costs twice the time on the host.
template <int i, int... j>
TOLLARD_HD uint64_t whirlpool_row(const uint64_t in[8], const uint64_t* const tables[8],
                                  std::integer_sequence<int, j...>)
{
    return (tables[j][uint8_t(in[(i - j) & 7] >> (8 * j))] ^ ...);
}

// Rows i... of a round of in into out.
template <int... i>
TOLLARD_HD void whirlpool_rows(const uint64_t in[8], uint64_t out[8], const uint64_t* const tables[8],
                               std::integer_sequence<int, i...>)
{
    ((out[i] = whirlpool_row<i>(in, tables, std::make_integer_sequence<int, 8>{})), ...);
}

// One round of the cipher without its key addition: out = theta(pi(gamma(in))) in table form.
// tables[j] points at table j (256 words); in and out must not overlap.
TOLLARD_HD void whirlpool_round(const uint64_t in[8], uint64_t out[8], const uint64_t* const tables[8])
{
    whirlpool_rows(in, out, tables, std::make_integer_sequence<int, 8>{});
}

// One compression: state = W(state, m) ^ state ^ m (Miyaguchi-Preneel), W being the ten-round
// block cipher keyed with the state. tables[0..7] are the eight round tables (the host's
// whirlpool_tables, or the device's shared-memory copies); rc points at the ten round constants,
// each XORed into row 0 of the round key.
TOLLARD_HD void whirlpool_transform(uint64_t state[8], const uint64_t m[8], const uint64_t* const tables[8],
                                    const uint64_t* rc)
{
    uint64_t key[8], cipher[8], next[8];
    for (int i = 0; i < 8; i++) {
        key[i] = state[i];
        cipher[i] = m[i] ^ state[i];
    }
    for (int r = 0; r < 10; r++) {
        whirlpool_round(key, next, tables);
        next[0] ^= rc[r];
        for (int i = 0; i < 8; i++) key[i] = next[i];
        whirlpool_round(cipher, next, tables);
        for (int i = 0; i < 8; i++) cipher[i] = next[i] ^ key[i];
    }
    for (int i = 0; i < 8; i++) state[i] ^= cipher[i] ^ m[i];
}

// The same round from table 0 alone, for memory that holds one table in several copies: entry
// x of the caller's copy is t0[x * stride], and table j is table 0 rotated left by 8j bits.
// Table j + 4 is table j with its 32-bit halves swapped, so the eight lookups of an output row
// pair up into four and only three rotations remain:
//   row = P0 ^ rotl8(P1 ^ rotl8(P2 ^ rotl8(P3)))   with Pj = T0[a_j] ^ swap(T0[b_j]),
// a_j being byte j of input row i - j and b_j byte j + 4 of input row i - j - 4.
TOLLARD_HD uint64_t whirlpool_swap_halves(uint64_t x) { return (x << 32) | (x >> 32); }
TOLLARD_HD uint64_t whirlpool_rotl8(uint64_t x) { return (x << 8) | (x >> 56); }

// Byte k (0 = least significant) of a row word, as a table index.
TOLLARD_HD uint32_t whirlpool_byte(uint64_t row, int k) { return TOLLARD_BYTE64(row, k); }

template <unsigned stride, int i>
TOLLARD_HD uint64_t whirlpool_rotated_row(const uint64_t in[8], const uint64_t* t0)
{
    uint64_t p[4];
    for (int j = 0; j < 4; j++)
        p[j] = t0[whirlpool_byte(in[(i - j) & 7], j) * stride] ^
               whirlpool_swap_halves(t0[whirlpool_byte(in[(i - j - 4) & 7], j + 4) * stride]);
    return p[0] ^ whirlpool_rotl8(p[1] ^ whirlpool_rotl8(p[2] ^ whirlpool_rotl8(p[3])));
}

template <unsigned stride, int... i>
TOLLARD_HD void whirlpool_rotated_rows(const uint64_t in[8], uint64_t out[8], const uint64_t* t0,
                                       std::integer_sequence<int, i...>)
{
    ((out[i] = whirlpool_rotated_row<stride, i>(in, t0)), ...);
}

template <unsigned stride>
TOLLARD_HD void whirlpool_rotated_round(const uint64_t in[8], uint64_t out[8], const uint64_t* t0)
{
    whirlpool_rotated_rows<stride>(in, out, t0, std::make_integer_sequence<int, 8>{});
}

// Table j entry x from table 0 (as above).
template <unsigned stride>
TOLLARD_HD uint64_t whirlpool_rotated_lookup(const uint64_t* t0, int j, uint32_t x)
{
    const uint64_t e = t0[x * stride];
    return j ? (e << (8 * j)) | (e >> (64 - 8 * j)) : e;
}

// The round forms a kernel can take: form::round(in, out, tables) is a round without its key
// addition, form::row_lookup(tables, j, row) entry (byte j of row) of table j. This one reads
// table 0 alone (tables is t0 as above), one row per word.
template <unsigned stride>
struct whirlpool_table0_form {
    static TOLLARD_HD void round(const uint64_t in[8], uint64_t out[8], const uint64_t* t0)
    {
        whirlpool_rotated_round<stride>(in, out, t0);
    }
    // Table j at byte j of row.
    static TOLLARD_HD uint64_t row_lookup(const uint64_t* t0, int j, uint64_t row)
    {
        return whirlpool_rotated_lookup<stride>(t0, j, whirlpool_byte(row, j));
    }
};

// One compression (as whirlpool_transform) in a round form, on the form's word (uint64_t, one
// nonce's row; or the rows of several nonces, which the form's round takes).
template <typename form, typename word = uint64_t>
TOLLARD_HD void whirlpool_form_transform(word state[8], const word m[8], const uint64_t* tables, const uint64_t* rc)
{
#if TOLLARD_X86_PATHS
    // A form of the CPU device may run the whole compression its own way (whirlpool_avx2_form).
    if constexpr (requires { form::transform(state, m, tables, rc); }) {
        form::transform(state, m, tables, rc);
        return;
    }
#endif
    word key[8], cipher[8], next[8];
    for (int i = 0; i < 8; i++) {
        key[i] = state[i];
        cipher[i] = m[i] ^ state[i];
    }
    for (int r = 0; r < 10; r++) {
        form::round(key, next, tables);
        next[0] ^= rc[r];
        for (int i = 0; i < 8; i++) key[i] = next[i];
        form::round(cipher, next, tables);
        for (int i = 0; i < 8; i++) cipher[i] = next[i] ^ key[i];
    }
    for (int i = 0; i < 8; i++) state[i] ^= cipher[i] ^ m[i];
}

// One compression (as whirlpool_transform) over table 0 alone.
template <unsigned stride>
TOLLARD_HD void whirlpool_rotated_transform(uint64_t state[8], const uint64_t m[8], const uint64_t* t0,
                                            const uint64_t* rc)
{
    whirlpool_form_transform<whirlpool_table0_form<stride>>(state, m, t0, rc);
}

#if TOLLARD_X86_PATHS
// The CPU device's form (BMI2): the eight tables one after the other (tables is
// whirlpool_tables[0], table j at tables + 256 j), the round taken input row by input row. Each
// input row is read once into a register; its bytes come off it in pairs through the low and
// high byte registers (its copies rotated by 16, 32 and 48 bits with rorx), and each lookup is
// XORed straight from the table into the output row it feeds, one base register addressing all
// eight tables. Table 0 and its rotations from C++ read every byte from memory instead, twice
// the loads, which bound the round; g++ left to itself with this order spills the indexes.
// The assembly takes 13 general registers, which leaves g++ enough at every optimisation level
// and with a frame pointer (one index register, reused; the tables, constant words, need no
// memory operand of their own).
#define TOLLARD_WP_PAIR(y, op, off, a, b)                                                   \
    "movzbl %b[" y "], %k[x]\n\t" op " " #off "(%[t],%q[x],8), %[" #a "]\n\tmovzbl %h[" y "], %k[x]\n\t" op \
    " " #off "+2048(%[t],%q[x],8), %[" #b "]\n\t"
#define TOLLARD_WP_ROW(k, op, a0, a1, a2, a3, a4, a5, a6, a7)                       \
    "movq " #k "(%[in]), %[w]\n\t" TOLLARD_WP_PAIR("w", op, 0, a0, a1)      \
    "rorxq $16, %[w], %[y]\n\t" TOLLARD_WP_PAIR("y", op, 4096, a2, a3)               \
    "rorxq $32, %[w], %[y]\n\t" TOLLARD_WP_PAIR("y", op, 8192, a4, a5)               \
    "rorxq $48, %[w], %[y]\n\t" TOLLARD_WP_PAIR("y", op, 12288, a6, a7)
struct whirlpool_x86_form {
    static inline void round(const uint64_t in[8], uint64_t out[8], const uint64_t* tables)
    {
        uint64_t o0, o1, o2, o3, o4, o5, o6, o7, w, y, x;
        asm(TOLLARD_WP_ROW(0, "movq", o0, o1, o2, o3, o4, o5, o6, o7)
            TOLLARD_WP_ROW(8, "xorq", o1, o2, o3, o4, o5, o6, o7, o0)
            TOLLARD_WP_ROW(16, "xorq", o2, o3, o4, o5, o6, o7, o0, o1)
            TOLLARD_WP_ROW(24, "xorq", o3, o4, o5, o6, o7, o0, o1, o2)
            TOLLARD_WP_ROW(32, "xorq", o4, o5, o6, o7, o0, o1, o2, o3)
            TOLLARD_WP_ROW(40, "xorq", o5, o6, o7, o0, o1, o2, o3, o4)
            TOLLARD_WP_ROW(48, "xorq", o6, o7, o0, o1, o2, o3, o4, o5)
            TOLLARD_WP_ROW(56, "xorq", o7, o0, o1, o2, o3, o4, o5, o6)
            : [o0] "=&r"(o0), [o1] "=&r"(o1), [o2] "=&r"(o2), [o3] "=&r"(o3), [o4] "=&r"(o4), [o5] "=&r"(o5),
              [o6] "=&r"(o6), [o7] "=&r"(o7), [w] "=&Q"(w), [y] "=&Q"(y), [x] "=&Q"(x)
            : [in] "r"(in), [t] "r"(tables), "m"(*(const uint64_t(*)[8])in));
        out[0] = o0, out[1] = o1, out[2] = o2, out[3] = o3, out[4] = o4, out[5] = o5, out[6] = o6, out[7] = o7;
    }
    static inline uint64_t row_lookup(const uint64_t* tables, int j, uint64_t row)
    {
        return tables[256 * j + whirlpool_byte(row, j)];
    }
};
#undef TOLLARD_WP_ROW
#undef TOLLARD_WP_PAIR

// Products in Whirlpool's field for the AVX-512 form (below): the product by a constant c is an
// affine map of the bytes over GF(2), one gf2p8affineqb with its matrix (GFNI's own multiply
// takes AES's polynomial, not Whirlpool's x^8 + x^4 + x^3 + x^2 + 1).
namespace whirlpool_detail {

constexpr uint8_t gf_multiply(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    for (int k = 0; k < 8; k++) {
        if (b & (1 << k)) product ^= a;
        a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1d : 0));
    }
    return product;
}

// The matrix of gf2p8affineqb for the product by c: output bit i is the parity of the input
// bits that byte 7 - i of the matrix selects, and input bit k contributes c x^k.
constexpr uint64_t gf_product_matrix(uint8_t c)
{
    uint64_t matrix = 0;
    for (int i = 0; i < 8; i++) {
        uint64_t row = 0;
        for (int k = 0; k < 8; k++)
            if ((gf_multiply(c, uint8_t(1 << k)) >> i) & 1) row |= uint64_t(1) << k;
        matrix |= row << (8 * (7 - i));
    }
    return matrix;
}

}  // namespace whirlpool_detail

// The CPU device's AVX2 form: Whirlpool byte-sliced across 32 consecutive nonces. A row of the
// 32 nonces' states is eight ymm registers, one per column: byte k of the row of nonce t + n is
// byte n of column k (whirlpool_byte_rows). pi then only renames registers; gamma is the S-box
// from its 4-bit mini-boxes, looked up 32 bytes at a time with vpshufb: the input's high nibble
// through E, its low one through E^-1, both XORed into R, R's output XORed back into each and
// the two looked up once more through E and E^-1. theta (byte_sliced_row) multiplies by 2 in
// Whirlpool's field by doubling (an add and a blend; the products of S from tables of E and
// E^-1 instead, six more vpshufb a byte, were slower). About 27 vector operations per byte
// position and round for 32 nonces, where the BMI2 form runs a load and an XOR per byte and
// nonce.
struct whirlpool_byte_rows {
    __m256i column[8];
};

template <> struct lane_traits<whirlpool_byte_rows> {
    using scalar = uint64_t;
    static constexpr int lanes = 32;
};

namespace whirlpool_detail {

// The mini-boxes (hexadecimal digits as the Whirlpool submission gives them).
inline constexpr uint8_t mini_e[16] = {0x1, 0xB, 0x9, 0xC, 0xD, 0x6, 0xF, 0x3, 0xE, 0x8, 0x7, 0x4, 0xA, 0x2, 0x5, 0x0};
inline constexpr uint8_t mini_r[16] = {0x7, 0xC, 0xB, 0xD, 0xE, 0x4, 0x9, 0xF, 0x6, 0x3, 0x8, 0xA, 0x2, 0x5, 0x1, 0x0};

constexpr uint8_t mini_e_inverse(uint8_t v)
{
    uint8_t i = 0;
    while (mini_e[i] != v) i++;
    return i;
}

// A vpshufb table: 16 entries, repeated in both 128-bit halves (vpshufb looks up within each).
struct nibble_table {
    alignas(32) uint8_t byte[32];
};

enum class mini_box { e, e_inverse, r, e_high };

// Entry n of box (e_high: E(n) as the high nibble).
constexpr nibble_table make_nibble_table(mini_box box)
{
    nibble_table table{};
    for (int n = 0; n < 32; n++) {
        const uint8_t x = uint8_t(n & 15);
        if (box == mini_box::e) table.byte[n] = mini_e[x];
        if (box == mini_box::e_inverse) table.byte[n] = mini_e_inverse(x);
        if (box == mini_box::r) table.byte[n] = mini_r[x];
        if (box == mini_box::e_high) table.byte[n] = uint8_t(mini_e[x] << 4);
    }
    return table;
}

struct nibble_tables {
    nibble_table e, e_inverse, r, e_high;
};

inline constexpr nibble_tables nibbles = {make_nibble_table(mini_box::e), make_nibble_table(mini_box::e_inverse),
                                          make_nibble_table(mini_box::r), make_nibble_table(mini_box::e_high)};

TOLLARD_TARGET_AVX2 inline __m256i lookup(const nibble_table& table, __m256i index)
{
    return _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(table.byte)), index);
}

// 2x in GF(2^8) mod x^8 + x^4 + x^3 + x^2 + 1: x + x, with 0x1d XORed in where the top bit
// was set (the blend takes it from x's own top bits).
TOLLARD_TARGET_AVX2 inline __m256i twice(__m256i x)
{
    const __m256i doubled = _mm256_add_epi8(x, x);
    return _mm256_blendv_epi8(doubled, _mm256_xor_si256(doubled, _mm256_set1_epi8(0x1d)), x);
}

// S(x) for 32 bytes x.
TOLLARD_TARGET_AVX2 inline __m256i sbox_value(__m256i x)
{
    const __m256i low_nibble = _mm256_set1_epi8(0x0f);
    const __m256i a = lookup(nibbles.e, _mm256_and_si256(_mm256_srli_epi16(x, 4), low_nibble));
    const __m256i b = lookup(nibbles.e_inverse, _mm256_and_si256(x, low_nibble));
    const __m256i r = lookup(nibbles.r, _mm256_xor_si256(a, b));
    return _mm256_xor_si256(lookup(nibbles.e_high, _mm256_xor_si256(a, r)),
                            lookup(nibbles.e_inverse, _mm256_xor_si256(b, r)));
}

inline constexpr int circulant[8] = {1, 1, 4, 1, 8, 5, 2, 9};

// c times s in Whirlpool's field, c < 16 (the circulant's coefficients), from powers[b] = 2^b s.
TOLLARD_TARGET_AVX2 inline __m256i times(const __m256i powers[4], int c)
{
    __m256i r = _mm256_setzero_si256();
    for (int bit = 0; bit < 4; bit++)
        if ((c >> bit) & 1) r = _mm256_xor_si256(r, powers[bit]);
    return r;
}

// Output row i: byte j comes from column j of input row i - j, and with b_j its S-box value,
// output byte k is the XOR over j of C[(k - j) mod 8] b_j. The coefficient is odd at the
// distances 0, 1, 3, 5 and 7, so besides b_k an even byte takes every odd b once and an odd
// byte every even one (two parities); what is left, 2 at distance 6, 4 at 2 and 5, 8 at 4 and
// 7, is in Horner's form 2 (b_{k-6} + 2 (v_k + 2 v_{k-2})) with v_k = b_{k-2} + b_{k-5}:
// three doublings a byte (with the multiples of every b_j instead, 2, 4 and 8 b_j XORed
// into their six outputs, it was slower). With keyed, the row of key is added as it is stored.
template <bool keyed, int i, int... j>
TOLLARD_TARGET_AVX2 inline void byte_sliced_row(const whirlpool_byte_rows in[8], whirlpool_byte_rows& out,
                                                const whirlpool_byte_rows* key, std::integer_sequence<int, j...>)
{
    const __m256i b[8] = {sbox_value(in[(i - j) & 7].column[j])...};
    __m256i v[8];
    for (int k = 0; k < 8; k++) v[k] = _mm256_xor_si256(b[(k + 6) & 7], b[(k + 3) & 7]);
    const __m256i odd = _mm256_xor_si256(_mm256_xor_si256(b[1], b[3]), _mm256_xor_si256(b[5], b[7]));
    const __m256i even = _mm256_xor_si256(_mm256_xor_si256(b[0], b[2]), _mm256_xor_si256(b[4], b[6]));
    for (int k = 0; k < 8; k++) {
        const __m256i inner = _mm256_xor_si256(v[k], twice(v[(k + 6) & 7]));
        const __m256i middle = _mm256_xor_si256(b[(k + 2) & 7], twice(inner));
        __m256i c = _mm256_xor_si256(_mm256_xor_si256(b[k], (k & 1) ? even : odd), twice(middle));
        if constexpr (keyed) c = _mm256_xor_si256(c, key[i].column[k]);
        out.column[k] = c;
    }
}

template <bool keyed, int... i>
TOLLARD_TARGET_AVX2 inline void byte_sliced_rows(const whirlpool_byte_rows in[8], whirlpool_byte_rows out[8],
                                                 const whirlpool_byte_rows* key, std::integer_sequence<int, i...>)
{
    (byte_sliced_row<keyed, i>(in, out[i], key, std::make_integer_sequence<int, 8>{}), ...);
}

}  // namespace whirlpool_detail

TOLLARD_TARGET_AVX2 inline whirlpool_byte_rows operator^(const whirlpool_byte_rows& a, const whirlpool_byte_rows& b)
{
    whirlpool_byte_rows r;
    for (int k = 0; k < 8; k++) r.column[k] = _mm256_xor_si256(a.column[k], b.column[k]);
    return r;
}

TOLLARD_TARGET_AVX2 inline whirlpool_byte_rows& operator^=(whirlpool_byte_rows& a, const whirlpool_byte_rows& b)
{
    return a = a ^ b;
}

// The same row in every nonce.
template <> TOLLARD_TARGET_AVX2 inline whirlpool_byte_rows splat<whirlpool_byte_rows>(uint64_t x)
{
    // x in every 64-bit word, then byte k of it in every byte of column k.
    const __m256i words = _mm256_set1_epi64x(int64_t(x));
    whirlpool_byte_rows r;
    for (int k = 0; k < 8; k++) r.column[k] = _mm256_shuffle_epi8(words, _mm256_set1_epi8(char(k)));
    return r;
}

TOLLARD_TARGET_AVX2 inline whirlpool_byte_rows& operator^=(whirlpool_byte_rows& a, uint64_t x)
{
    return a = a ^ splat<whirlpool_byte_rows>(x);
}

// Nonce t + n in lane n: the low half is start_nonce's, the high half start_nonce's plus t + n
// (modulo 2^32), as m7_thread_nonce.
template <> TOLLARD_TARGET_AVX2 inline whirlpool_byte_rows thread_nonces<whirlpool_byte_rows>(uint64_t start_nonce, int32_t t)
{
    whirlpool_byte_rows r = splat<whirlpool_byte_rows>(start_nonce);
    alignas(32) uint8_t high[4][32];
    for (uint32_t n = 0; n < 32; n++) {
        const uint32_t hi = uint32_t(start_nonce >> 32) + uint32_t(t) + n;
        for (int k = 0; k < 4; k++) high[k][n] = uint8_t(hi >> (8 * k));
    }
    for (int k = 0; k < 4; k++) r.column[4 + k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(high[k]));
    return r;
}

// The 32 nonces' rows as 64-bit words at p[0..31]: the columns' bytes interleaved into 16-,
// 32- and 64-bit words (within each 128-bit half: nonces 0..15 in the low halves, 16..31 in
// the high ones), then the halves put in nonce order.
template <> TOLLARD_TARGET_AVX2 inline void lane_store<whirlpool_byte_rows>(uint64_t* p, const whirlpool_byte_rows& x)
{
    const __m256i* c = x.column;
    const __m256i b01l = _mm256_unpacklo_epi8(c[0], c[1]), b01h = _mm256_unpackhi_epi8(c[0], c[1]);
    const __m256i b23l = _mm256_unpacklo_epi8(c[2], c[3]), b23h = _mm256_unpackhi_epi8(c[2], c[3]);
    const __m256i b45l = _mm256_unpacklo_epi8(c[4], c[5]), b45h = _mm256_unpackhi_epi8(c[4], c[5]);
    const __m256i b67l = _mm256_unpacklo_epi8(c[6], c[7]), b67h = _mm256_unpackhi_epi8(c[6], c[7]);
    // Bytes 0..3 (q) and 4..7 (r) of nonces 0..3, 4..7, 8..11, 12..15 (and 16 further up).
    const __m256i q0 = _mm256_unpacklo_epi16(b01l, b23l), q1 = _mm256_unpackhi_epi16(b01l, b23l);
    const __m256i q2 = _mm256_unpacklo_epi16(b01h, b23h), q3 = _mm256_unpackhi_epi16(b01h, b23h);
    const __m256i r0 = _mm256_unpacklo_epi16(b45l, b67l), r1 = _mm256_unpackhi_epi16(b45l, b67l);
    const __m256i r2 = _mm256_unpacklo_epi16(b45h, b67h), r3 = _mm256_unpackhi_epi16(b45h, b67h);
    // Words of nonces 2w, 2w + 1 (and 16 further up).
    const __m256i w0 = _mm256_unpacklo_epi32(q0, r0), w1 = _mm256_unpackhi_epi32(q0, r0);
    const __m256i w2 = _mm256_unpacklo_epi32(q1, r1), w3 = _mm256_unpackhi_epi32(q1, r1);
    const __m256i w4 = _mm256_unpacklo_epi32(q2, r2), w5 = _mm256_unpackhi_epi32(q2, r2);
    const __m256i w6 = _mm256_unpacklo_epi32(q3, r3), w7 = _mm256_unpackhi_epi32(q3, r3);
    __m256i* out = reinterpret_cast<__m256i*>(p);
    _mm256_storeu_si256(out + 0, _mm256_permute2x128_si256(w0, w1, 0x20));
    _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(w2, w3, 0x20));
    _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(w4, w5, 0x20));
    _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(w6, w7, 0x20));
    _mm256_storeu_si256(out + 4, _mm256_permute2x128_si256(w0, w1, 0x31));
    _mm256_storeu_si256(out + 5, _mm256_permute2x128_si256(w2, w3, 0x31));
    _mm256_storeu_si256(out + 6, _mm256_permute2x128_si256(w4, w5, 0x31));
    _mm256_storeu_si256(out + 7, _mm256_permute2x128_si256(w6, w7, 0x31));
}

struct whirlpool_avx2_form {
    // A round of 32 nonces' rows (the tables are the nibble tables above, not the argument).
    TOLLARD_TARGET_AVX2 static inline void round(const whirlpool_byte_rows in[8], whirlpool_byte_rows out[8],
                                                 const uint64_t*)
    {
        whirlpool_detail::byte_sliced_rows<false>(in, out, nullptr, std::make_integer_sequence<int, 8>{});
    }
    // The compression (whirlpool_form_transform takes it): the key and the cipher state each in
    // two buffers that the rounds alternate between, and every round adding what follows it as
    // it stores its rows (a cipher round its key, a key round its round constant's rows), so
    // that no state is copied or passed over again. Each loop step is one round, key and cipher
    // rounds alike: with two or four rounds a step the loop's code outgrew the instruction
    // cache (46 KB for four, 157 ns a nonce for two, 141 for one). The step's kind is hidden
    // from the optimiser, which would otherwise unroll the loop by two again.
    TOLLARD_TARGET_AVX2 static inline void transform(whirlpool_byte_rows state[8], const whirlpool_byte_rows m[8],
                                                     const uint64_t*, const uint64_t* rc)
    {
        using whirlpool_detail::byte_sliced_rows;
        constexpr auto rows = std::make_integer_sequence<int, 8>{};
        whirlpool_byte_rows key[2][8], cipher[2][8];
        for (int i = 0; i < 8; i++) {
            key[0][i] = state[i];
            cipher[0][i] = m[i] ^ state[i];
        }
        whirlpool_byte_rows constant[8];
        for (int i = 1; i < 8; i++) constant[i] = whirlpool_byte_rows{};
        whirlpool_byte_rows* in[2] = {key[0], cipher[0]};
        whirlpool_byte_rows* out[2] = {key[1], cipher[1]};
#pragma GCC unroll 1
        for (int h = 0; h < 20; h++) {
            int kind = h & 1;  // 0: the key's round, 1: the cipher's
            asm("" : "+r"(kind));
            const whirlpool_byte_rows* add = out[0];
            if (kind == 0) {
                constant[0] = splat<whirlpool_byte_rows>(rc[h >> 1]);
                add = constant;
            }
            byte_sliced_rows<true>(in[kind], out[kind], add, rows);
            if (kind == 1) {
                std::swap(in[0], out[0]);
                std::swap(in[1], out[1]);
            }
        }
        for (int i = 0; i < 8; i++) state[i] ^= in[1][i] ^ m[i];
    }
    // Table j at byte j of each nonce's row: byte k is C[(k - j) mod 8] S(x).
    TOLLARD_TARGET_AVX2 static inline whirlpool_byte_rows row_lookup(const uint64_t*, int j,
                                                                     const whirlpool_byte_rows& row)
    {
        using whirlpool_detail::twice;
        __m256i powers[4];
        powers[0] = whirlpool_detail::sbox_value(row.column[j]);
        for (int bit = 1; bit < 4; bit++) powers[bit] = twice(powers[bit - 1]);
        whirlpool_byte_rows r;
        for (int k = 0; k < 8; k++) r.column[k] = whirlpool_detail::times(powers, whirlpool_detail::circulant[(k - j) & 7]);
        return r;
    }
};

// The CPU device's byte-sliced AVX-512 form (VBMI and GFNI): whirlpool_avx2_form's layout over
// 64 consecutive nonces, one byte of each in every zmm byte lane (whirlpool_wide_byte_rows:
// column k holds byte k of each nonce's row). gamma is the S-box itself, two 128-byte table
// permutes (vpermi2b on the byte's low seven bits) and a byte blend on its top bit; theta is
// the AVX2 form's (two parities and Horner's form), each doubling one gf2p8affineqb with the
// matrix of the product by 2 in Whirlpool's field; the key is added with the last XOR of
// every output byte (vpternlogq). About 14 vector operations per byte position and round for
// 64 nonces (the AVX2 form about 27 for 32).
struct whirlpool_wide_byte_rows {
    __m512i column[8];
};

template <> struct lane_traits<whirlpool_wide_byte_rows> {
    using scalar = uint64_t;
    static constexpr int lanes = 64;
};

namespace whirlpool_detail {

// The S-box in four registers of 64 entries.
struct wide_sbox {
    __m512i quarter[4];
};

TOLLARD_TARGET_AVX512_GFNI inline wide_sbox load_wide_sbox(const uint64_t* sbox)
{
    return {{_mm512_load_si512(sbox), _mm512_load_si512(sbox + 8), _mm512_load_si512(sbox + 16),
             _mm512_load_si512(sbox + 24)}};
}

// S(x) for 64 bytes x.
TOLLARD_TARGET_AVX512_GFNI inline __m512i sbox_value(__m512i x, const wide_sbox& s)
{
    const __m512i low = _mm512_permutex2var_epi8(s.quarter[0], x, s.quarter[1]);
    const __m512i high = _mm512_permutex2var_epi8(s.quarter[2], x, s.quarter[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

// 2x in Whirlpool's field for 64 bytes.
TOLLARD_TARGET_AVX512_GFNI inline __m512i twice(__m512i x)
{
    return _mm512_gf2p8affine_epi64_epi8(x, _mm512_set1_epi64(int64_t(gf_product_matrix(2))), 0);
}

// Output row i as byte_sliced_row computes it, on 64 nonces.
template <bool keyed, int i, int... j>
TOLLARD_TARGET_AVX512_GFNI inline void wide_sliced_row(const whirlpool_wide_byte_rows in[8],
                                                       whirlpool_wide_byte_rows& out, const wide_sbox& s,
                                                       const whirlpool_wide_byte_rows* key,
                                                       std::integer_sequence<int, j...>)
{
    constexpr int xor3 = 0x96;
    const __m512i b[8] = {sbox_value(in[(i - j) & 7].column[j], s)...};
    __m512i v[8];
    for (int k = 0; k < 8; k++) v[k] = _mm512_xor_si512(b[(k + 6) & 7], b[(k + 3) & 7]);
    const __m512i odd = _mm512_ternarylogic_epi64(b[1], b[3], _mm512_xor_si512(b[5], b[7]), xor3);
    const __m512i even = _mm512_ternarylogic_epi64(b[0], b[2], _mm512_xor_si512(b[4], b[6]), xor3);
    for (int k = 0; k < 8; k++) {
        const __m512i inner = _mm512_xor_si512(v[k], twice(v[(k + 6) & 7]));
        const __m512i middle = _mm512_xor_si512(b[(k + 2) & 7], twice(inner));
        __m512i c = _mm512_ternarylogic_epi64(b[k], (k & 1) ? even : odd, twice(middle), xor3);
        if constexpr (keyed) c = _mm512_xor_si512(c, key[i].column[k]);
        out.column[k] = c;
    }
}

template <bool keyed, int... i>
TOLLARD_TARGET_AVX512_GFNI inline void wide_sliced_rows(const whirlpool_wide_byte_rows in[8],
                                                        whirlpool_wide_byte_rows out[8], const wide_sbox& s,
                                                        const whirlpool_wide_byte_rows* key,
                                                        std::integer_sequence<int, i...>)
{
    (wide_sliced_row<keyed, i>(in, out[i], s, key, std::make_integer_sequence<int, 8>{}), ...);
}

}  // namespace whirlpool_detail

TOLLARD_TARGET_AVX512_GFNI inline whirlpool_wide_byte_rows operator^(const whirlpool_wide_byte_rows& a,
                                                                     const whirlpool_wide_byte_rows& b)
{
    whirlpool_wide_byte_rows r;
    for (int k = 0; k < 8; k++) r.column[k] = _mm512_xor_si512(a.column[k], b.column[k]);
    return r;
}

TOLLARD_TARGET_AVX512_GFNI inline whirlpool_wide_byte_rows& operator^=(whirlpool_wide_byte_rows& a,
                                                                       const whirlpool_wide_byte_rows& b)
{
    return a = a ^ b;
}

template <> TOLLARD_TARGET_AVX512_GFNI inline whirlpool_wide_byte_rows splat<whirlpool_wide_byte_rows>(uint64_t x)
{
    const __m512i words = _mm512_set1_epi64(int64_t(x));
    whirlpool_wide_byte_rows r;
    for (int k = 0; k < 8; k++) r.column[k] = _mm512_shuffle_epi8(words, _mm512_set1_epi8(char(k)));
    return r;
}

TOLLARD_TARGET_AVX512_GFNI inline whirlpool_wide_byte_rows& operator^=(whirlpool_wide_byte_rows& a, uint64_t x)
{
    return a = a ^ splat<whirlpool_wide_byte_rows>(x);
}

// Nonce t + n in lane n (as the AVX2 form's): byte k of the high half, start_nonce's high half
// plus t + n, from four words of 16 sums narrowed to bytes.
template <>
TOLLARD_TARGET_AVX512_GFNI inline whirlpool_wide_byte_rows thread_nonces<whirlpool_wide_byte_rows>(uint64_t start_nonce,
                                                                                                int32_t t)
{
    using words32 = uint32_t __attribute__((vector_size(64)));
    whirlpool_wide_byte_rows r = splat<whirlpool_wide_byte_rows>(start_nonce);
    const __m512i base = _mm512_add_epi32(_mm512_set1_epi32(int32_t(uint32_t(start_nonce >> 32) + uint32_t(t))),
                                          _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
    __m512i sums[4];
    for (int q = 0; q < 4; q++) sums[q] = _mm512_add_epi32(base, _mm512_set1_epi32(16 * q));
    for (int k = 0; k < 4; k++) {
        __m128i bytes[4];
        for (int q = 0; q < 4; q++)
            bytes[q] = _mm512_maskz_cvtepi32_epi8(0xffff, __m512i(words32(sums[q]) >> (8 * k)));
        __m512i column = _mm512_castsi128_si512(bytes[0]);
        column = _mm512_inserti32x4(column, bytes[1], 1);
        column = _mm512_inserti32x4(column, bytes[2], 2);
        r.column[4 + k] = _mm512_inserti32x4(column, bytes[3], 3);
    }
    return r;
}

// The 64 nonces' rows as 64-bit words at p[0..63]: the AVX2 form's three levels of unpacks
// (within each 128-bit quarter, word m holding nonces 16 q + 2m and 16 q + 2m + 1 in quarter
// q), then the quarters of words 0..3 and of words 4..7 transposed as a 4 by 4 matrix. The
// zero-masked intrinsics with every lane kept compile to the plain instructions; the plain
// intrinsics' undefined pass-through operand makes g++ 12 warn of an uninitialised value.
template <>
TOLLARD_TARGET_AVX512_GFNI inline void lane_store<whirlpool_wide_byte_rows>(uint64_t* p, const whirlpool_wide_byte_rows& x)
{
    const __m512i* c = x.column;
    __m512i b[8], q[8], w[8];
    for (int k = 0; k < 4; k++) {
        b[2 * k] = _mm512_unpacklo_epi8(c[2 * k], c[2 * k + 1]);
        b[2 * k + 1] = _mm512_unpackhi_epi8(c[2 * k], c[2 * k + 1]);
    }
    // Bytes 0..3 (q[0..3]) and 4..7 (q[4..7]) of nonces 0..3, 4..7, 8..11, 12..15 of each quarter.
    for (int h = 0; h < 2; h++) {
        q[4 * h + 0] = _mm512_unpacklo_epi16(b[4 * h], b[4 * h + 2]);
        q[4 * h + 1] = _mm512_unpackhi_epi16(b[4 * h], b[4 * h + 2]);
        q[4 * h + 2] = _mm512_unpacklo_epi16(b[4 * h + 1], b[4 * h + 3]);
        q[4 * h + 3] = _mm512_unpackhi_epi16(b[4 * h + 1], b[4 * h + 3]);
    }
    for (int m = 0; m < 4; m++) {
        w[2 * m] = _mm512_maskz_unpacklo_epi32(0xffff, q[m], q[4 + m]);
        w[2 * m + 1] = _mm512_maskz_unpackhi_epi32(0xffff, q[m], q[4 + m]);
    }
    for (int h = 0; h < 2; h++) {
        const __m512i* s = w + 4 * h;
        const __m512i t0 = _mm512_maskz_shuffle_i64x2(0xff, s[0], s[1], 0x44);
        const __m512i t1 = _mm512_maskz_shuffle_i64x2(0xff, s[0], s[1], 0xee);
        const __m512i t2 = _mm512_maskz_shuffle_i64x2(0xff, s[2], s[3], 0x44);
        const __m512i t3 = _mm512_maskz_shuffle_i64x2(0xff, s[2], s[3], 0xee);
        // Output word 2 q + h: nonces 16 q + 8 h .. + 7, quarter q of s[0..3].
        _mm512_storeu_si512(p + 8 * (0 + h), _mm512_maskz_shuffle_i64x2(0xff, t0, t2, 0x88));
        _mm512_storeu_si512(p + 8 * (2 + h), _mm512_maskz_shuffle_i64x2(0xff, t0, t2, 0xdd));
        _mm512_storeu_si512(p + 8 * (4 + h), _mm512_maskz_shuffle_i64x2(0xff, t1, t3, 0x88));
        _mm512_storeu_si512(p + 8 * (6 + h), _mm512_maskz_shuffle_i64x2(0xff, t1, t3, 0xdd));
    }
}

struct whirlpool_avx512_sliced_form {
    // A round of 64 nonces' rows; sbox is the S-box (256 bytes aligned to 64).
    TOLLARD_TARGET_AVX512_GFNI static inline void round(const whirlpool_wide_byte_rows in[8],
                                                        whirlpool_wide_byte_rows out[8], const uint64_t* sbox)
    {
        whirlpool_detail::wide_sliced_rows<false>(in, out, whirlpool_detail::load_wide_sbox(sbox), nullptr,
                                                  std::make_integer_sequence<int, 8>{});
    }
    // The compression as whirlpool_avx2_form::transform.
    TOLLARD_TARGET_AVX512_GFNI static inline void transform(whirlpool_wide_byte_rows state[8],
                                                            const whirlpool_wide_byte_rows m[8], const uint64_t* sbox,
                                                            const uint64_t* rc)
    {
        using whirlpool_detail::wide_sliced_rows;
        constexpr auto rows = std::make_integer_sequence<int, 8>{};
        const whirlpool_detail::wide_sbox s = whirlpool_detail::load_wide_sbox(sbox);
        whirlpool_wide_byte_rows key[2][8], cipher[2][8];
        for (int i = 0; i < 8; i++) {
            key[0][i] = state[i];
            cipher[0][i] = m[i] ^ state[i];
        }
        for (int r = 0; r < 10; r += 2) {
            wide_sliced_rows<false>(key[0], key[1], s, nullptr, rows);
            key[1][0] ^= rc[r];
            wide_sliced_rows<true>(cipher[0], cipher[1], s, key[1], rows);
            wide_sliced_rows<false>(key[1], key[0], s, nullptr, rows);
            key[0][0] ^= rc[r + 1];
            wide_sliced_rows<true>(cipher[1], cipher[0], s, key[0], rows);
        }
        for (int i = 0; i < 8; i++) state[i] ^= cipher[0][i] ^ m[i];
    }
    // Table j at byte j of each nonce's row: byte k is C[(k - j) mod 8] S(x).
    TOLLARD_TARGET_AVX512_GFNI static inline whirlpool_wide_byte_rows row_lookup(const uint64_t* sbox, int j,
                                                                                 const whirlpool_wide_byte_rows& row)
    {
        using whirlpool_detail::twice;
        __m512i powers[4];
        powers[0] = whirlpool_detail::sbox_value(row.column[j], whirlpool_detail::load_wide_sbox(sbox));
        for (int bit = 1; bit < 4; bit++) powers[bit] = twice(powers[bit - 1]);
        whirlpool_wide_byte_rows r;
        for (int k = 0; k < 8; k++) {
            __m512i product = _mm512_setzero_si512();
            const int c = whirlpool_detail::circulant[(k - j) & 7];
            for (int bit = 0; bit < 4; bit++)
                if ((c >> bit) & 1) product = _mm512_xor_si512(product, powers[bit]);
            r.column[k] = product;
        }
        return r;
    }
};
#endif

// Host tables, in this file's orientation. Entry x of table k is S(x) times row k of the
// circulant matrix cir(1, 1, 4, 1, 8, 5, 2, 9) over GF(2^8) mod x^8 + x^4 + x^3 + x^2 + 1, byte
// c of the entry being column c; so table k is table 0 rotated left by 8k bits. Round constant
// r (r = 1..10) holds S(8(r-1)) .. S(8(r-1)+7) from the least significant byte up. A test
// derives both from the S-box's mini-boxes E and R and from that definition.
extern const uint64_t whirlpool_tables[8][256];
extern const uint64_t whirlpool_round_constants[10];

// The pointers whirlpool_transform takes for the host tables.
extern const uint64_t* const whirlpool_table_pointers[8];

// One Whirlpool compression of a 64-byte block (eight little-endian rows) into state (host).
void whirlpool_compress(const uint8_t block[64], uint64_t state[8]);

// The standard Whirlpool digest (all-zero initial value, 0x80 padding, 256-bit big-endian bit
// length) of length bytes, written to out in standard byte order.
void whirlpool_digest(const uint8_t* data, size_t length, uint8_t out[64]);
