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
// for the top non-zero word k with s significant bytes, 0 when every word is zero.
TOLLARD_HD uint32_t product_length(uint32_t i, uint32_t n, const uint64_t* product)
{
    for (uint32_t k = final_hash_product_words; k-- > 0;) {
        const uint64_t word = product[k * n + i];
        if (word == 0) continue;
        uint32_t significant = 1;
        while (significant < 8 && (word >> (8 * significant)) != 0) significant++;
        return 8 * k + significant;
    }
    return 0;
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

// Message block `block` of nonce index i's final hash (its product length bytes long), as 16
// big-endian words. The blocks are built from whole product words (the bytes above the length
// in the top word are zero), with 0x80 right after the message and the bit length closing the
// last block; a tail of 56 to 63 bytes takes a block of its own for the length.
TOLLARD_HD void sha256_full_block(uint32_t i, uint32_t n, const uint64_t* product, uint32_t length, uint32_t block,
                                  uint32_t m[16])
{
    const uint32_t words = (length + 7) / 8;
    for (uint32_t q = 0; q < 8; q++) {
        const uint32_t index = 8 * block + q;
        uint64_t word = index < words ? product[index * n + i] : 0;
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

// The final hash of nonce indexes i..i + nonces - 1: SHA-256 of the first product_length
// bytes of each one's product's little-endian byte image, from the initial state h and the 64
// round constants k. The longest product (304 bytes) needs five blocks; no more than six are
// ever hashed. Stores digest bytes 8j..8j+7 read little-endian as word j (j < 4) and zero
// words 4..7. compress is the compression step (sha256_portable_compress, or the CPU device's
// SHA-NI one, which also takes groups of nonces > 1). The products of a group may differ in
// length: their blocks are compressed together while every one has a block left, the longer
// ones' last blocks then alone.
template <typename compress = sha256_portable_compress, int nonces = 1>
TOLLARD_HD void sha256_full_thread(uint32_t i, uint32_t n, const uint64_t* product, uint64_t* out, const uint32_t* h,
                                   const uint32_t* k)
{
    uint32_t length[nonces], blocks[nonces], state[nonces][8];
    for (int j = 0; j < nonces; j++) {
        length[j] = product_length(i + j, n, product);
        blocks[j] = sha256_full_blocks(length[j]);
        for (int x = 0; x < 8; x++) state[j][x] = h[x];
    }
    uint32_t together = blocks[0];
    for (int j = 1; j < nonces; j++)
        if (blocks[j] < together) together = blocks[j];
    uint32_t block = 0;
    for (; block < 6 && block < together; block++) {
        uint32_t m[nonces][16];
        for (int j = 0; j < nonces; j++) sha256_full_block(i + j, n, product, length[j], block, m[j]);
        sha256_compress_group<compress, nonces>(state, m, k);
    }
    if constexpr (nonces > 1)
        for (int j = 0; j < nonces; j++)
            for (uint32_t alone = block; alone < blocks[j] && alone < 6; alone++) {
                uint32_t m[16];
                sha256_full_block(i + j, n, product, length[j], alone, m);
                compress{}(state[j], m, k);
            }
    for (int j = 0; j < nonces; j++)
        for (uint32_t x = 0; x < 4; x++)
            out[x * n + i + j] = uint64_t(byte_swap32(state[j][2 * x])) | (uint64_t(byte_swap32(state[j][2 * x + 1])) << 32);
    for (int j = 0; j < nonces; j++)
        for (uint32_t x = 4; x < 8; x++) out[x * n + i + j] = 0;
}
