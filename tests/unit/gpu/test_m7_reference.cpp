// The host M7 reference against whole results computed with other libraries, its product and
// byte functions on chosen digests, and the header accessors it is built on.
#include <gtest/gtest.h>

#include <cstring>

#include "gpu/m7_header.h"

TEST(M7Header, NonceHalvesSitAtTheirOffsetsLittleEndian)
{
    uint8_t header[m7_header_size];
    for (size_t i = 0; i < sizeof header; i++) header[i] = uint8_t(i);
    EXPECT_EQ(m7_get_nonce_hi(header), 0x77767574u);
    EXPECT_EQ(m7_get_nonce(header), 0x7776757473727170ull);

    m7_set_nonce_hi(header, 0xa1b2c3d4);
    const uint8_t expected_hi[4] = {0xd4, 0xc3, 0xb2, 0xa1};
    EXPECT_EQ(std::memcmp(header + 116, expected_hi, 4), 0);
    EXPECT_EQ(m7_get_nonce(header), 0xa1b2c3d473727170ull);

    m7_set_nonce(header, 0x0102030405060708ull);
    for (int i = 0; i < 8; i++) EXPECT_EQ(header[112 + i], 8 - i);
    // Nothing outside bytes 112..119 moved.
    for (size_t i = 0; i < sizeof header; i++) {
        if (i < 112 || i >= 120) {
            EXPECT_EQ(header[i], uint8_t(i)) << "byte " << i;
        }
    }
}

TEST(M7Header, RecordMatchesTheOffsets)
{
    uint8_t bytes[m7_header_size];
    for (size_t i = 0; i < sizeof bytes; i++) bytes[i] = uint8_t(0xf0 - i);
    m7_header record;
    std::memcpy(&record, bytes, sizeof record);
    EXPECT_EQ(record.hdr_a[0], bytes[0]);
    EXPECT_EQ(record.hdr_c[31], bytes[95]);
    EXPECT_EQ(record.hdr_d, m7_load_le64(bytes + 96));
    EXPECT_EQ(uint64_t(record.hdr_e), m7_load_le64(bytes + 104));
    EXPECT_EQ(record.nonce, m7_get_nonce(bytes));
    EXPECT_EQ(record.hdr_f, uint16_t(bytes[120] | bytes[121] << 8));
}

TEST(M7Header, ThreadNonceWrapsNonceHiAndKeepsNonceLo)
{
    struct { uint64_t start; uint32_t t; uint64_t expected; } cases[] = {
        {0x0000000512345678ull, 0, 0x0000000512345678ull},
        {0x0000000512345678ull, 3, 0x0000000812345678ull},
        {0xfffffffe12345678ull, 1, 0xffffffff12345678ull},
        {0xfffffffe12345678ull, 2, 0x0000000012345678ull},  // carry out of nonce_hi dropped
        {0xffffffffffffffffull, 524287, 0x0007fffeffffffffull},
    };
    for (const auto& c : cases) EXPECT_EQ(m7_thread_nonce(c.start, c.t), c.expected) << c.t;
}

TEST(M7Header, TargetHi64IsBytes24To31LittleEndian)
{
    uint8_t target[32];
    for (int i = 0; i < 32; i++) target[i] = uint8_t(0x10 + i);
    EXPECT_EQ(target_hi64(target), 0x2f2e2d2c2b2a2928ull);
}
