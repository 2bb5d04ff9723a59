// The CPU device's tail products on AVX-512 IFMA: eight nonces at once, one in each 64-bit
// lane of a zmm register, their numbers as 52-bit limbs, every limb product two multiply-adds
// (vpmadd52luq adds the low 52 bits of a 52 x 52-bit product to a lane, vpmadd52huq the high
// 52), which this processor issues two a cycle, where mulx gives one 64 x 64-bit column of a
// single nonce a cycle. Only for x86-64 (TOLLARD_X86_PATHS), only inside functions compiled
// for TOLLARD_TARGET_IFMA and called where cpu_path() has avx512 and ifma; nvcc never sees it.
//
// The same product as product_steps, grouped as a tree so that the long rows come last:
// (SHA-512 x Keccak-512) x ((Whirlpool x SHA-256) x ((HAVAL-256/5 x Tiger) x RIPEMD-160)),
// 961 limb products. Each factor of b bits takes ceil(b / 52) limbs, each partial product the
// limbs that its bit count needs (its top limbs beyond are zero, and not kept).
#pragma once

#include <cstdint>
#include <cstring>

#include "gpu/device/qualifiers.h"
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
using zmm = uint64_t __attribute__((vector_size(64)));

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

// The limbs of x that a row of the product keeps in registers beside its window: a window of
// chunk + 1 columns, chunk limbs of x and the row's limb of y fill 22 of the 32 zmm registers.
constexpr int chunk = 10;

// out = x * y, x of m limbs, y of n, out of out_limbs (the product's bit count in limbs; the
// columns above are zero). Over each chunk of x (limbs c0..c0 + b - 1), a window of b + 1
// columns walks y: y_k's row adds the low halves of x_i y_k into column k + i and the high
// halves into column k + i + 1, after which the window's lowest column is whole for the chunk,
// and the window moves up by one. A chunk before the last leaves its columns in sum, from
// which the next takes them; the last one's columns, and the ones below it that no later row
// reaches, take the carry of the column below and leave their 52 bits. Every column sum
// stays far below 2^64 (2 m terms below 2^52, and the carry).
//
// The window is a small array moved by one each step: g++ keeps it in registers (scalar
// replacement, then the moves are renames), where one long array of every column stays in
// memory and every multiply-add goes through a store and a load.
template <int m, int n, int out_limbs>
TOLLARD_TARGET_IFMA inline void multiply(const zmm (&x)[m], const zmm (&y)[n], zmm (&out)[out_limbs])
{
    static_assert(out_limbs <= m + n && out_limbs + 1 >= m + n - 1);
    const zmm mask = zmm{} + limb_mask;
    zmm carry = zmm{};
    const auto close = [&](int c, zmm column) TOLLARD_TARGET_IFMA {
        const zmm v = column + carry;
        if (c < out_limbs) out[c] = v & mask;
        carry = v >> 52;
    };
    constexpr int chunks = (m + chunk - 1) / chunk;
    constexpr int last = (chunks - 1) * chunk;
    [[maybe_unused]] zmm sum[chunks > 1 ? m + n : 1];
#pragma GCC unroll 4
    for (int c0 = 0; c0 < m; c0 += chunk) {
        const int b = m - c0 < chunk ? m - c0 : chunk;
        const bool first = c0 == 0, final = c0 == last;
        // Columns below this chunk's lowest are whole once the chunk before has run.
        if (final && !first)
#pragma GCC unroll 64
            for (int c = 0; c < c0; c++) close(c, sum[c]);
        zmm w[chunk + 1];
#pragma GCC unroll 16
        for (int i = 0; i <= chunk; i++) w[i] = first || i > b ? zmm{} : sum[c0 + i];
#pragma GCC unroll 64
        for (int k = 0; k < n; k++) {
            const zmm yk = y[k];
#pragma GCC unroll 16
            for (int i = 0; i < chunk; i++)
                if (i < b) {
                    w[i] = madd52lo(w[i], x[c0 + i], yk);
                    w[i + 1] = madd52hi(w[i + 1], x[c0 + i], yk);
                }
            if (final)
                close(c0 + k, w[0]);
            else
                sum[c0 + k] = w[0];
#pragma GCC unroll 16
            for (int i = 0; i < chunk; i++) w[i] = w[i + 1];
            // The column that enters the window: the chunk before's sum, where it reached.
            w[b] = first || c0 + k + 1 + b >= c0 + n ? zmm{} : sum[c0 + k + 1 + b];
        }
#pragma GCC unroll 16
        for (int i = 0; i < b; i++) {
            if (final)
                close(c0 + n + i, w[i]);
            else
                sum[c0 + n + i] = w[i];
        }
        if constexpr (chunks > 1) from_memory(sum);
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
TOLLARD_TARGET_IFMA inline void ifma_tail_products(const uint64_t* const (&digest)[m7_digest_count], uint32_t t,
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

// The rest of the tail for the eight nonces t..t + 7 whose products ifma_tail_products left:
// each product copied into a window of its own (tail_window_words, the top two zero), padded in
// place, hashed in groups of group nonces as m7_tail_thread's
// padded_in_place form does, stored and checked. Returns bit j set when nonce t + j hits.
template <typename compress, int group>
TOLLARD_TARGET_IFMA inline uint32_t ifma_tail_finish(const uint64_t (&product)[m7_product_words][ifma_tail_nonces],
                                                     uint32_t t, uint32_t n, uint64_t* hashes, uint64_t limit,
                                                     const uint32_t* h, const uint32_t* k)
{
    static_assert(ifma_tail_nonces % group == 0);
    uint64_t window[ifma_tail_nonces][tail_window_words];
    uint32_t length[ifma_tail_nonces], state[ifma_tail_nonces][8];
    for (int j = 0; j < ifma_tail_nonces; j++) {
        for (uint32_t q = 0; q < m7_product_words; q++) window[j][q] = product[q][j];
        window[j][tail_product_words] = window[j][tail_product_words + 1] = 0;
        length[j] = product_length_from_top(window[j]);
        sha256_pad_in_place(window[j], length[j]);
    }
    for (int j = 0; j < ifma_tail_nonces; j += group) {
        uint32_t group_length[group], group_state[group][8];
        const uint64_t* padded[group];
        for (int q = 0; q < group; q++) group_length[q] = length[j + q], padded[q] = window[j + q];
        sha256_padded_states<compress, group>(group_length, group_state, h, k, padded);
        for (int q = 0; q < group; q++)
            for (int x = 0; x < 8; x++) state[j + q][x] = group_state[q][x];
    }
    uint32_t hits = 0;
    for (int j = 0; j < ifma_tail_nonces; j++) {
        sha256_full_store(state[j], t + uint32_t(j), n, hashes);
        if (hash_hits(sha256_full_hi64(state[j]), limit)) hits |= 1u << j;
    }
    return hits;
}

// A block of the tail (the threads first .. first + count - 1 of a batch of n) on the 52-bit
// products: eight nonces at a time, hashed group at a time, the ones left over (a batch's last
// block) one by one on the portable products; its verdicts gathered into the group's 16 flag
// words (flags).
template <typename compress, int group>
TOLLARD_TARGET_IFMA inline void ifma_tail_block(uint32_t first, uint32_t count, uint32_t n, m7_digest_buffers buffers,
                                                uint64_t* hashes, uint64_t limit, const uint32_t* h,
                                                const uint32_t* k, uint32_t (&flags)[hit_flag_words])
{
    const auto flag = [&](uint32_t t, uint32_t hits, int nonces) {
        for (int j = 0; j < nonces; j++)
            if (hits >> j & 1) flags[(t + j - first) / 32] |= 1u << ((t + j - first) % 32);
    };
    const uint32_t end = first + count;
    uint32_t t = first;
    for (; t + ifma_tail_nonces <= end; t += ifma_tail_nonces) {
        alignas(64) uint64_t product[m7_product_words][ifma_tail_nonces];
        ifma_tail_products(buffers.digest, t, n, product);
        flag(t, ifma_tail_finish<compress, group>(product, t, n, hashes, limit, h, k), ifma_tail_nonces);
    }
    for (; t < end; t++)
        flag(t,
             m7_tail_thread<tail_portable_products, compress, 1, tail_hash_form::padded_in_place>(t, n, buffers, hashes,
                                                                                                 limit, h, k),
             1);
}

#endif
