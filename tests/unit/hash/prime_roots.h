// The SHA-2 constants are bits of the fractional parts of square and cube roots of the first
// primes; these helpers compute them exactly, with no floating point, for the table tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace prime_roots {

// A little unsigned integer as 32-bit limbs, least significant first: just enough to compare
// a cube of a 70-bit number with a 201-bit one exactly.
using limbs = std::vector<uint32_t>;

inline limbs from_u128(unsigned __int128 v)
{
    limbs out;
    for (int i = 0; i < 4; i++) out.push_back(uint32_t(v >> (32 * i)));
    return out;
}

inline limbs multiply(const limbs& a, const limbs& b)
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
inline bool at_most(const limbs& a, const limbs& b)
{
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = n; i-- > 0;) {
        const uint32_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y;
    }
    return true;
}

// floor(root(p * 2^shift, degree)), by bisection on exact products.
inline unsigned __int128 integer_root(unsigned p, int shift, int degree)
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

inline std::vector<unsigned> first_primes(int count)
{
    std::vector<unsigned> primes;
    for (unsigned n = 2; (int)primes.size() < count; n++) {
        bool prime = true;
        for (unsigned p : primes) prime = prime && n % p;
        if (prime) primes.push_back(n);
    }
    return primes;
}

}  // namespace prime_roots
