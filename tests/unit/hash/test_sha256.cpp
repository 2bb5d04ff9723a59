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

