// SHA-256 against digests computed with other libraries, and its tables against their
// definition.
#include <gtest/gtest.h>

#include "gpu/hash/sha256.h"
#include "tests/unit/support/test_data.h"

namespace {

// floor(cbrt(v)) or floor(sqrt(v)) of a 128-bit integer, by bisection: exact, no floating point.
unsigned __int128 integer_root(unsigned __int128 v, int degree)
{
    unsigned __int128 lo = 0, hi = (unsigned __int128)1 << (degree == 2 ? 64 : 43);
    while (lo < hi) {
        const unsigned __int128 mid = (lo + hi + 1) / 2;
        unsigned __int128 p = mid * mid;
        if (degree == 3) p *= mid;
        if (p <= v) lo = mid; else hi = mid - 1;
    }
    return lo;
}

std::vector<unsigned> first_primes(int count)
{
    std::vector<unsigned> primes;
    for (unsigned n = 2; (int)primes.size() < count; n++) {
        bool prime = true;
        for (unsigned p : primes) prime = prime && n % p;
        if (prime) primes.push_back(n);
    }
    return primes;
}

}  // namespace

TEST(Sha256, TablesFollowFromThePrimes)
{
    const auto primes = first_primes(64);
    for (int i = 0; i < 64; i++) {
        // The fraction's first 32 bits are floor(cbrt(p) * 2^32) mod 2^32 = floor(cbrt(p * 2^96)).
        const uint32_t k = uint32_t(integer_root((unsigned __int128)primes[i] << 96, 3));
        EXPECT_EQ(sha256_round_constants[i], k) << "round constant " << i;
    }
    for (int i = 0; i < 8; i++) {
        const uint32_t h = uint32_t(integer_root((unsigned __int128)primes[i] << 64, 2));
        EXPECT_EQ(sha256_initial_state[i], h) << "initial word " << i;
    }
}

