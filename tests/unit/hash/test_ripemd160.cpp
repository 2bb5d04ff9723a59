// RIPEMD-160 against digests computed with other libraries, its constants against their
// definition, and the compress's block byte order.
#include <gtest/gtest.h>

#include <cstring>

#include "gpu/hash/ripemd160.h"
#include "tests/unit/hash/pattern_vectors.h"
#include "tests/unit/support/test_data.h"

namespace {

// floor(root(v, degree)) of a 128-bit integer, by bisection: exact, no floating point.
unsigned __int128 integer_root(unsigned __int128 v, int degree)
{
    unsigned __int128 lo = 0, hi = (unsigned __int128)1 << 40;
    while (lo < hi) {
        const unsigned __int128 mid = (lo + hi + 1) / 2;
        unsigned __int128 p = mid * mid;
        if (degree == 3) p *= mid;
        if (p <= v) lo = mid; else hi = mid - 1;
    }
    return lo;
}

}  // namespace

TEST(Ripemd160, RoundConstantsFollowFromTheRootsOf2357)
{
    const unsigned primes[4] = {2, 3, 5, 7};
    const auto& k = ripemd160_detail::constants;
    EXPECT_EQ(k.left[0], 0u);
    EXPECT_EQ(k.right[4], 0u);
    for (int i = 0; i < 4; i++) {
        // floor(2^30 * sqrt(p)) = floor(sqrt(p * 2^60)), and likewise for the cube root.
        EXPECT_EQ(k.left[i + 1], uint32_t(integer_root((unsigned __int128)primes[i] << 60, 2))) << primes[i];
        EXPECT_EQ(k.right[i], uint32_t(integer_root((unsigned __int128)primes[i] << 90, 3))) << primes[i];
    }
}

// The word order derived from rho and pi matches the standard's table in its first and last
// rounds (the middle ones follow by the same rule and are pinned by the digests).
TEST(Ripemd160, WordOrderFollowsTheStandard)
{
    const int left_round_2[16] = {7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8};
    const int right_round_1[16] = {5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12};
    const int right_round_5[16] = {12, 15, 10, 4, 1, 5, 8, 7, 6, 2, 13, 14, 0, 3, 9, 11};
    const auto& order = ripemd160_detail::order;
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(order.left[i], i);
        EXPECT_EQ(order.left[16 + i], left_round_2[i]);
        EXPECT_EQ(order.right[i], right_round_1[i]);
        EXPECT_EQ(order.right[64 + i], right_round_5[i]);
    }
}

// From the standard IV, the compress of the one padded block of a 55-byte message whose bytes
// all differ (byte i = i) gives that message's independent digest: block byte 0 must be the
// low byte of word 0, and the bit count little-endian.
TEST(Ripemd160, CompressOfOnePaddedBlockGivesTheIndependentDigest)
{
    const std::string expected = pattern_digest(55, "ripemd160");
    ASSERT_FALSE(expected.empty());
    uint8_t block[64] = {};
    for (int i = 0; i < 55; i++) block[i] = uint8_t(i);
    block[55] = 0x80;
    block[56] = uint8_t(55 * 8);
    block[57] = uint8_t((55 * 8) >> 8);

    uint32_t state[5];
    std::memcpy(state, ripemd160_initial_state, sizeof state);
    ripemd160_compress(block, state);
    uint8_t digest[20];
    for (int i = 0; i < 20; i++) digest[i] = uint8_t(state[i / 4] >> (8 * (i % 4)));
    EXPECT_EQ(to_hex(digest, 20), expected);
}
