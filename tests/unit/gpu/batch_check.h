// What the digest-unit tests share: the expected words of one thread against the host digest,
// and the check of a whole batch buffer in the word-major layout.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gpu/m7_header.h"

// Digest buffers are pre-filled with this, so that a word a thread was not to write shows.
constexpr uint64_t batch_pattern = 0x5a5a5a5a5a5a5a5aull;

using host_digest = void (*)(const uint8_t* data, size_t length, uint8_t* out);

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
    for (int k = 0; k < 8; k++) out[k] = m7_load_le64(bytes + 8 * k);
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
