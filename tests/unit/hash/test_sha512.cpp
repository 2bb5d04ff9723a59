// SHA-512 against digests computed with other libraries, and its tables against their
// definition.
#include <gtest/gtest.h>

#include <cstring>

#include "gpu/hash/sha512.h"
#include "tests/unit/hash/pattern_vectors.h"
#include "tests/unit/support/test_data.h"

namespace {

// A little unsigned integer as 32-bit limbs, least significant first: just enough to compare
// a cube of a 70-bit number with a 201-bit one exactly.
using limbs = std::vector<uint32_t>;

limbs from_u128(unsigned __int128 v)
{
    limbs out;
    for (int i = 0; i < 4; i++) out.push_back(uint32_t(v >> (32 * i)));
    return out;
}

limbs multiply(const limbs& a, const limbs& b)
{
    limbs out(a.size() + b.size(), 0);
    for (size_t i = 0; i < a.size(); i++) {
        uint64_t carry = 0;
        for (size_t j = 0; j < b.size(); j++) {
            const uint64_t t = uint64_t(a[i]) * b[j] + out[i + j] + carry;
            out[i + j] = uint32_t(t);
            carry = t >> 32;
        }
        out[i + b.size()] = uint32_t(carry);
    }
    return out;
}

// a <= b, for any limb counts.
bool at_most(const limbs& a, const limbs& b)
{
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = n; i-- > 0;) {
        const uint32_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y;
    }
    return true;
}

// floor(root(p * 2^shift, degree)), by bisection on exact products.
unsigned __int128 integer_root(unsigned p, int shift, int degree)
{
    limbs v(shift / 32 + 2, 0);
    v[shift / 32] = p;  // shift is a multiple of 32 here
    unsigned __int128 lo = 0, hi = (unsigned __int128)1 << (shift / degree + 4);
    while (lo < hi) {
        const unsigned __int128 mid = lo + (hi - lo + 1) / 2;
        limbs power = from_u128(mid);
        for (int d = 1; d < degree; d++) power = multiply(power, from_u128(mid));
        if (at_most(power, v)) lo = mid; else hi = mid - 1;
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
    sha512_store_be64(block + 120, 111 * 8);

    uint64_t state[8], m[16];
    std::memcpy(state, sha512_initial_state, sizeof state);
    for (int i = 0; i < 16; i++) m[i] = sha512_load_be64(block + 8 * i);
    sha512_transform(state, m, sha512_round_constants);
    uint8_t digest[64];
    for (int i = 0; i < 8; i++) sha512_store_be64(digest + 8 * i, state[i]);
    EXPECT_EQ(to_hex(digest, 64), expected);
}
