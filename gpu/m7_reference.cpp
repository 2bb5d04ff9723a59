/*
 * Computes M7 for one header on the host, step by step: digests, their little-endian words, the
 * exact product, its trimmed bytes, the final hash and its top 64 bits. m7_hash runs the steps in
 * that order, each reading what the one before left in the result record. The target check runs
 * the whole chain on a header; m7_thread_header builds the header of one nonce index, ready for
 * either.
 */
#include "gpu/m7_reference.h"

#include <cstring>

#include "gpu/device/byte_order.h"
#include "gpu/hash/haval256.h"
#include "gpu/hash/keccak512.h"
#include "gpu/hash/ripemd160.h"
#include "gpu/hash/sha256.h"
#include "gpu/hash/sha512.h"
#include "gpu/hash/tiger.h"
#include "gpu/hash/whirlpool.h"

void m7_compute_digests(const uint8_t header[m7_header_size], uint8_t digests[m7_digest_count][64])
{
    // The shorter digests fill only the front of their 64-byte rows, so the zeros after them come
    // from here.
    std::memset(digests, 0, m7_digest_count * 64);
    sha256_digest(header, m7_header_size, digests[m7_sha256]);
    sha512_digest(header, m7_header_size, digests[m7_sha512]);
    keccak512_digest(header, m7_header_size, digests[m7_keccak512]);
    whirlpool_digest(header, m7_header_size, digests[m7_whirlpool]);
    haval256_5_digest(header, m7_header_size, digests[m7_haval256]);
    tiger_digest(header, m7_header_size, digests[m7_tiger]);
    ripemd160_digest(header, m7_header_size, digests[m7_ripemd160]);
}

void m7_digest_words(const uint8_t digests[m7_digest_count][64],
                     uint64_t words[m7_digest_count][m7_words_per_digest])
{
    for (size_t d = 0; d < m7_digest_count; d++) {
        for (size_t j = 0; j < m7_words_per_digest; j++) {
            uint64_t word = 0;
            for (size_t b = 0; b < 8; b++) {
                const size_t index = 8 * j + b;
                // Bytes past the digest count as zero: for RIPEMD-160 (20 bytes), word 2 takes
                // bytes 16..19 and its high half stays zero.
                if (index < m7_digest_sizes[d]) word |= uint64_t(digests[d][index]) << (8 * b);
            }
            words[d][j] = word;
        }
    }
}

void m7_product(const uint64_t words[m7_digest_count][m7_words_per_digest], uint64_t product[m7_product_words])
{
    // Schoolbook multiplication on 64-bit limbs, one factor at a time. After factor d the
    // running product has at most the summed word counts of factors 0..d, so it never
    // outgrows the 38 words.
    uint64_t acc[m7_product_words] = {1};
    size_t acc_words = 1;
    for (size_t d = 0; d < m7_digest_count; d++) {
        const size_t n = m7_digest_word_counts[d];
        uint64_t next[m7_product_words] = {};
        for (size_t i = 0; i < acc_words; i++) {
            uint64_t carry = 0;
            for (size_t j = 0; j < n; j++) {
                const unsigned __int128 t = (unsigned __int128)acc[i] * words[d][j] + next[i + j] + carry;
                next[i + j] = uint64_t(t);
                carry = uint64_t(t >> 64);
            }
            // Earlier rows reached at most word i + n - 1, so this word is still zero and the
            // carry can be stored, not added.
            next[i + n] = carry;
        }
        // The first pass multiplies by 1, so its top carry is zero and n words suffice. Counting 1
        // + n would make the last factor's final row write next[38], past the end.
        acc_words = d == 0 ? n : acc_words + n;
        std::memcpy(acc, next, sizeof acc);
    }
    std::memcpy(product, acc, sizeof acc);
}

size_t m7_product_bytes(const uint64_t product[m7_product_words], uint8_t out[m7_product_words * 8])
{
    for (size_t w = 0; w < m7_product_words; w++) store_le64(out + 8 * w, product[w]);
    // Only high-order zeros are dropped: a product of 256 gives bytes 00 01 and length 2. A zero
    // product stops at length 0.
    size_t length = m7_product_words * 8;
    while (length > 0 && out[length - 1] == 0) length--;
    return length;
}

void m7_final_hash(const uint8_t* product_bytes, size_t length, uint8_t out[32])
{
    sha256_digest(product_bytes, length, out);
}

uint64_t hash_hi64(const uint8_t final_hash[32]) { return load_le64(final_hash + 24); }

void m7_hash(const uint8_t header[m7_header_size], m7_result* out)
{
    std::memset(out, 0, sizeof *out);
    m7_compute_digests(header, out->digests);
    m7_digest_words(out->digests, out->digest_words);
    m7_product(out->digest_words, out->product);
    out->product_length = m7_product_bytes(out->product, out->product_bytes);
    m7_final_hash(out->product_bytes, out->product_length, out->final_hash);
    out->hash_hi64 = hash_hi64(out->final_hash);
}

void m7_thread_header(const uint8_t header[m7_header_size], uint32_t t, uint8_t out[m7_header_size])
{
    std::memcpy(out, header, m7_header_size);
    // With nonce_hi 0xFFFFFFFF and t = 2 the new nonce_hi is 1.
    m7_set_nonce(out, m7_thread_nonce(m7_get_nonce(header), t));
}

bool m7_header_meets_target(const uint8_t header[m7_header_size], const uint8_t target[32])
{
    m7_result result;
    m7_hash(header, &result);
    return m7_is_hit(result.hash_hi64, load_le64(target + 24));
}
