// SHA-256 against digests computed with other libraries, and its tables against their
// definition.
#include <gtest/gtest.h>

#include "gpu/hash/sha256.h"
#include "tests/unit/hash/prime_roots.h"
#include "tests/unit/support/test_data.h"

using prime_roots::first_primes;
using prime_roots::integer_root;

TEST(Sha256, TablesFollowFromThePrimes)
{
    const auto primes = first_primes(64);
    for (int i = 0; i < 64; i++) {
        // The fraction's first 32 bits are floor(cbrt(p) * 2^32) mod 2^32 = floor(cbrt(p * 2^96)).
        const uint32_t k = uint32_t(integer_root(primes[i], 96, 3));
        EXPECT_EQ(sha256_round_constants[i], k) << "round constant " << i;
    }
    for (int i = 0; i < 8; i++) {
        const uint32_t h = uint32_t(integer_root(primes[i], 64, 2));
        EXPECT_EQ(sha256_initial_state[i], h) << "initial word " << i;
    }
}


// The GPU's balanced round (adds as multiply-adds by one, the rotation by 6 as a product by
// 2^26) equals the plain round, and its schedule sigma1 the plain one, over states and words that set the top and bottom bits (an add
// whose carry was lost, a rotation's words joined wrong) and runs of rounds feeding on
// themselves.
TEST(Sha256, BalancedRoundEqualsThePlainRound)
{
    uint32_t x = 0x6a09e667u;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (int sample = 0; sample < 8; sample++) {
        uint32_t plain[8], balanced[8];
        for (int i = 0; i < 8; i++) plain[i] = balanced[i] = sample == 0 ? 0xffffffffu : next();
        for (int round = 0; round < 64; round++) {
            const uint32_t kw = sample == 1 ? 0xffffffffu : next();
            sha256_round(plain, kw);
            sha256_round_balanced(balanced, kw, powers_of_two.value);
            for (int i = 0; i < 8; i++) ASSERT_EQ(balanced[i], plain[i]) << sample << " round " << round << " word " << i;
            ASSERT_EQ(sha256_sigma1_balanced(kw, powers_of_two.value), sha256_sigma1(kw)) << std::hex << kw;
        }
    }
}
