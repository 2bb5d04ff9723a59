// The final hash of M7 for one nonce: SHA-256 of the product's significant bytes, read in
// place from the batch layout (word k of nonce index i at element k * n + i) and never copied
// out of the buffer. The kernel shell, sha256_gpu_full, is in the SHA-256 unit, whose set-up
// uploads the tables it reads.
#pragma once

#include <cstdint>

#include "gpu/device/byte_order.h"
#include "gpu/device/qualifiers.h"
#include "gpu/hash/sha256.h"

// Words of a product in its buffer: 38 (304 bytes), of which real digests leave the last four
// bytes zero.
constexpr uint32_t final_hash_product_words = 38;

// The length in bytes of nonce index i's product without its high-order zero bytes: 8k + s
// for the top non-zero word k with s significant bytes, 0 when every word is zero. The loop
// unrolls fully, so that a product in registers (the batch's tail) is read at constant indexes.
TOLLARD_HD uint32_t product_length(uint32_t i, uint32_t n, const uint64_t* product)
{
    uint32_t top = 0;
    uint64_t top_word = 0;
    TOLLARD_UNROLL_ALL
    for (uint32_t k = 0; k < final_hash_product_words; k++) {
        const uint64_t word = product[k * n + i];
        if (word != 0) top = k, top_word = word;
    }
    if (top_word == 0) return 0;
    uint32_t significant = 1;
    while (significant < 8 && (top_word >> (8 * significant)) != 0) significant++;
    return 8 * top + significant;
}

// The same length read from the top down, for a product in memory (the CPU device): the scan
// stops at the top non-zero word, which for real digests is almost always word 37, where
// product_length reads all 38 words at constant indexes.
TOLLARD_HD uint32_t product_length_from_top(const uint64_t* product)
{
    uint32_t words = final_hash_product_words;
    while (words > 0 && product[words - 1] == 0) words--;
    if (words == 0) return 0;
    const uint64_t top_word = product[words - 1];
    uint32_t significant = 1;
    while (significant < 8 && (top_word >> (8 * significant)) != 0) significant++;
    return 8 * (words - 1) + significant;
}

// One compression for each of a group of nonces threads' states and blocks: the portable
// step (or any) for one, and a step that interleaves several (sha256_shani_compress) for more.
// The SHA-256 per-thread functions handle a group of consecutive threads this way; the GPU and
// the portable path take groups of one.
template <typename compress, int nonces>
TOLLARD_HD void sha256_compress_group(uint32_t (&state)[nonces][8], const uint32_t (&m)[nonces][16], const uint32_t* k)
{
    if constexpr (nonces == 1)
        compress{}(state[0], m[0], k);
    else
        compress{}(state, m, k);
}

// The number of message blocks of a final hash over length bytes: the tail, 0x80 and the
// 8-byte bit length fit in the last.
TOLLARD_HD uint32_t sha256_full_blocks(uint32_t length) { return (length + 8) / 64 + 1; }

// Message block `block` of a final hash over a product of length bytes, as 16 big-endian
// words, from the product's words 8 block .. 8 block + 7 (words): the blocks are built from
// whole product words (those at or past the length's last word count as zero, and the bytes
// above the length in the top word are zero), with 0x80 right after the message and the bit
// length closing the last block; a tail of 56 to 63 bytes takes a block of its own for the
// length.
TOLLARD_HD void sha256_full_message(const uint64_t (&words)[8], uint32_t length, uint32_t block, uint32_t m[16])
{
    const uint32_t count = (length + 7) / 8;
    TOLLARD_UNROLL_ALL
    for (uint32_t q = 0; q < 8; q++) {
        const uint32_t index = 8 * block + q;
        uint64_t word = index < count ? words[q] : 0;
        if (index == length / 8) word |= uint64_t(0x80) << (8 * (length % 8));
        m[2 * q] = byte_swap32(uint32_t(word));
        m[2 * q + 1] = byte_swap32(uint32_t(word >> 32));
    }
    if (block == sha256_full_blocks(length) - 1) {
        const uint64_t bits = uint64_t(length) * 8;
        m[14] = uint32_t(bits >> 32);
        m[15] = uint32_t(bits);
    }
}

// The final hashes of a group of nonces products, of length[j] bytes each, from the initial
// state h and the 64 round constants k, into state[j]. words_of(j, block, words) gives product
// j's words 8 block .. 8 block + 7; it is called for each product's blocks in order 0, 1, ....
// compress is the compression step (sha256_portable_compress, or the CPU device's SHA-NI one,
// which also takes groups of nonces > 1). The products of a group may differ in length: their
// blocks are compressed together while every one has a block left, the longer ones' last
// blocks then alone. No more than six blocks are ever hashed (the longest product, 304 bytes,
// needs five).
template <typename compress, int nonces, typename block_words>
TOLLARD_HD void sha256_full_states(const uint32_t (&length)[nonces], uint32_t (&state)[nonces][8], const uint32_t* h,
                                   const uint32_t* k, block_words&& words_of)
{
    uint32_t blocks[nonces];
    for (int j = 0; j < nonces; j++) {
        blocks[j] = sha256_full_blocks(length[j]);
        for (int x = 0; x < 8; x++) state[j][x] = h[x];
    }
    uint32_t together = blocks[0];
    for (int j = 1; j < nonces; j++)
        if (blocks[j] < together) together = blocks[j];
    uint32_t block = 0;
    TOLLARD_UNROLL_GPU
    for (; block < 6 && block < together; block++) {
        uint32_t m[nonces][16];
        for (int j = 0; j < nonces; j++) {
            uint64_t words[8];
            words_of(j, block, words);
            sha256_full_message(words, length[j], block, m[j]);
        }
        sha256_compress_group<compress, nonces>(state, m, k);
    }
    if constexpr (nonces > 1)
        for (int j = 0; j < nonces; j++)
            for (uint32_t alone = block; alone < blocks[j] && alone < 6; alone++) {
                uint32_t m[16];
                uint64_t words[8];
                words_of(j, alone, words);
                sha256_full_message(words, length[j], alone, m);
                compress{}(state[j], m, k);
            }
}

// Whether a product whose word 37 is top fills five blocks with no test on its length: 297 to
// 303 bytes, word 37 its top word with one to seven significant bytes. A product of the seven
// digests has at most 300 bytes (2,400 bits), and fewer than 297 only when its top 32 bits are
// all zero (about 4 nonces in 100,000); those take sha256_full_states.
TOLLARD_HD bool sha256_five_blocks(uint64_t top) { return top != 0 && (top >> 56) == 0; }

// The final hash of a product of 297 to 303 bytes (sha256_five_blocks of its word 37), its
// words 0..37 in words, into state: the blocks read the words at constant indexes (registers
// on a GPU), the padding's 0x80 goes right above word 37's significant bytes, word 38 is zero
// and word 39 the bit length, and nothing in a block tests the length.
template <typename compress>
TOLLARD_HD void sha256_five_block_states(const uint64_t* words, uint32_t (&state)[8], const uint32_t* h,
                                         const uint32_t* k)
{
    for (int x = 0; x < 8; x++) state[x] = h[x];
    TOLLARD_UNROLL_GPU
    for (uint32_t block = 0; block < 5; block++) {
        uint32_t m[16];
        TOLLARD_UNROLL_ALL
        for (uint32_t q = 0; q < 8; q++) {
            const uint32_t index = 8 * block + q;
            const uint64_t word = index < 37 ? words[index] : 0;
            m[2 * q] = byte_swap32(uint32_t(word));
            m[2 * q + 1] = byte_swap32(uint32_t(word >> 32));
        }
        if (block == 4) {
            const uint64_t top = words[37];
            uint32_t significant = 1;
            TOLLARD_UNROLL_ALL
            for (uint32_t b = 1; b < 7; b++) significant += (top >> (8 * b)) != 0 ? 1 : 0;
            const uint64_t marked = top | uint64_t(0x80) << (8 * significant);
            m[10] = byte_swap32(uint32_t(marked));
            m[11] = byte_swap32(uint32_t(marked >> 32));
            m[15] = 8 * (296 + significant);
        }
        compress{}(state, m, k);
    }
}

// SHA-256's padding written into the product itself, for a product in memory (the CPU
// device): 0x80 right after its length bytes and the bit length, big-endian, as the last
// eight bytes of its last block. words holds at least 8 sha256_full_blocks(length) words (40
// for a product of up to 304 bytes), every byte from length on zero, so that the message's
// blocks are then just the words' bytes, eight words a block.
TOLLARD_HD void sha256_pad_in_place(uint64_t* words, uint32_t length)
{
    words[length / 8] |= uint64_t(0x80) << (8 * (length % 8));
    words[8 * sha256_full_blocks(length) - 1] = byte_swap64(uint64_t(length) * 8);
}

// One compression for each of a group of nonces states, from blocks of eight words whose bytes
// are the message's (a padded product's, at an offset): compress reads them itself when it
// can (SHA-NI's byte shuffle on load, reads_bytes), else they become the 16 big-endian words
// here.
template <typename compress, int nonces>
TOLLARD_HD void sha256_compress_words(uint32_t* const (&states)[nonces], const uint64_t* const (&blocks)[nonces],
                                      const uint32_t* k)
{
    if constexpr (compress::reads_bytes) {
        compress{}.template from_bytes<nonces>(states, blocks, k);
    } else {
        for (int j = 0; j < nonces; j++) {
            uint32_t m[16];
            for (uint32_t q = 0; q < 8; q++) {
                m[2 * q] = byte_swap32(uint32_t(blocks[j][q]));
                m[2 * q + 1] = byte_swap32(uint32_t(blocks[j][q] >> 32));
            }
            compress{}(states[j], m, k);
        }
    }
}

// The final hashes of a group of nonces products in memory, each padded in place
// (sha256_pad_in_place) to length[j] bytes: as sha256_full_states, but block b of product j
// is handed to the compression as an offset, padded[j] + 8 b, and nothing is moved or built.
template <typename compress, int nonces>
TOLLARD_HD void sha256_padded_states(const uint32_t (&length)[nonces], uint32_t (&state)[nonces][8], const uint32_t* h,
                                     const uint32_t* k, const uint64_t* const (&padded)[nonces])
{
    uint32_t blocks[nonces];
    uint32_t* states[nonces];
    for (int j = 0; j < nonces; j++) {
        blocks[j] = sha256_full_blocks(length[j]);
        states[j] = state[j];
        for (int x = 0; x < 8; x++) state[j][x] = h[x];
    }
    uint32_t together = blocks[0];
    for (int j = 1; j < nonces; j++)
        if (blocks[j] < together) together = blocks[j];
    for (uint32_t block = 0; block < together; block++) {
        const uint64_t* at[nonces];
        for (int j = 0; j < nonces; j++) at[j] = padded[j] + 8 * block;
        sha256_compress_words<compress, nonces>(states, at, k);
    }
    if constexpr (nonces > 1)
        for (int j = 0; j < nonces; j++)
            for (uint32_t alone = together; alone < blocks[j]; alone++) {
                uint32_t* const one_state[1] = {state[j]};
                const uint64_t* const one_block[1] = {padded[j] + 8 * alone};
                sha256_compress_words<compress, 1>(one_state, one_block, k);
            }
}

// Stores a final hash's state as nonce index i's 8 words of out (stride n): digest bytes
// 8j..8j+7 read little-endian as word j (j < 4), words 4..7 zero.
TOLLARD_HD void sha256_full_store(const uint32_t (&state)[8], uint32_t i, uint32_t n, uint64_t* out)
{
    for (uint32_t x = 0; x < 4; x++)
        out[x * n + i] = uint64_t(byte_swap32(state[2 * x])) | (uint64_t(byte_swap32(state[2 * x + 1])) << 32);
    for (uint32_t x = 4; x < 8; x++) out[x * n + i] = 0;
}

// The top 64 bits of a final hash (digest bytes 24..31 read little-endian, word 3 of what
// sha256_full_store writes).
TOLLARD_HD uint64_t sha256_full_hi64(const uint32_t (&state)[8])
{
    return uint64_t(byte_swap32(state[6])) | (uint64_t(byte_swap32(state[7])) << 32);
}

// The final hash of nonce indexes i..i + nonces - 1 of products in the strided layout: SHA-256
// of the first product_length bytes of each one's product's little-endian byte image, read in
// place, stored by sha256_full_store.
template <typename compress = sha256_portable_compress, int nonces = 1>
TOLLARD_HD void sha256_full_thread(uint32_t i, uint32_t n, const uint64_t* product, uint64_t* out, const uint32_t* h,
                                   const uint32_t* k)
{
    uint32_t length[nonces], state[nonces][8];
    for (int j = 0; j < nonces; j++) length[j] = product_length(i + j, n, product);
    sha256_full_states<compress, nonces>(length, state, h, k, [&](int j, uint32_t block, uint64_t (&words)[8]) {
        const uint32_t count = (length[j] + 7) / 8;
        for (uint32_t q = 0; q < 8; q++) {
            const uint32_t index = 8 * block + q;
            words[q] = index < count ? product[index * n + i + j] : 0;
        }
    });
    for (int j = 0; j < nonces; j++) sha256_full_store(state[j], i + j, n, out);
}
