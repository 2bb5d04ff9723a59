// The host computation of M7 for one header: plainly written, shared by nothing but the hash
// primitives, and the yardstick every GPU kernel and whole batch is tested against.
//
// M7 of a 122-byte header: the seven digests (SHA-256, SHA-512, Keccak-512 with 0x01 padding,
// Whirlpool, HAVAL-256/5, Tiger, RIPEMD-160) of all 122 bytes, each read as a little-endian
// integer (digest byte 0 least significant); their exact product; the product written
// little-endian in the fewest bytes that hold it (none when it is zero); SHA-256 of those
// bytes; and its bytes 24..31 read little-endian as hash_hi64. A header hits when
// hash_hi64 < target_hi64, strictly and unsigned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/m7_header.h"

// The digests in M7's order, which is also the order of the GPU's digest buffers.
enum m7_digest_index {
    m7_sha256,
    m7_sha512,
    m7_keccak512,
    m7_whirlpool,
    m7_haval256,
    m7_tiger,
    m7_ripemd160,
    m7_digest_count
};

// Digest sizes in bytes, and the 64-bit words each occupies (RIPEMD-160's third word holds
// 4 bytes); a digest is stored as m7_words_per_digest words, zero past its end.
constexpr size_t m7_digest_sizes[m7_digest_count] = {32, 64, 64, 64, 32, 24, 20};
constexpr size_t m7_digest_word_counts[m7_digest_count] = {4, 8, 8, 8, 4, 3, 3};
constexpr size_t m7_words_per_digest = 8;

// The product of seven digests of at most their word counts: 4+8+8+8+4+3+3 = 38 words, of
// which real digests (300 bytes in all) never reach the last four bytes.
constexpr size_t m7_product_words = 38;
constexpr size_t m7_product_max_bytes = 300;

// A whole M7 evaluation. Byte arrays past their stated length are zero.
struct m7_result {
    uint8_t digests[m7_digest_count][64];  // digest d in standard byte order, m7_digest_sizes[d] bytes
    uint64_t digest_words[m7_digest_count][m7_words_per_digest];  // as the GPU stores them
    uint64_t product[m7_product_words];    // m7_product, little-endian words
    uint8_t product_bytes[m7_product_words * 8];
    size_t product_length;                 // 0..300 for real digests
    uint8_t final_hash[32];                // m7_final_hash, standard byte order
    uint64_t hash_hi64;
};

// The seven digests of the 122 header bytes; digests[d] holds digest d in its first
// m7_digest_sizes[d] bytes and zeros after them.
void m7_compute_digests(const uint8_t header[m7_header_size], uint8_t digests[m7_digest_count][64]);

// The digests as the GPU stores them: word j of digest d is digests[d] bytes 8j..8j+7 read
// little-endian, zero past the digest (so RIPEMD-160's third word has a zero high half).
void m7_digest_words(const uint8_t digests[m7_digest_count][64],
                     uint64_t words[m7_digest_count][m7_words_per_digest]);

// The exact product of the seven digests given as words; digest d contributes its first
// m7_digest_word_counts[d] words, and any words after those are not read. The product of
// numbers of those widths always fits the 38 words of product.
void m7_product(const uint64_t words[m7_digest_count][m7_words_per_digest], uint64_t product[m7_product_words]);

// product_bytes: the product written little-endian without high-order zero bytes. Writes all
// 304 bytes of out (zeros past the length) and returns the length, 0 for a zero product.
size_t m7_product_bytes(const uint64_t product[m7_product_words], uint8_t out[m7_product_words * 8]);

// m7_final_hash: SHA-256 of the length product bytes (length may be 0).
void m7_final_hash(const uint8_t* product_bytes, size_t length, uint8_t out[32]);

// Bytes 24..31 of a final hash read as a little-endian 64-bit number.
uint64_t hash_hi64(const uint8_t final_hash[32]);

// The hit test: strictly below, unsigned. The lower 192 bits of the hash play no part.
inline bool m7_is_hit(uint64_t hash_hi64, uint64_t target_hi64) { return hash_hi64 < target_hi64; }

// M7 of one header, every intermediate value into out.
void m7_hash(const uint8_t header[m7_header_size], m7_result* out);

// Whether the header meets the 32-byte share target (little-endian, eight 32-bit words) by the
// host reference: m7_is_hit of its hash_hi64 and the target's bytes 24..31. The check a
// candidate passes before it is sent, whatever the device that found it.
bool m7_header_meets_target(const uint8_t header[m7_header_size], const uint8_t target[32]);

// The header that thread t of a batch hashes: header with nonce_hi advanced by t modulo 2^32
// (nonce_lo and every other byte unchanged).
void m7_thread_header(const uint8_t header[m7_header_size], uint32_t t, uint8_t out[m7_header_size]);
