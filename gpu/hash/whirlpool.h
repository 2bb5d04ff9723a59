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

#include "gpu/device/qualifiers.h"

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

// One compression (as whirlpool_transform) in a round form.
template <typename form>
TOLLARD_HD void whirlpool_form_transform(uint64_t state[8], const uint64_t m[8], const uint64_t* tables,
                                         const uint64_t* rc)
{
    uint64_t key[8], cipher[8], next[8];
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
