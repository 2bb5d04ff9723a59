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

// Nonce index i's final hash: SHA-256 of the first product_length bytes of its product's
// little-endian byte image, from the initial state h and the 64 round constants k. The blocks
// are built from whole product words (the bytes above the length in the top word are zero),
// with 0x80 right after the message and the bit length closing the last block; a tail of 56
// to 63 bytes takes a block of its own for the length. The longest product (304 bytes) needs
// five blocks; no more than six are ever hashed. Stores digest bytes 8j..8j+7 read
// little-endian as word j (j < 4) and zero words 4..7.
TOLLARD_HD void sha256_full_thread(uint32_t i, uint32_t n, const uint64_t* product, uint64_t* out, const uint32_t* h,
                                   const uint32_t* k)
{
    const uint32_t length = product_length(i, n, product);
    const uint32_t words = (length + 7) / 8;
    const uint32_t blocks = (length + 8) / 64 + 1;
    const uint64_t bits = uint64_t(length) * 8;

    uint32_t state[8];
    for (int j = 0; j < 8; j++) state[j] = h[j];
    for (uint32_t block = 0; block < blocks && block < 6; block++) {
        uint32_t m[16];
        for (uint32_t q = 0; q < 8; q++) {
            const uint32_t index = 8 * block + q;
            uint64_t word = index < words ? product[index * n + i] : 0;
            if (index == length / 8) word |= uint64_t(0x80) << (8 * (length % 8));
            m[2 * q] = byte_swap32(uint32_t(word));
            m[2 * q + 1] = byte_swap32(uint32_t(word >> 32));
        }
        if (block == blocks - 1) {
            m[14] = uint32_t(bits >> 32);
            m[15] = uint32_t(bits);
        }
        sha256_transform(state, m, k);
    }
    for (uint32_t j = 0; j < 4; j++)
        out[j * n + i] = uint64_t(byte_swap32(state[2 * j])) | (uint64_t(byte_swap32(state[2 * j + 1])) << 32);
    for (uint32_t j = 4; j < 8; j++) out[j * n + i] = 0;
}
