// What the digest-unit tests share: what the tests know of each unit (its row of test cases,
// one per row of the unit table), the expected words of one thread against the host digest,
// and the check of a whole batch buffer in the word-major layout.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gpu/hash/haval256.h"
#include "gpu/hash/keccak512.h"
#include "gpu/hash/ripemd160.h"
#include "gpu/hash/sha256.h"
#include "gpu/hash/sha512.h"
#include "gpu/hash/tiger.h"
#include "gpu/hash/whirlpool.h"
#include "gpu/m7_header.h"
#include "gpu/m7_reference.h"
#include "gpu/units.h"

// Digest buffers are pre-filled with this, so that a word a thread was not to write shows.
constexpr uint64_t batch_pattern = 0x5a5a5a5a5a5a5a5aull;

using host_digest = void (*)(const uint8_t* data, size_t length, uint8_t* out);

// Bytes of one of a unit's uploaded inputs (its index in the row's inputs).
struct input_range {
    size_t input, offset, length;
};

// What the tests expect of one unit, written from the units' definitions and not read from
// the unit table, so that a wrong row fails.
struct unit_case {
    m7_digest_index digest;
    const char* source;       // the file its GPUassert reports name
    int32_t stage;            // its wait_stage number
    int32_t block_threads;    // the threads per block of its kernel
    host_digest reference;    // the host digest it must equal
    std::vector<input_range> unread;  // what its kernel must not read of what the batch uploaded
    int allocation_line;      // the GPUassert line of its set-up's first allocation
    int upload_line;          // the GPUassert line of its batch's first upload
};

// In stage order.
inline const std::vector<unit_case>& unit_cases()
{
    static const std::vector<unit_case> cases = {
        // SHA-256: block 1 gave way to the 32-byte midstate, its bytes 32..63 are left over.
        {m7_sha256, "cuda_sha256", 1, 256, sha256_digest, {{0, 32, 32}, {0, 112, 8}}, 431, 498},
        {m7_sha512, "cuda_sha512", 2, 512, sha512_digest, {{0, 112, 8}}, 292, 324},
        {m7_keccak512, "cuda_keccak512", 3, 256, keccak512_digest, {{0, 112, 8}}, 184, 234},
        // Whirlpool: block 2 comes from the constants after the 192 bytes, block 3 is constants.
        {m7_whirlpool, "cuda_whirlpool512", 4, 512, whirlpool_digest, {{0, 0, 192}}, 1354, 1409},
        {m7_haval256, "cuda_haval256", 5, 256, haval256_5_digest, {{0, 112, 8}}, 468, 501},
        // Tiger and RIPEMD-160: what block 1 left after the 24- and 20-byte midstates; RIPEMD-160
        // takes block 2 as its lines' words and sums after the 192 bytes, block 3 as constants.
        {m7_tiger, "cuda_tiger", 6, 512, tiger_digest, {{0, 24, 40}, {0, 112, 8}}, 761, 813},
        {m7_ripemd160, "cuda_ripemd160", 7, 256, ripemd160_digest, {{0, 20, 44}, {0, 112, 8}, {0, 128, 64}}, 403, 447},
    };
    return cases;
}

// The unit table's row for a case.
inline const digest_unit& unit_of(const unit_case& c) { return *digest_units[c.digest]; }

// The case of one digest.
inline const unit_case& case_of(m7_digest_index digest)
{
    for (const unit_case& c : unit_cases())
        if (c.digest == digest) return c;
    ADD_FAILURE() << "no test case for digest " << digest;
    return unit_cases().front();
}

// The header with nonce_hi advanced by t (modulo 2^32), nonce_lo and every other byte kept.
inline std::vector<uint8_t> thread_header(const uint8_t* header, uint32_t t)
{
    std::vector<uint8_t> message(header, header + m7_header_size);
    m7_set_nonce_hi(message.data(), m7_get_nonce_hi(header) + t);
    return message;
}

// The 8 words that thread t must store: the host digest of its header as little-endian
// words, zero past the digest.
inline void expected_words(host_digest digest, const uint8_t* header, uint32_t t, uint64_t out[8])
{
    const std::vector<uint8_t> message = thread_header(header, t);
    uint8_t bytes[64] = {};
    digest(message.data(), m7_header_size, bytes);
    for (int k = 0; k < 8; k++) out[k] = load_le64(bytes + 8 * k);
}

// Every word of every one of threads threads in got (word k of thread t at k * threads + t)
// against the host digest, and the pattern left in everything after them.
inline void expect_batch_words(const char* name, host_digest digest, const std::vector<uint64_t>& got,
                               int32_t threads, const uint8_t* header)
{
    const size_t n = size_t(threads);
    size_t wrong = 0;
    for (uint32_t t = 0; t < uint32_t(threads); t++) {
        uint64_t expected[8];
        expected_words(digest, header, t, expected);
        for (size_t k = 0; k < 8; k++)
            if (got[k * n + t] != expected[k] && wrong++ < 5)
                ADD_FAILURE() << name << " threads " << threads << ": thread " << t << " word " << k;
    }
    EXPECT_EQ(wrong, 0u) << name << " threads " << threads;
    for (size_t i = 8 * n; i < got.size(); i++)
        ASSERT_EQ(got[i], batch_pattern) << name << " threads " << threads << ": a thread past the count wrote word " << i;
}
