// The batch's tail for one nonce: the six products that chain its seven digests into M7's
// product, the final hash over the product's bytes and the test against the target, the
// product kept in the thread's own words (registers on a GPU) from its digests to its verdict.
// It composes the per-thread functions of the product kernels (gpu/mul_thread.h), of the final
// hash (gpu/sha256_full.h) and of the check (gpu/hit_bitmap.h); its kernel shell, m7_tail, is in
// the SHA-256 unit (gpu/cuda_sha256.cu), whose set-up uploads the tables the final hash reads.
//
// Why one kernel: run as eight launches over buffers in the batch layout, a nonce's operands and
// growing product went through device memory at every step (2,768 bytes a nonce, about 9 KB of
// accesses with the products' re-reads, in buffers far larger than any L2), and the batch was
// bound by memory, not by its arithmetic. Here a nonce reads its 38 digest words once and writes
// its final hash once.
#pragma once

#include <cstdint>

#include "gpu/device/qualifiers.h"
#include "gpu/hash/sha256.h"
#include "gpu/hit_bitmap.h"
#include "gpu/m7_reference.h"
#include "gpu/mul_thread.h"
#include "gpu/sha256_full.h"

#if TOLLARD_X86_PATHS
#include "gpu/cpu_limb_product.h"
#endif

// The seven digest buffers of a batch, by m7_digest_index: word k of nonce index i's digest at
// element k * n + i.
struct m7_digest_buffers {
    const uint64_t* digest[m7_digest_count];
};

// An operand of a product step: a digest (m7_digest_index), or the running product.
constexpr int32_t running_product = -1;

// One of the six multiplications: a * b, a of a_words and b of b_words words, on 128-bit limbs
// (gpu_mulT4_thread) or 64-bit words (gpu_mul_thread). a is always a digest; b is the running
// product but in the first step.
struct product_step {
    bool limbs;
    uint32_t a_words, b_words;
    int32_t a, b;
};

// ((((((SHA-512 x Keccak-512) x Whirlpool) x SHA-256) x HAVAL-256/5) x Tiger) x RIPEMD-160):
// each result has the summed word counts of its factors, the last all 38 words (304 bytes).
inline constexpr product_step product_steps[6] = {
    {true, 8, 8, m7_sha512, m7_keccak512},
    {true, 8, 16, m7_whirlpool, running_product},
    {true, 4, 24, m7_sha256, running_product},
    {true, 4, 28, m7_haval256, running_product},
    {false, 3, 32, m7_tiger, running_product},
    {false, 3, 35, m7_ripemd160, running_product},
};

// The words of digest d that the product takes (m7_digest_word_counts; a function, since a
// GPU reads no host array): RIPEMD-160's third word has its top half zero.
TOLLARD_HD constexpr uint32_t tail_digest_words(int d)
{
    return d == m7_sha256 || d == m7_haval256 ? 4 : d == m7_tiger || d == m7_ripemd160 ? 3 : 8;
}

// Whether digest d's top word is below 2^32 (RIPEMD-160's 20 bytes in three words).
TOLLARD_HD constexpr bool tail_digest_top_half(int d) { return d == m7_ripemd160; }

// The product's words, and the 40 that the final hash's five blocks take (the top two zero).
constexpr uint32_t tail_product_words = 38;
constexpr uint32_t tail_window_words = 40;

// A product of one nonce's own words (stride 1) by rows of word_row_mad: the longer operand y
// walked word by word, each word's row over the whole of the shorter x as one carry chain per
// piece and half (limbs or words give the same product). The GPU's form: gpu_mul_thread's and
// gpu_mulT4_thread's rows take each word's (limb's) carry out of the flag and add it back in
// the next, a SEL and an add per word. a_top_half: a is the shorter and its top word below 2^32.
template <uint32_t a_words, uint32_t b_words, bool a_top_half = false>
TOLLARD_HD void tail_row_product(const uint64_t* a, const uint64_t* b, uint64_t* out)
{
    constexpr bool a_longer = a_words >= b_words;
    static_assert(!a_top_half || !a_longer, "the half step is for the shorter operand");
    constexpr uint32_t w = a_longer ? a_words : b_words, m = a_longer ? b_words : a_words;
    const uint64_t* y = a_longer ? a : b;
    const uint64_t* x = a_longer ? b : a;
    TOLLARD_UNROLL_ALL
    for (uint32_t j = 0; j < m; j++) out[j] = 0;
    TOLLARD_UNROLL_ALL
    for (uint32_t k = 0; k < w; k++) word_row_mad<m, a_top_half>(y[k], x, out + k);
}

// The products of the tail: on a GPU by rows (tail_row_product), elsewhere on the per-thread
// functions of the product kernels, the portable form. Word k of a number at element
// k * stride + j (the tail hands each nonce's own words: stride 1, j 0).
struct tail_portable_products {
    static constexpr bool regroups = false;  // the chain is product_steps as it stands
    // a_top_half: a's top word is below 2^32 (tail_digest_top_half); a is the shorter operand.
    template <bool limbs, uint32_t a_words, uint32_t b_words, bool a_top_half = false>
    TOLLARD_HD static void multiply(const uint64_t* a, const uint64_t* b, uint64_t* out, uint32_t stride, uint32_t j)
    {
        static_assert(!a_top_half || (!limbs && a_words < b_words), "the half step is for the shorter word operand");
#if TOLLARD_GPU_CODE
        // The tail's numbers are a thread's registers: stride 1, j 0.
        (void)stride, (void)j;
        tail_row_product<a_words, b_words, a_top_half>(a, b, out);
#else
        if constexpr (limbs)
            gpu_mulT4_thread(j, stride, a_words, b_words, a, b, out);
        else
            gpu_mul_thread<a_top_half>(j, stride, a_words, b_words, a, b, out);
#endif
    }
};

#if TOLLARD_X86_PATHS
// The CPU device's products with BMI2 and ADX (gpu/cpu_limb_product.h): the same numbers, each
// step a mulx window over the short operand, unrolled for its shape. The product does not
// depend on the operands' order, nor on limbs or words.
struct tail_mulx_products {
    template <bool limbs, uint32_t a_words, uint32_t b_words, bool = false>
    static void multiply(const uint64_t* a, const uint64_t* b, uint64_t* out, uint32_t stride, uint32_t j)
    {
        if constexpr (a_words >= b_words)
            mulx_product<b_words, a_words>(a, a_words, b, out, stride, j);
        else
            mulx_product<a_words, b_words>(b, b_words, a, out, stride, j);
    }

    // The whole chain in another grouping, the same product: the two short pairs first,
    // SHA-256 x HAVAL (8 words) and Tiger x RIPEMD-160 (6), so that the running product takes
    // one pass of 8-word rows and one of 6-word rows where product_steps has two passes of 4
    // and two of 3. As many word products (601), but a window's row has a fixed cost (its
    // entry, its top word, the load and the store), which rows of 3 or 4 pay once for every 3
    // or 4 word products. The product lands in product, scratch is overwritten.
    static constexpr bool regroups = true;
    static void chain(const uint64_t (&digests)[m7_digest_count][8], uint64_t (&product)[tail_window_words],
                      uint64_t (&scratch)[tail_window_words])
    {
        uint64_t four_by_four[8], three_by_three[6];
        mulx_product<4, 4>(digests[m7_sha256], 4, digests[m7_haval256], four_by_four, 1, 0);
        mulx_product<3, 3>(digests[m7_tiger], 3, digests[m7_ripemd160], three_by_three, 1, 0);
        mulx_product<8, 8>(digests[m7_sha512], 8, digests[m7_keccak512], scratch, 1, 0);  // 16 words
        mulx_product<8, 16>(scratch, 16, digests[m7_whirlpool], product, 1, 0);         // 24
        mulx_product<8, 24>(product, 24, four_by_four, scratch, 1, 0);                  // 32
        mulx_product<6, 32>(scratch, 32, three_by_three, product, 1, 0);                // 38
    }
};
#endif

// Steps s.. of the chain for one nonce: from holds the running product before step s (unused
// before step 0), to receives step s's result; the two alternate, so that after the six steps
// the product is in the first call's from. Each number is the nonce's own words, stride 1.
template <typename products, int s = 0>
TOLLARD_HD void tail_product_chain(const uint64_t (&digests)[m7_digest_count][8], uint64_t (&from)[tail_window_words],
                                   uint64_t (&to)[tail_window_words])
{
    if constexpr (s < 6) {
        constexpr product_step step = product_steps[s];
        const uint64_t* b = step.b == running_product ? from : digests[step.b];
        products::template multiply<step.limbs, step.a_words, step.b_words, tail_digest_top_half(step.a)>(
            digests[step.a], b, to, 1, 0);
        tail_product_chain<products, s + 1>(digests, to, from);
    }
}

// How the tail's final hash takes its product's blocks. window_moves, the GPU's form (and the
// CPU device's portable path): each block is always the window's first eight words, and the
// window moves down by eight after it, so that every index stays a constant (registers on a
// GPU). padded_in_place, the CPU device's fast paths: the product is memory there, and moving
// it is work; the padding is written into it (sha256_pad_in_place) and the compression reads
// each block where it lies, at an offset.
enum class tail_hash_form { window_moves, padded_in_place };

// Whether the GPU's tail hashes products of 297 to 303 bytes in five blocks of fixed shape
// (sha256_five_block_states) beside the general padding. Not on sm_120 and later: there
// ptxas's code for the two forms together spills (152 bytes), where either alone fits in the
// kernel's 128 registers.
#if TOLLARD_GPU_CODE && __CUDA_ARCH__ < 1200
#define TOLLARD_TAIL_FIVE_BLOCKS 1
#else
#define TOLLARD_TAIL_FIVE_BLOCKS 0
#endif

// The tail of nonce indexes t..t + nonces - 1 of a batch of n: their digests' significant words
// from the digest buffers (tail_digest_words of each), the product, the final hash over its
// product_length bytes from the initial state h and the round constants k, stored as
// sha256_full_store does in hashes (the final-hash buffer, 8 words a nonce), and the check.
// Returns bit j set when nonce t + j's final hash's top 64 bits are below limit (hash_hits).
// products is tail_portable_products (or the CPU device's mulx form), compress the final hash's
// compression (as sha256_full_thread's), form how the final hash reads the product. Each
// nonce's numbers are its own arrays (on a GPU, nonces is 1 and they are registers).
template <typename products = tail_portable_products, typename compress = sha256_portable_compress, int nonces = 1,
          tail_hash_form form = tail_hash_form::window_moves>
TOLLARD_HD uint32_t m7_tail_thread(uint32_t t, uint32_t n, m7_digest_buffers buffers, uint64_t* hashes,
                                   uint64_t limit, const uint32_t* h, const uint32_t* k)
{
    uint64_t digests[nonces][m7_digest_count][8];
    for (int j = 0; j < nonces; j++)
        TOLLARD_UNROLL_ALL
        for (int d = 0; d < int(m7_digest_count); d++)
            TOLLARD_UNROLL_ALL
            for (uint32_t w = 0; w < 8; w++)
                digests[j][d][w] = w < tail_digest_words(d) ? buffers.digest[d][w * n + t + j] : 0;

    // Six steps from even: the product ends in odd. Words 38 and 39 are the window's padding.
    uint64_t even[nonces][tail_window_words], odd[nonces][tail_window_words];
    for (int j = 0; j < nonces; j++) {
        if constexpr (products::regroups)
            products::chain(digests[j], odd[j], even[j]);
        else
            tail_product_chain<products>(digests[j], odd[j], even[j]);
        odd[j][tail_product_words] = odd[j][tail_product_words + 1] = 0;
    }

    uint32_t length[nonces], state[nonces][8];
    if constexpr (form == tail_hash_form::padded_in_place) {
        const uint64_t* padded[nonces];
        for (int j = 0; j < nonces; j++) {
            length[j] = product_length_from_top(odd[j]);
            sha256_pad_in_place(odd[j], length[j]);
            padded[j] = odd[j];
        }
        sha256_padded_states<compress, nonces>(length, state, h, k, padded);
    } else {
#if TOLLARD_TAIL_FIVE_BLOCKS
        // On a GPU (one nonce) nearly every product takes the five blocks of fixed shape; the
        // rest, and the CPU device's portable path, the general padding.
        static_assert(nonces == 1);
        if (!sha256_five_blocks(odd[0][tail_product_words - 1])) {
#endif
            for (int j = 0; j < nonces; j++) length[j] = product_length(0, 1, odd[j]);
            sha256_full_states<compress, nonces>(length, state, h, k, [&](int j, uint32_t block, uint64_t (&words)[8]) {
                TOLLARD_UNROLL_ALL
                for (uint32_t q = 0; q < 8; q++)
                    words[q] = 8 * block + q < tail_window_words ? odd[j][8 * block + q] : 0;
            });
#if TOLLARD_TAIL_FIVE_BLOCKS
        } else {
            sha256_five_block_states<compress>(odd[0], state[0], h, k);
        }
#endif
    }

    uint32_t hits = 0;
    for (int j = 0; j < nonces; j++) {
        sha256_full_store(state[j], t + uint32_t(j), n, hashes);
        if (hash_hits(sha256_full_hi64(state[j]), limit)) hits |= 1u << j;
    }
    return hits;
}

static_assert([] {
    for (int d = 0; d < int(m7_digest_count); d++)
        if (tail_digest_words(d) != m7_digest_word_counts[d]) return false;
    return true;
}());
