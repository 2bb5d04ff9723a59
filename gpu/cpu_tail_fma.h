// The CPU device's tail on AVX2 with FMA3, for processors without AVX-512 IFMA: the products in
// double precision, then the final hash of each product on SHA-NI pairs (or the portable
// compression) and the check. The products take four nonces at once, one in each 64-bit lane
// of a ymm register, their numbers as 49-bit limbs held as exact doubles. A limb product is
// split exactly by two multiply-adds into the part that rounds into a column's running sum
// of high halves (kept as a double whose last place is 2^49) and the exact remainder (signed,
// at most 2^48 in magnitude, summed as a double whose last place is 1); the two sums' bit
// patterns are their integer values plus a constant, taken into 64-bit integer columns when a
// column closes, and the carries are propagated once per product. Only for x86-64
// (TOLLARD_X86_PATHS), only inside functions compiled for TOLLARD_TARGET_FMA and called where
// cpu_path() has avx2 and fma; nvcc never sees it.
//
// The same product as product_steps, grouped as the IFMA path's tree (gpu/cpu_tail_ifma.h):
// (SHA-512 x Keccak-512) x ((Whirlpool x SHA-256) x ((HAVAL-256/5 x Tiger) x RIPEMD-160)).
#pragma once

#include <cstdint>
#include <cstring>

#include "gpu/device/lanes.h"
#include "gpu/device/qualifiers.h"
#include "gpu/hit_bitmap.h"
#include "gpu/m7_reference.h"
#include "gpu/m7_tail.h"
#include "gpu/sha256_full.h"

#if TOLLARD_X86_PATHS

#include <immintrin.h>

#define TOLLARD_TARGET_FMA TOLLARD_TARGET("avx2,fma")

namespace fma_detail {

constexpr int lanes = 4;

// Why 49 bits: a window's column takes at most `chunk` limb products before it closes, and
// both of its sums must stay exact: the high halves' sum within one binade (from 2^101, where
// the last place is 2^49: room for 2^101 / 2^98 = 8 products below 2^98), the remainders' sum
// (each at most 2^48) within 2^51 of 1.5 * 2^52 (room for 8).
constexpr int limb_bits = 49;
constexpr uint64_t limb_mask = (uint64_t(1) << limb_bits) - 1;

using ymm = u64x4;                                         // integer lanes
using f64x4 = double __attribute__((vector_size(32)));     // the same lanes as doubles

// The doubles whose bit patterns carry the sums: 2^101 (the high halves' sum starts there, its
// last place 2^49), 1.5 * 2^52 (the remainders' sum, last place 1) and 2^52 (integers below
// 2^52 to doubles: the integer's bits as the mantissa).
constexpr uint64_t high_base_bits = uint64_t(1023 + 101) << 52;
constexpr uint64_t low_base_bits = (uint64_t(1023 + 52) << 52) | (uint64_t(1) << 51);
constexpr uint64_t two52_bits = uint64_t(1023 + 52) << 52;

[[gnu::always_inline]] inline f64x4 as_doubles(ymm v) { return f64x4(v); }
[[gnu::always_inline]] inline ymm as_bits(f64x4 v) { return ymm(v); }

TOLLARD_TARGET_FMA inline f64x4 fmadd(f64x4 a, f64x4 b, f64x4 c)
{
    return f64x4(_mm256_fmadd_pd(__m256d(a), __m256d(b), __m256d(c)));
}

// Limbs of a number of `bits` bits.
constexpr int limbs_of(int bits) { return (bits + limb_bits - 1) / limb_bits; }

// Words 0..words - 1 of nonces t..t + 3 of a buffer in the batch layout: one load a word.
template <int words>
TOLLARD_TARGET_FMA inline void load_words(const uint64_t* buffer, uint32_t t, uint32_t n, ymm (&w)[words])
{
#pragma GCC unroll 8
    for (int k = 0; k < words; k++) std::memcpy(&w[k], buffer + size_t(k) * n + t, sizeof w[k]);
}

// The limbs (as exact doubles) of a number of `words` 64-bit words, word k in w[k].
template <int words, int limbs>
TOLLARD_TARGET_FMA inline void to_limbs(const ymm (&w)[words], f64x4 (&l)[limbs])
{
    const ymm mask = ymm{} + limb_mask;
#pragma GCC unroll 16
    for (int q = 0; q < limbs; q++) {
        const int bit = limb_bits * q, k = bit / 64, s = bit % 64;
        ymm v = w[k] >> unsigned(s);
        if (s > 64 - limb_bits && k + 1 < words) v = v | (w[k + 1] << unsigned(64 - s));
        l[q] = as_doubles((v & mask) | two52_bits) - as_doubles(ymm{} + two52_bits);
    }
}

// Integer limbs (below 2^52) as exact doubles.
template <int limbs> TOLLARD_TARGET_FMA inline void to_doubles(const ymm (&v)[limbs], f64x4 (&l)[limbs])
{
#pragma GCC unroll 64
    for (int q = 0; q < limbs; q++) l[q] = as_doubles(v[q] | two52_bits) - as_doubles(ymm{} + two52_bits);
}

// As the IFMA path's from_memory: the next product reads the array from memory instead of
// keeping each element live as a value of its own, which g++ would spill the windows for.
template <typename T, int count> inline void from_memory(const T (&l)[count]) { asm("" : : "r"(&l[0]) : "memory"); }

// The most limbs of x that a window covers: its columns' two sums each (2 chunk registers),
// y's limb and two temporaries, the pending high sum and the carry, of the 16 ymm registers.
constexpr int chunk = 5;
static_assert(chunk <= 8, "a column's sums hold 8 limb products");

// Signed 64-bit lanes shifted right by the limb width (AVX2 has no 64-bit arithmetic shift):
// the value moved up by 2^62, shifted logically, moved back. |v| stays far below 2^62.
[[gnu::always_inline]] inline ymm carry_of(ymm v)
{
    return ((v + (uint64_t(1) << 62)) >> unsigned(limb_bits)) - (uint64_t(1) << (62 - limb_bits));
}

// The columns of x * y that chunk x[c0 .. c0 + size - 1] adds (see multiply): slot i of the
// window holds column c0 + k + i during row k, as two sums: high (the high halves of its
// products, which belong to the column above) and low (the remainders). After row k, slot 0
// closes: its low sum joins column c0 + k with the high sum of the slot closed before
// (pending), its own high sum becomes pending. The last chunk's columns are carried into out,
// an earlier one's are left in sum (64-bit integers) for the next.
template <int m, int n, int out_limbs, int c0, int size, bool first, bool final>
TOLLARD_TARGET_FMA inline void multiply_chunk(const f64x4 (&x)[m], const f64x4 (&y)[n], ymm (&out)[out_limbs], ymm* sum,
                                              ymm& carry)
{
    const f64x4 high_base = as_doubles(ymm{} + high_base_bits), low_base = as_doubles(ymm{} + low_base_bits);
    const ymm mask = ymm{} + limb_mask;
    const auto close = [&](int c, ymm column) TOLLARD_TARGET_FMA {
        if (!first && c < c0 + n) column += sum[c];
        if constexpr (final) {
            const ymm v = column + carry;
            if (c < out_limbs) out[c] = v & mask;
            carry = carry_of(v);
        } else {
            sum[c] = column;
        }
    };
    // Columns below this chunk's lowest are whole once the chunks before have run.
    if constexpr (final && !first)
#pragma GCC unroll 64
        for (int c = 0; c < c0; c++) {
            const ymm v = sum[c] + carry;
            if (c < out_limbs) out[c] = v & mask;
            carry = carry_of(v);
        }
    // Slot i of row k is register (k + i) % size of the window: a loop over groups of size
    // rows, each row unrolled, leaves the same registers in the same places after a group.
    // Unrolled over every row, the products were some 60 KB of code, beyond the instruction
    // cache, and fetching them bounded the products.
    f64x4 high[size], low[size];
#pragma GCC unroll 16
    for (int i = 0; i < size; i++) high[i] = high_base, low[i] = low_base;
    // pending is the high sum's bits less its base's; the first column takes none.
    ymm pending = ymm{} + high_base_bits;
    const auto close_slot = [&](int c, int p) TOLLARD_TARGET_FMA {
        close(c, as_bits(low[p]) + pending - (low_base_bits + high_base_bits));
        pending = as_bits(high[p]);
    };
    const auto row = [&](int k, int r) TOLLARD_TARGET_FMA {
        // x's limbs are read from memory at every row (multiply-adds' operands), which leaves
        // the registers to the window; g++ would keep them, and spill the window's sums.
        from_memory(x);
        const f64x4 yk = y[k];
#pragma GCC unroll 16
        for (int i = 0; i < size; i++) {
            const int p = (r + i) % size;
            // high rounds to its last place, 2^49; what it left is exactly x y - (next - high).
            const f64x4 next = fmadd(x[c0 + i], yk, high[p]);
            const f64x4 taken = high[p] - next;
            high[p] = next;
            low[p] += fmadd(x[c0 + i], yk, taken);
            // The sum now, in its register: g++ would keep the remainders apart till the
            // column closes, each in memory.
            asm("" : "+x"(low[p]));
        }
        close_slot(c0 + k, r);
        high[r] = high_base, low[r] = low_base;
    };
    constexpr int whole = n - n % size;
#pragma GCC unroll 1
    for (int k = 0; k < whole; k += size)
#pragma GCC unroll 16
        for (int r = 0; r < size; r++) row(k + r, r);
#pragma GCC unroll 16
    for (int r = 0; r < n % size; r++) row(whole + r, r);
#pragma GCC unroll 16
    for (int i = 0; i + 1 < size; i++) close_slot(c0 + n + i, (n + i) % size);
    close(c0 + n + size - 1, pending - high_base_bits);
}

// Chunks j.. of x (limbs c0..): sizes as even as the count of chunks allows.
template <int m, int n, int out_limbs, int c0, int chunks, int j>
TOLLARD_TARGET_FMA inline void multiply_chunks(const f64x4 (&x)[m], const f64x4 (&y)[n], ymm (&out)[out_limbs], ymm* sum,
                                               ymm& carry)
{
    constexpr int size = (m - c0 + chunks - j - 1) / (chunks - j);
    constexpr bool final = j + 1 == chunks;
    multiply_chunk<m, n, out_limbs, c0, size, j == 0, final>(x, y, out, sum, carry);
    if constexpr (!final) {
        asm("" : : "r"(sum) : "memory");
        multiply_chunks<m, n, out_limbs, c0 + size, chunks, j + 1>(x, y, out, sum, carry);
    }
}

// out = x * y as integer limbs, x of m limbs, y of n, out of out_limbs (the product's bit
// count in limbs; the columns above are zero). x is cut into chunks of at most chunk limbs;
// over each, a window walks y (the IFMA path's scheme). Every column of 64-bit integers stays
// far below 2^62: at most 2 m sums below 2^49 each, and the carry.
template <int m, int n, int out_limbs>
TOLLARD_TARGET_FMA inline void multiply(const f64x4 (&x)[m], const f64x4 (&y)[n], ymm (&out)[out_limbs])
{
    static_assert(out_limbs <= m + n && out_limbs + 1 >= m + n - 1);
    constexpr int chunks = (m + chunk - 1) / chunk;
    ymm carry = ymm{};
    ymm sum[m + n];
    multiply_chunks<m, n, out_limbs, 0, chunks, 0>(x, y, out, sum, carry);
}

// The 64-bit words of a number of limbs integer limbs, word k in w[k].
template <int limbs, int words>
TOLLARD_TARGET_FMA inline void to_words(const ymm (&l)[limbs], ymm (&w)[words])
{
#pragma GCC unroll 64
    for (int k = 0; k < words; k++) {
        const int bit = 64 * k, q = bit / limb_bits, s = bit % limb_bits;
        ymm v = l[q] >> unsigned(s);
        if (q + 1 < limbs) v = v | (l[q + 1] << unsigned(limb_bits - s));
        if (s > 2 * limb_bits - 64 && q + 2 < limbs) v = v | (l[q + 2] << unsigned(2 * limb_bits - s));
        w[k] = v;
    }
}

}  // namespace fma_detail

// The nonces of one pass of the products.
constexpr int fma_tail_nonces = fma_detail::lanes;

// The M7 products of nonce indexes t..t + 3 of a batch of n from its digest buffers (digest[d]:
// word k of nonce i at k * n + i), word k of nonce t + j at product[k][j] (38 words).
TOLLARD_TARGET_FMA TOLLARD_SINGLE_COPY inline void fma_tail_products(const uint64_t* const (&digest)[m7_digest_count],
                                                                 uint32_t t, uint32_t n,
                                                                 uint64_t (&product)[m7_product_words][fma_tail_nonces])
{
    using namespace fma_detail;
    ymm w8[8], w4[4], w3[3];
    f64x4 sha512[limbs_of(512)], keccak[limbs_of(512)], whirlpool[limbs_of(512)], sha256[limbs_of(256)];
    f64x4 haval[limbs_of(256)], tiger[limbs_of(192)], ripemd[limbs_of(192)];
    load_words(digest[m7_sha512], t, n, w8), to_limbs(w8, sha512);
    load_words(digest[m7_keccak512], t, n, w8), to_limbs(w8, keccak);
    load_words(digest[m7_whirlpool], t, n, w8), to_limbs(w8, whirlpool);
    load_words(digest[m7_sha256], t, n, w4), to_limbs(w4, sha256);
    load_words(digest[m7_haval256], t, n, w4), to_limbs(w4, haval);
    load_words(digest[m7_tiger], t, n, w3), to_limbs(w3, tiger);
    load_words(digest[m7_ripemd160], t, n, w3), to_limbs(w3, ripemd);
    from_memory(sha512), from_memory(keccak), from_memory(whirlpool), from_memory(sha256), from_memory(haval);
    from_memory(tiger), from_memory(ripemd);

    ymm a[limbs_of(1024)], b[limbs_of(768)], c[limbs_of(448)], c2[limbs_of(640)], d[limbs_of(1408)];
    ymm e[limbs_of(2432)], words[m7_product_words];
    f64x4 b_d[limbs_of(768)], c_d[limbs_of(448)], c2_d[limbs_of(640)], a_d[limbs_of(1024)], d_d[limbs_of(1408)];
    multiply(sha512, keccak, a), to_doubles(a, a_d), from_memory(a_d);
    multiply(sha256, whirlpool, b), to_doubles(b, b_d), from_memory(b_d);
    multiply(tiger, haval, c), to_doubles(c, c_d), from_memory(c_d);
    multiply(ripemd, c_d, c2), to_doubles(c2, c2_d), from_memory(c2_d);
    multiply(c2_d, b_d, d), to_doubles(d, d_d), from_memory(d_d);
    multiply(a_d, d_d, e), from_memory(e);
    to_words(e, words);
#pragma GCC unroll 64
    for (int k = 0; k < int(m7_product_words); k++) std::memcpy(product[k], &words[k], sizeof words[k]);
}

// The final hash and the check of fma_tail_nonces products (word q of nonce t + j at
// product[q][j]): each product copied into its own words, padded in place and hashed
// hash_nonces at a time by compress, stored as sha256_full_store does. Returns bit j set when
// nonce t + j's hash's top 64 bits are below limit.
template <typename compress, int hash_nonces>
TOLLARD_TARGET_FMA inline uint32_t fma_tail_hash(const uint64_t (&product)[m7_product_words][fma_tail_nonces], uint32_t t,
                                                 uint32_t n, uint64_t* hashes, uint64_t limit, const uint32_t* h,
                                                 const uint32_t* k)
{
    static_assert(fma_tail_nonces % hash_nonces == 0);
    uint64_t words[fma_tail_nonces][tail_window_words];
    for (int j = 0; j < fma_tail_nonces; j++) {
        for (uint32_t q = 0; q < m7_product_words; q++) words[j][q] = product[q][j];
        words[j][tail_product_words] = words[j][tail_product_words + 1] = 0;
    }
    uint32_t hits = 0;
    for (int g = 0; g < fma_tail_nonces; g += hash_nonces) {
        uint32_t length[hash_nonces], state[hash_nonces][8];
        const uint64_t* padded[hash_nonces];
        for (int j = 0; j < hash_nonces; j++) {
            length[j] = product_length_from_top(words[g + j]);
            sha256_pad_in_place(words[g + j], length[j]);
            padded[j] = words[g + j];
        }
        sha256_padded_states<compress, hash_nonces>(length, state, h, k, padded);
        for (int j = 0; j < hash_nonces; j++) {
            sha256_full_store(state[j], t + uint32_t(g + j), n, hashes);
            if (hash_hits(sha256_full_hi64(state[j]), limit)) hits |= 1u << (g + j);
        }
    }
    return hits;
}

// A block of the tail (the threads first .. first + count - 1 of a batch of n), fma_tail_nonces
// a pass; the few left over (a batch's last block) take a pass of their own over a copy of
// their digests, padded with zero digests, whose hashes and verdicts only theirs are kept. The
// verdicts are gathered into the group's 16 flag words (flags).
template <typename compress, int hash_nonces>
TOLLARD_TARGET_FMA inline void fma_tail_block(uint32_t first, uint32_t count, uint32_t n, m7_digest_buffers buffers,
                                              uint64_t* hashes, uint64_t limit, const uint32_t* h, const uint32_t* k,
                                              uint32_t (&flags)[hit_flag_words])
{
    const auto flag = [&](uint32_t t, uint32_t hits) {
        const uint32_t at = t - first;  // a multiple of the pass: the bits stay in one flag word
        flags[at / 32] |= hits << (at % 32);
    };
    alignas(32) uint64_t product[m7_product_words][fma_tail_nonces];
    const uint32_t end = first + count;
    uint32_t t = first;
    for (; t + fma_tail_nonces <= end; t += fma_tail_nonces) {
        fma_tail_products(buffers.digest, t, n, product);
        flag(t, fma_tail_hash<compress, hash_nonces>(product, t, n, hashes, limit, h, k));
    }
    if (t == end) return;

    const uint32_t left = end - t;
    constexpr uint32_t g = fma_tail_nonces;
    uint64_t digest_copy[m7_digest_count][m7_words_per_digest * g] = {}, hash_copy[8 * g];
    const uint64_t* copies[m7_digest_count];
    for (int d = 0; d < int(m7_digest_count); d++) {
        for (uint32_t w = 0; w < tail_digest_words(d); w++)
            for (uint32_t j = 0; j < left; j++) digest_copy[d][w * g + j] = buffers.digest[d][w * n + t + j];
        copies[d] = digest_copy[d];
    }
    fma_tail_products(copies, 0, g, product);
    const uint32_t hits = fma_tail_hash<compress, hash_nonces>(product, 0, g, hash_copy, limit, h, k);
    for (uint32_t x = 0; x < 8; x++)
        for (uint32_t j = 0; j < left; j++) hashes[x * n + t + j] = hash_copy[x * g + j];
    flag(t, hits & ((uint32_t(1) << left) - 1));
}

#endif
