// SHA-512 against digests computed with other libraries, and its tables against their
// definition.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/device/byte_order.h"
#include "gpu/hash/sha512.h"
#include "tests/unit/hash/pattern_vectors.h"
#include "tests/unit/hash/prime_roots.h"
#include "tests/unit/support/test_data.h"

using prime_roots::first_primes;
using prime_roots::integer_root;

TEST(Sha512, TablesFollowFromThePrimes)
{
    const auto primes = first_primes(80);
    for (int i = 0; i < 80; i++) {
        // The fraction's first 64 bits are floor(cbrt(p) * 2^64) mod 2^64 = floor(cbrt(p * 2^192)).
        const uint64_t k = uint64_t(integer_root(primes[i], 192, 3));
        EXPECT_EQ(sha512_round_constants[i], k) << "round constant " << i;
    }
    for (int i = 0; i < 8; i++) {
        const uint64_t h = uint64_t(integer_root(primes[i], 128, 2));
        EXPECT_EQ(sha512_initial_state[i], h) << "initial word " << i;
    }
}

// From the standard IV, the transform of the one padded block of a 111-byte message whose
// bytes all differ (byte i = i) gives that message's independent digest, so a wrong word byte
// order cannot hide.
TEST(Sha512, TransformOnOnePaddedBlockGivesTheIndependentDigest)
{
    const std::string expected = pattern_digest(111, "sha512");
    ASSERT_FALSE(expected.empty());
    uint8_t block[128] = {};
    for (int i = 0; i < 111; i++) block[i] = uint8_t(i);
    block[111] = 0x80;
    store_be64(block + 120, 111 * 8);

    uint64_t state[8], m[16];
    std::memcpy(state, sha512_initial_state, sizeof state);
    for (int i = 0; i < 16; i++) m[i] = load_be64(block + 8 * i);
    sha512_transform(state, m, sha512_round_constants);
    uint8_t digest[64];
    for (int i = 0; i < 8; i++) store_be64(digest + 8 * i, state[i]);
    EXPECT_EQ(to_hex(digest, 64), expected);
}

// The GPU's steps with pieces on the multiply-add pipe (here the same arithmetic in C++) give
// the host's bits: each sigma on words with every bit pattern near the piece boundaries and
// on pseudo-random ones, and a whole compression's rounds from a pseudo-random state.
TEST(Sha512, MultiplySteps)
{
    const sha512_multiply_steps steps(1);
    uint64_t x = 0x0123456789abcdefu;
    auto next = [&x] { return x = x * 6364136223846793005u + 1442695040888963407u; };
    std::vector<uint64_t> words = {0, ~0ull, 1, 1ull << 63, 0xffffffffull, 0xffffffff00000000ull};
    for (int i = 0; i < 64; i++) words.push_back(1ull << i);
    for (int i = 0; i < 2000; i++) words.push_back(next());
    for (const uint64_t w : words) {
        EXPECT_EQ(steps.sigma0(w), sha512_sigma0(w)) << std::hex << w;
        EXPECT_EQ(steps.sigma1(w), sha512_sigma1(w)) << std::hex << w;
        EXPECT_EQ(steps.sigma1_early(w), sha512_sigma1(w)) << std::hex << w;
    }
    uint64_t host[8], multiplied[8];
    for (int i = 0; i < 8; i++) host[i] = multiplied[i] = next();
    for (int i = 0; i < 80; i++) {
        const uint64_t kw = next();
        sha512_round(host, kw);
        steps.round(multiplied, kw);
        for (int j = 0; j < 8; j++) ASSERT_EQ(multiplied[j], host[j]) << "round " << i << ", word " << j;
    }
}
