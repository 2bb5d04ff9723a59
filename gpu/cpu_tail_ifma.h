// The CPU device's tail on AVX-512 IFMA: the products, then the final hash of 32 nonces on
// AVX-512 lanes (gpu/hash/sha256_lanes.h) and the check. The products take eight nonces at
// once, one in each 64-bit lane of a zmm register, their numbers as 52-bit limbs, every limb
// product two multiply-adds (vpmadd52luq adds the low 52 bits of a 52 x 52-bit product to a
// lane, vpmadd52huq the high 52), which this processor issues two a cycle, where mulx gives
// one 64 x 64-bit column of a single nonce a cycle. Only for x86-64 (TOLLARD_X86_PATHS), only
// inside functions compiled for TOLLARD_TARGET_IFMA and called where cpu_path() has avx512
// and ifma; nvcc never sees it.
//
// The same product as product_steps, grouped as a tree so that the long rows come last:
// (SHA-512 x Keccak-512) x ((Whirlpool x SHA-256) x ((HAVAL-256/5 x Tiger) x RIPEMD-160)),
// 961 limb products. Each factor of b bits takes ceil(b / 52) limbs, each partial product the
// limbs that its bit count needs (its top limbs beyond are zero, and not kept).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "gpu/device/lanes.h"
#include "gpu/device/qualifiers.h"
#include "gpu/hash/sha256_lanes.h"
#include "gpu/hit_bitmap.h"
#include "gpu/m7_reference.h"
#include "gpu/m7_tail.h"
#include "gpu/sha256_full.h"

#if TOLLARD_X86_PATHS

#include <immintrin.h>

#define TOLLARD_TARGET_IFMA TOLLARD_TARGET("avx2,avx512f,avx512bw,avx512dq,avx512vl,avx512ifma")

// Eight nonces' numbers, lane j nonce j's (the numbers' limbs: arrays of zmm, limb q in
// element q).
namespace ifma_detail {

constexpr int lanes = 8;
constexpr uint64_t limb_mask = (uint64_t(1) << 52) - 1;

// A zmm register of eight 64-bit lanes: shifts, masks and adds as GCC's vector operations,
// the multiply-adds as intrinsics (g++ 12's shift intrinsics warn of an uninitialized operand).
using zmm = u64x8;

TOLLARD_TARGET_IFMA inline zmm madd52lo(zmm sum, zmm a, zmm b)
{
    return zmm(_mm512_madd52lo_epu64(__m512i(sum), __m512i(a), __m512i(b)));
}
TOLLARD_TARGET_IFMA inline zmm madd52hi(zmm sum, zmm a, zmm b)
{
    return zmm(_mm512_madd52hi_epu64(__m512i(sum), __m512i(a), __m512i(b)));
}

// Limbs of a number of `bits` bits.
constexpr int limbs_of(int bits) { return (bits + 51) / 52; }

// Words 0..words - 1 of nonces t..t + 7 of a buffer in the batch layout (word k of nonce i at
// k * n + i): one unaligned load a word.
template <int words>
TOLLARD_TARGET_IFMA inline void load_words(const uint64_t* buffer, uint32_t t, uint32_t n, zmm (&w)[words])
{
#pragma GCC unroll 8
    for (int k = 0; k < words; k++) std::memcpy(&w[k], buffer + size_t(k) * n + t, sizeof w[k]);
}

// The 52-bit limbs of a number of `words` 64-bit words, word k in w[k].
template <int words, int limbs>
TOLLARD_TARGET_IFMA inline void to_limbs(const zmm (&w)[words], zmm (&l)[limbs])
{
    const zmm mask = zmm{} + limb_mask;
#pragma GCC unroll 16
    for (int q = 0; q < limbs; q++) {
        const int bit = 52 * q, k = bit / 64, s = bit % 64;
        zmm v = w[k] >> unsigned(s);
        if (s > 12 && k + 1 < words) v = v | (w[k + 1] << unsigned(64 - s));
        l[q] = v & mask;
    }
}

// Makes the next product (or chunk) read a number's limbs from memory, where the one before
// stored them: g++ otherwise forwards every stored limb to its later uses as a value of its own, all of
// them live from one product to the next, and then spills the windows' columns rather than
// those (every multiply-add through a store and a load).
template <int limbs> inline void from_memory(zmm (&l)[limbs]) { asm("" : : "r"(&l[0]) : "memory"); }

// The most limbs of x that a row of the product keeps in registers beside its window: a
// window of chunk + 1 columns, chunk limbs of x and the row's limb of y fill 22 of the 32 zmm
// registers.
constexpr int chunk = 10;

// Below this many limbs a row is shorter than the latency of its columns' two multiply-adds
// (four cycles each, two a cycle): such a chunk keeps the low and the high halves in columns
// of their own, two chains a column instead of one, added when the column closes.
constexpr int dual_below = 8;

// The columns of x * y that chunk x[c0 .. c0 + size - 1] adds (see multiply): its window walks
// y, closing column c0 + k after row k; the last chunk's columns are carried into out, an
// earlier one's are left in sum for the next, which starts its window from them.
template <int m, int n, int out_limbs, int c0, int size, bool first, bool final>
TOLLARD_TARGET_IFMA inline void multiply_chunk(const zmm (&x)[m], const zmm (&y)[n], zmm (&out)[out_limbs],
                                               zmm* sum, zmm& carry)
{
    constexpr bool dual = size < dual_below;
    const zmm mask = zmm{} + limb_mask;
    const auto close = [&](int c, zmm column) TOLLARD_TARGET_IFMA {
        if constexpr (final) {
            const zmm v = column + carry;
            if (c < out_limbs) out[c] = v & mask;
            carry = v >> 52;
        } else {
            sum[c] = column;
        }
    };
    // Columns below this chunk's lowest are whole once the chunks before have run.
    if constexpr (final && !first)
#pragma GCC unroll 64
        for (int c = 0; c < c0; c++) close(c, sum[c]);
    zmm lo[size + 1], hi[dual ? size + 1 : 1];
#pragma GCC unroll 16
    for (int i = 0; i <= size; i++) {
        lo[i] = first || c0 + i >= c0 + n ? zmm{} : sum[c0 + i];
        if constexpr (dual) hi[i] = zmm{};
    }
#pragma GCC unroll 64
    for (int k = 0; k < n; k++) {
        const zmm yk = y[k];
#pragma GCC unroll 16
        for (int i = 0; i < size; i++) {
            lo[i] = madd52lo(lo[i], x[c0 + i], yk);
            zmm& high = dual ? hi[i + 1] : lo[i + 1];
            high = madd52hi(high, x[c0 + i], yk);
        }
        close(c0 + k, dual ? lo[0] + hi[0] : lo[0]);
#pragma GCC unroll 16
        for (int i = 0; i < size; i++) {
            lo[i] = lo[i + 1];
            if constexpr (dual) hi[i] = hi[i + 1];
        }
        // The column that enters the window: the chunks before's sum, where they reached.
        lo[size] = first || c0 + k + 1 + size >= c0 + n ? zmm{} : sum[c0 + k + 1 + size];
        if constexpr (dual) hi[size] = zmm{};
    }
#pragma GCC unroll 16
    for (int i = 0; i < size; i++) close(c0 + n + i, dual ? lo[i] + hi[i] : lo[i]);
}

// out = x * y, x of m limbs, y of n, out of out_limbs (the product's bit count in limbs; the
// columns above are zero). x is cut into chunks of at most chunk limbs, of even sizes. Over
// each chunk (limbs c0..c0 + size - 1), a window of size + 1 columns walks y: y_k's row adds
// the low halves of x_i y_k into column k + i and the high halves into column k + i + 1,
// after which the window's lowest column is whole for the chunk, and the window moves up by
// one. The last chunk's columns, and the ones below it that no later row reaches, take the
// carry of the column below and leave their 52 bits. Every column sum stays far below 2^64
// (2 m terms below 2^52, and the carry).
//
// The window is a small array moved by one each step: g++ keeps it in registers (scalar
// replacement, then the moves are renames), where one long array of every column stays in
// memory and every multiply-add goes through a store and a load.
template <int m, int n, int out_limbs>
TOLLARD_TARGET_IFMA inline void multiply(const zmm (&x)[m], const zmm (&y)[n], zmm (&out)[out_limbs])
{
    static_assert(out_limbs <= m + n && out_limbs + 1 >= m + n - 1);
    constexpr int chunks = (m + chunk - 1) / chunk;
    constexpr int size = (m + chunks - 1) / chunks;
    static_assert(chunks <= 2);
    zmm carry = zmm{};
    if constexpr (chunks == 1) {
        multiply_chunk<m, n, out_limbs, 0, m, true, true>(x, y, out, nullptr, carry);
    } else {
        zmm sum[m + n];
        multiply_chunk<m, n, out_limbs, 0, size, true, false>(x, y, out, sum, carry);
        from_memory(sum);
        multiply_chunk<m, n, out_limbs, size, m - size, false, true>(x, y, out, sum, carry);
    }
}

// The 64-bit words of a number of limbs 52-bit limbs, word k in w[k].
template <int limbs, int words>
TOLLARD_TARGET_IFMA inline void to_words(const zmm (&l)[limbs], zmm (&w)[words])
{
#pragma GCC unroll 64
    for (int k = 0; k < words; k++) {
        const int bit = 64 * k, q = bit / 52, s = bit % 52;
        zmm v = l[q] >> unsigned(s);
        if (q + 1 < limbs) v = v | (l[q + 1] << unsigned(52 - s));
        if (s > 40 && q + 2 < limbs) v = v | (l[q + 2] << unsigned(104 - s));
        w[k] = v;
    }
}

}  // namespace ifma_detail

// The nonces of one pass of the products.
constexpr int ifma_tail_nonces = ifma_detail::lanes;

// The M7 products of nonce indexes t..t + 7 of a batch of n from its digest buffers (digest[d]:
// word k of nonce i at k * n + i), word k of nonce t + j at product[k][j] (38 words).
TOLLARD_TARGET_IFMA TOLLARD_SINGLE_COPY inline void ifma_tail_products(const uint64_t* const (&digest)[m7_digest_count], uint32_t t,
                                                   uint32_t n, uint64_t (&product)[m7_product_words][ifma_tail_nonces])
{
    using namespace ifma_detail;
    zmm w8[8], w4[4], w3[3];
    zmm sha512[10], keccak[10], whirlpool[10], sha256[5], haval[5], tiger[4], ripemd[4];
    load_words(digest[m7_sha512], t, n, w8), to_limbs(w8, sha512);
    load_words(digest[m7_keccak512], t, n, w8), to_limbs(w8, keccak);
    load_words(digest[m7_whirlpool], t, n, w8), to_limbs(w8, whirlpool);
    load_words(digest[m7_sha256], t, n, w4), to_limbs(w4, sha256);
    load_words(digest[m7_haval256], t, n, w4), to_limbs(w4, haval);
    load_words(digest[m7_tiger], t, n, w3), to_limbs(w3, tiger);
    load_words(digest[m7_ripemd160], t, n, w3), to_limbs(w3, ripemd);
    from_memory(sha512), from_memory(keccak), from_memory(whirlpool), from_memory(sha256), from_memory(haval);
    from_memory(tiger), from_memory(ripemd);

    zmm a[limbs_of(1024)], b[limbs_of(768)], c[limbs_of(448)], c2[limbs_of(640)], d[limbs_of(1408)];
    zmm e[limbs_of(2432)], words[m7_product_words];
    multiply(sha512, keccak, a), from_memory(a);
    multiply(sha256, whirlpool, b), from_memory(b);
    multiply(tiger, haval, c), from_memory(c);
    multiply(ripemd, c, c2), from_memory(c2);
    multiply(c2, b, d), from_memory(d);
    multiply(a, d, e), from_memory(e);
    to_words(e, words);
#pragma GCC unroll 64
    for (int k = 0; k < int(m7_product_words); k++) std::memcpy(product[k], &words[k], sizeof words[k]);
}

namespace ifma_detail {

using u32 = uint32_t __attribute__((vector_size(64)));  // sixteen 32-bit lanes, nonce j's in lane j

// Lanes 0..7 the low (high) 32 bits of lo's lanes, lanes 8..15 those of hi's.
template <int half> [[gnu::always_inline]] inline u32 halves(zmm lo, zmm hi)
{
    return __builtin_shufflevector(u32(lo), u32(hi), 0 + half, 2 + half, 4 + half, 6 + half, 8 + half, 10 + half,
                                   12 + half, 14 + half, 16 + half, 18 + half, 20 + half, 22 + half, 24 + half,
                                   26 + half, 28 + half, 30 + half);
}

// The 64-bit lanes of nonces 0..7 (8..15) whose low halves are lo's lanes, high halves hi's.
template <int part> [[gnu::always_inline]] inline zmm joined(u32 lo, u32 hi)
{
    constexpr int b = 8 * part;
    return zmm(__builtin_shufflevector(lo, hi, b, b + 16, b + 1, b + 17, b + 2, b + 18, b + 3, b + 19, b + 4, b + 20,
                                       b + 5, b + 21, b + 6, b + 22, b + 7, b + 23));
}

// A product's padding in lanes (sha256_pad_in_place's): its length in bytes, the word that
// takes the 0x80 and that byte in place, the word that takes the bit length and that length
// big-endian, and its count of blocks.
struct lane_padding {
    zmm length, end_word, end_bits, length_word, length_bits, blocks;
};

// The padding of eight products, product[q] their word q: the length is that of
// product_length (8 k + the significant bytes of the top non-zero word k, 0 for zero).
TOLLARD_TARGET_IFMA inline lane_padding pad_lanes(const uint64_t (&product)[m7_product_words][lanes])
{
    zmm top = zmm{}, top_word = zmm{};
#pragma GCC unroll 64
    for (uint32_t q = 0; q < m7_product_words; q++) {
        zmm word;
        std::memcpy(&word, product[q], sizeof word);
        const auto nonzero = word != 0;
        top = nonzero ? zmm{} + q : top;
        top_word = nonzero ? word : top_word;
    }
    zmm significant = zmm{} + 1;
#pragma GCC unroll 8
    for (int b = 1; b < 8; b++) significant -= zmm((top_word >> (8 * b)) != 0);
    lane_padding p;
    p.length = top_word == 0 ? zmm{} : 8 * top + significant;
    p.end_word = p.length >> 3;
    p.end_bits = (zmm{} + 0x80) << ((p.length & 7) * 8);
    p.blocks = ((p.length + 8) >> 6) + 1;
    p.length_word = 8 * p.blocks - 1;
    p.length_bits = lane_byte_swap(p.length * 8);
    return p;
}

// Word q (0..39) of a padded product: the product's (zero past word 37) and its padding.
[[gnu::always_inline]] inline zmm padded_word(const uint64_t (&product)[m7_product_words][lanes],
                                              const lane_padding& p, uint32_t q)
{
    zmm word = zmm{};
    if (q < m7_product_words) std::memcpy(&word, product[q], sizeof word);
    word |= p.end_word == q ? p.end_bits : zmm{};
    return word | (p.length_word == q ? p.length_bits : zmm{});
}

}  // namespace ifma_detail

// The words of sixteen lanes that the final hash takes side by side (lane_pair for two): each
// one's rounds fill the other's waits.
constexpr int ifma_hash_words = 2;

// The tail's nonces in one pass: 2 ifma_hash_words passes of the products, the hash on 16
// ifma_hash_words lanes. Both functions are called, not inlined nor cloned: each is some 25 to
// 40 KB of code, and the copies that inlining made (the product passes, the pass for the
// nonces left over) did not fit the instruction cache together; g++'s clone for constant
// arguments doubled the code, which shifted the rest of the program's and slowed other paths.
constexpr int ifma_tail_group = 2 * ifma_hash_words * ifma_tail_nonces;

namespace ifma_detail {

using hash_word = std::conditional_t<ifma_hash_words == 1, u32, lane_pair<u32>>;

// Sixteen lanes q of a hash word.
template <typename word> [[gnu::always_inline]] inline u32& sixteen(word& w, int q)
{
    if constexpr (is_lane_pair<word>)
        return q == 0 ? w.lo : w.hi;
    else
        return (void)q, w;
}

}  // namespace ifma_detail

// The tail of the ifma_tail_group nonces t.. of a batch of n in the batch layout: their
// products (ifma_tail_products, pass by pass), the final hash of each product's bytes on lanes
// (word j of each state and message word nonce t + j's), stored as sha256_full_store does,
// and the check. The message words come from the products' lanes with their padding (the
// lengths differ from lane to lane), and a lane takes only its own blocks: each block is
// compressed while any lane has it, and a lane's state keeps the compression only while the
// lane has. Returns bit j set when nonce t + j's hash's top 64 bits are below limit.
TOLLARD_TARGET_IFMA TOLLARD_SINGLE_COPY inline uint32_t ifma_tail_pass(const uint64_t* const (&digest)[m7_digest_count],
                                                                   uint32_t t, uint32_t n, uint64_t* hashes,
                                                                   uint64_t limit, const uint32_t* h, const uint32_t* k)
{
    using namespace ifma_detail;
    constexpr int passes = 2 * ifma_hash_words;
    alignas(64) uint64_t product[passes][m7_product_words][lanes];
    for (int part = 0; part < passes; part++) ifma_tail_products(digest, t + lanes * part, n, product[part]);
    lane_padding pad[passes];
    for (int part = 0; part < passes; part++) pad[part] = pad_lanes(product[part]);

    hash_word blocks;
    uint32_t most = 0;
    for (int q = 0; q < ifma_hash_words; q++) {
        sixteen(blocks, q) = halves<0>(pad[2 * q].blocks, pad[2 * q + 1].blocks);
        for (int j = 0; j < 2 * lanes; j++) most = sixteen(blocks, q)[j] > most ? sixteen(blocks, q)[j] : most;
    }
    hash_word state[8];
#pragma GCC unroll 8
    for (int x = 0; x < 8; x++) state[x] = splat<hash_word>(h[x]);
    for (uint32_t b = 0; b < most; b++) {
        hash_word m[16];
#pragma GCC unroll 8
        for (uint32_t w = 0; w < 8; w++)
            for (int q = 0; q < ifma_hash_words; q++) {
                const zmm lo = padded_word(product[2 * q], pad[2 * q], 8 * b + w),
                          hi = padded_word(product[2 * q + 1], pad[2 * q + 1], 8 * b + w);
                sixteen(m[2 * w], q) = lane_byte_swap(halves<0>(lo, hi));
                sixteen(m[2 * w + 1], q) = lane_byte_swap(halves<1>(lo, hi));
            }
        hash_word next[8];
#pragma GCC unroll 8
        for (int x = 0; x < 8; x++) next[x] = state[x];
        sha256_transform_lanes(next, m, k);
        for (int q = 0; q < ifma_hash_words; q++) {
            const auto takes = sixteen(blocks, q) > b;
#pragma GCC unroll 8
            for (int x = 0; x < 8; x++) sixteen(state[x], q) = takes ? sixteen(next[x], q) : sixteen(state[x], q);
        }
    }

    uint32_t hits = 0;
#pragma GCC unroll 4
    for (int x = 0; x < 4; x++)
        for (int q = 0; q < ifma_hash_words; q++) {
            const u32 lo = lane_byte_swap(sixteen(state[2 * x], q)), hi = lane_byte_swap(sixteen(state[2 * x + 1], q));
            const zmm words[2] = {joined<0>(lo, hi), joined<1>(lo, hi)};
            for (int part = 0; part < 2; part++) {
                const int at = lanes * (2 * q + part);
                std::memcpy(hashes + size_t(x) * n + t + at, &words[part], sizeof words[part]);
                if (x == 3)
                    hits |= uint32_t(_mm512_cmplt_epu64_mask(__m512i(words[part]), _mm512_set1_epi64(int64_t(limit))))
                            << at;
            }
        }
    const zmm zero{};
    for (int x = 4; x < 8; x++)
        for (int at = 0; at < ifma_tail_group; at += lanes)
            std::memcpy(hashes + size_t(x) * n + t + at, &zero, sizeof zero);
    return hits;
}

// A block of the tail (the threads first .. first + count - 1 of a batch of n) on the 52-bit
// products and the hash lanes, ifma_tail_group nonces a pass; the few left over (a batch's last
// block) take a pass of their own over a copy of their digests, padded with zero digests, whose
// hashes and verdicts only theirs are kept. The verdicts are gathered into the group's 16 flag
// words (flags).
TOLLARD_TARGET_IFMA inline void ifma_tail_block(uint32_t first, uint32_t count, uint32_t n, m7_digest_buffers buffers,
                                                uint64_t* hashes, uint64_t limit, const uint32_t* h,
                                                const uint32_t* k, uint32_t (&flags)[hit_flag_words])
{
    const auto flag = [&](uint32_t t, uint32_t hits) {
        const uint32_t at = t - first;  // a multiple of the group: the bits stay in one flag word
        flags[at / 32] |= hits << (at % 32);
    };
    const uint32_t end = first + count;
    uint32_t t = first;
    for (; t + ifma_tail_group <= end; t += ifma_tail_group)
        flag(t, ifma_tail_pass(buffers.digest, t, n, hashes, limit, h, k));
    if (t == end) return;

    const uint32_t left = end - t;
    constexpr uint32_t g = ifma_tail_group;
    uint64_t digest_copy[m7_digest_count][m7_words_per_digest * g] = {}, hash_copy[8 * g];
    const uint64_t* copies[m7_digest_count];
    for (int d = 0; d < int(m7_digest_count); d++) {
        for (uint32_t w = 0; w < tail_digest_words(d); w++)
            for (uint32_t j = 0; j < left; j++) digest_copy[d][w * g + j] = buffers.digest[d][w * n + t + j];
        copies[d] = digest_copy[d];
    }
    const uint32_t hits = ifma_tail_pass(copies, 0, g, hash_copy, limit, h, k);
    for (uint32_t x = 0; x < 8; x++)
        for (uint32_t j = 0; j < left; j++) hashes[x * n + t + j] = hash_copy[x * g + j];
    flag(t, hits & ((uint64_t(1) << left) - 1));
}

#endif
