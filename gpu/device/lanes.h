// Word types for running a per-thread function over several consecutive threads at once on
// the CPU device, and the few helpers a per-thread function needs to be written once for a
// plain word (every GPU thread, the portable CPU path) and for a word of lanes.
//
// A lane word holds one 32- or 64-bit word of each of lanes consecutive threads t .. t +
// lanes - 1, thread t in lane 0 (GCC vector types; AVX2 turns each operation into one
// instruction on all lanes, AVX-512 those of the 64-byte words). The hash templates take it as
// their word: +, ^, &, ~, shifts by a constant, and an operation with a plain word (applied to
// every lane) mean the same on it.
// What differs is said here: a per-batch value is splat into every lane, a thread's own value
// (its nonce) is thread_nonces, and a result goes to digests[k * threads + t .. + lanes - 1]
// through lane_store.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "gpu/device/byte_order.h"
#include "gpu/device/qualifiers.h"

template <typename word> struct lane_traits {
    using scalar = word;
    static constexpr int lanes = 1;
};

#if TOLLARD_X86_PATHS
// g++ notes that a 32-byte vector passed by value changes the ABI without AVX: lane words
// only live inside the TOLLARD_TARGET variants, which inline every call (flatten), so none
// crosses a real call.
#pragma GCC diagnostic ignored "-Wpsabi"
using u64x4 = uint64_t __attribute__((vector_size(32)));
using u32x8 = uint32_t __attribute__((vector_size(32)));
template <> struct lane_traits<u64x4> {
    using scalar = uint64_t;
    static constexpr int lanes = 4;
};
template <> struct lane_traits<u32x8> {
    using scalar = uint32_t;
    static constexpr int lanes = 8;
};
// The AVX-512 words (zmm registers): only used inside TOLLARD_TARGET_AVX512 variants.
using u64x8 = uint64_t __attribute__((vector_size(64)));
using u32x16 = uint32_t __attribute__((vector_size(64)));
template <> struct lane_traits<u64x8> {
    using scalar = uint64_t;
    static constexpr int lanes = 8;
};
template <> struct lane_traits<u32x16> {
    using scalar = uint32_t;
    static constexpr int lanes = 16;
};
#endif

#if TOLLARD_X86_PATHS
// Two lane words side by side: 2 * lanes consecutive threads, the first half's in lo. Each
// operation is done on both halves, two independent chains of the same instructions, so that
// one half's work fills the other's waits: HAVAL and RIPEMD-160 are chains of dependent steps
// whose latency, not the vector units, bounds them on one word of lanes (AVX2's eight,
// AVX-512's sixteen). (A 64-byte GCC vector under the AVX2 target would split the same way,
// but g++ builds its splats and lane accesses through memory.) Only used inside the
// TOLLARD_TARGET variants, which inline every operation.
template <typename half>
struct lane_pair {
    half lo, hi;
#define TOLLARD_LANE_PAIR_OP(op)                                                                      \
    [[gnu::always_inline]] lane_pair& operator op##=(const lane_pair& o)                             \
    {                                                                                                 \
        lo op## = o.lo;                                                                               \
        hi op## = o.hi;                                                                               \
        return *this;                                                                                 \
    }                                                                                                 \
    template <typename scalar, typename = std::enable_if_t<std::is_integral_v<scalar>>>               \
    [[gnu::always_inline]] lane_pair& operator op##=(scalar o)                                        \
    {                                                                                                 \
        lo op## = o;                                                                                  \
        hi op## = o;                                                                                  \
        return *this;                                                                                 \
    }                                                                                                 \
    [[gnu::always_inline]] friend lane_pair operator op(lane_pair a, const lane_pair& b) { return a op## = b; } \
    template <typename scalar, typename = std::enable_if_t<std::is_integral_v<scalar>>>               \
    [[gnu::always_inline]] friend lane_pair operator op(lane_pair a, scalar b) { return a op## = b; } \
    template <typename scalar, typename = std::enable_if_t<std::is_integral_v<scalar>>>               \
    [[gnu::always_inline]] friend lane_pair operator op(scalar a, lane_pair b) { return {a op b.lo, a op b.hi}; }
    TOLLARD_LANE_PAIR_OP(+)
    TOLLARD_LANE_PAIR_OP(-)
    TOLLARD_LANE_PAIR_OP(^)
    TOLLARD_LANE_PAIR_OP(&)
    TOLLARD_LANE_PAIR_OP(|)
#undef TOLLARD_LANE_PAIR_OP
    [[gnu::always_inline]] friend lane_pair operator~(const lane_pair& a) { return {~a.lo, ~a.hi}; }
    [[gnu::always_inline]] friend lane_pair operator<<(const lane_pair& a, int s) { return {a.lo << s, a.hi << s}; }
    [[gnu::always_inline]] friend lane_pair operator>>(const lane_pair& a, int s) { return {a.lo >> s, a.hi >> s}; }
};

template <typename word> inline constexpr bool is_lane_pair = false;
template <typename half> inline constexpr bool is_lane_pair<lane_pair<half>> = true;
template <typename half> struct lane_traits<lane_pair<half>> {
    using scalar = typename lane_traits<half>::scalar;
    static constexpr int lanes = 2 * lane_traits<half>::lanes;
};

#else
template <typename word> inline constexpr bool is_lane_pair = false;
#endif

template <typename word> using lane_scalar = typename lane_traits<word>::scalar;
template <typename word> inline constexpr int lane_count = lane_traits<word>::lanes;

#if TOLLARD_X86_PATHS
// In a lanes variant's kernel (the sibling of TOLLARD_FOR_EACH_LANE_GROUP in cuda_api.h), over
// two lane words side by side: groups of lane_pair<vector>, then at most one group of vector,
// then the threads left one by one, so that a block whose end is no multiple of the pair still
// runs its last whole group of lanes on vectors. call sees lane_word and t as there.
#define TOLLARD_FOR_EACH_LANE_PAIR_GROUP(vector, threads, t, call)                                    \
    do {                                                                                               \
        TOLLARD_BLOCK_THREAD_RANGE(threads, t);                                                        \
        {                                                                                              \
            using lane_word = lane_pair<vector>;                                                       \
            for (; t + lane_count<lane_word> <= tollard_end_; t += lane_count<lane_word>) call;        \
        }                                                                                              \
        {                                                                                              \
            using lane_word = vector;                                                                  \
            for (; t + lane_count<lane_word> <= tollard_end_; t += lane_count<lane_word>) call;        \
        }                                                                                              \
        {                                                                                              \
            using lane_word = lane_scalar<vector>;                                                     \
            for (; t < tollard_end_; t++) call;                                                        \
        }                                                                                              \
    } while (0)
#endif

#if TOLLARD_X86_PATHS
namespace lanes_detail {

using bytes32 = uint8_t __attribute__((vector_size(32)));
using bytes64 = uint8_t __attribute__((vector_size(64)));

// Byte j of the result of rotating every 8-byte group left by k bytes: byte j - k of its group
// (little-endian lanes, so a left rotation moves bytes up).
template <int k, typename bytes, size_t... j>
[[gnu::always_inline]] inline bytes rotate_bytes(bytes v, std::index_sequence<j...>)
{
    return __builtin_shufflevector(v, v, int((j & ~size_t(7)) | ((j - k) & 7))...);
}

// Each group of size bytes in reverse order: byte j is byte size - 1 - j of its group.
template <size_t size, typename bytes, size_t... j>
[[gnu::always_inline]] inline bytes reverse_bytes(bytes v, std::index_sequence<j...>)
{
    return __builtin_shufflevector(v, v, int((j & ~(size - 1)) | (size - 1 - (j & (size - 1))))...);
}

}  // namespace lanes_detail
#endif

// x in every lane.
template <typename word> TOLLARD_HD word splat(lane_scalar<word> x) { return word{} + x; }

// Whether the word's lanes rotate in one instruction (AVX-512's vprolq/vprold: the 64-byte
// words, which only AVX-512 code uses), so that rotations need none of the AVX2 forms.
template <typename word> inline constexpr bool lane_has_rotate = lane_count<word> > 1 && sizeof(word) == 64;
#if TOLLARD_X86_PATHS
template <typename half> inline constexpr bool lane_has_rotate<lane_pair<half>> = lane_has_rotate<half>;
#endif

// Lane j: m7's nonce of thread t + j, start_nonce with t + j added to nonce_hi (modulo 2^32);
// a 64-bit word (m7_thread_nonce of gpu/m7_header.h, written out here for the lanes).
template <typename word> TOLLARD_HD word thread_nonces(uint64_t start_nonce, int32_t t)
{
#if TOLLARD_X86_PATHS
    if constexpr (is_lane_pair<word>) {
        using half = decltype(word::lo);
        return word{thread_nonces<half>(start_nonce, t), thread_nonces<half>(start_nonce, t + lane_count<half>)};
    } else
#endif
    {
        word v = splat<word>(start_nonce + (uint64_t(uint32_t(t)) << 32));
        if constexpr (lane_count<word> > 1)
            for (int j = 0; j < lane_count<word>; j++) v[j] += uint64_t(j) << 32;
        return v;
    }
}

// Lane j: the nonce_hi of thread t + j (start_nonce's high half plus t + j, modulo 2^32); a
// 32-bit word.
template <typename word> TOLLARD_HD word thread_nonces_hi(uint64_t start_nonce, int32_t t)
{
#if TOLLARD_X86_PATHS
    if constexpr (is_lane_pair<word>) {
        using half = decltype(word::lo);
        return word{thread_nonces_hi<half>(start_nonce, t), thread_nonces_hi<half>(start_nonce, t + lane_count<half>)};
    } else
#endif
    {
        word v = splat<word>(uint32_t(start_nonce >> 32) + uint32_t(t));
        if constexpr (lane_count<word> > 1)
            for (int j = 0; j < lane_count<word>; j++) v[j] += uint32_t(j);
        return v;
    }
}

// Stores lane j of x at p[j] (64-bit words).
template <typename word> TOLLARD_HD void lane_store(uint64_t* p, const word& x)
{
    if constexpr (lane_count<word> == 1) {
        *p = x;
    } else if constexpr (is_lane_pair<word>) {
        lane_store(p, x.lo);
        lane_store(p + lane_count<decltype(x.lo)>, x.hi);
    } else {
        std::memcpy(p, &x, sizeof x);
    }
}

// Stores lane j of lo and hi as the 64-bit word lo_j + 2^32 hi_j at p[j] (32-bit words).
template <typename word> TOLLARD_HD void lane_store_pair(uint64_t* p, const word& lo, const word& hi)
{
    if constexpr (lane_count<word> == 1) {
        *p = uint64_t(lo) | (uint64_t(hi) << 32);
    } else if constexpr (is_lane_pair<word>) {
        lane_store_pair(p, lo.lo, hi.lo);
        lane_store_pair(p + lane_count<decltype(lo.lo)>, lo.hi, hi.hi);
    } else {
        for (int j = 0; j < lane_count<word>; j++) p[j] = uint64_t(lo[j]) | (uint64_t(hi[j]) << 32);
    }
}

// Each lane's bytes in reverse order (byte_swap64 or byte_swap32 of every lane).
template <typename word> TOLLARD_HD word lane_byte_swap(word x)
{
    if constexpr (lane_count<word> == 1) {
        if constexpr (sizeof(word) == 8)
            return byte_swap64(x);
        else
            return byte_swap32(x);
    } else {
#if TOLLARD_X86_PATHS
        if constexpr (is_lane_pair<word>) {
            x = word{lane_byte_swap(x.lo), lane_byte_swap(x.hi)};
        } else {
            // One byte shuffle over the whole word (vpshufb), with constant indexes so that
            // both g++ and clang take it.
            using bytes = std::conditional_t<sizeof(word) == 32, lanes_detail::bytes32, lanes_detail::bytes64>;
            bytes v;
            std::memcpy(&v, &x, sizeof x);
            v = lanes_detail::reverse_bytes<sizeof(lane_scalar<word>)>(v, std::make_index_sequence<sizeof(word)>{});
            std::memcpy(&x, &v, sizeof x);
        }
#endif
        return x;
    }
}

// x rotated left by n bits in each 64-bit lane (0 < n < 64). On the AVX2 lanes, where AVX2 has
// no rotate and its shifts run on fewer pipes than its other integer operations, a rotation by
// whole bytes is one byte shuffle and one by a bit is an add and a sign compare; the rest are
// two shifts and an OR. AVX-512 rotates (vprolq): its 64-byte words take the shifts and OR,
// which g++ turns into that one instruction (lane_has_rotate). Always inlined: a vector form
// returned from a real call would cross the ABI of the plain target (see -Wpsabi above).
#if TOLLARD_X86_PATHS
template <int n, typename word> [[gnu::always_inline]] inline word lane_rotl64(word x)
#else
template <int n, typename word> TOLLARD_HD word lane_rotl64(word x)
#endif
{
    static_assert(n > 0 && n < 64);
    if constexpr (lane_count<word> == 1) {
        return (x << n) | (x >> (64 - n));
    } else {
#if TOLLARD_X86_PATHS
        if constexpr (is_lane_pair<word>) {
            return word{lane_rotl64<n>(x.lo), lane_rotl64<n>(x.hi)};
        } else if constexpr (lane_has_rotate<word>) {
            static_assert(sizeof(lane_scalar<word>) == 8 && sizeof(word) == 64);
            return (x << n) | (x >> (64 - n));
        } else if constexpr (n % 8 == 0) {
            static_assert(sizeof(lane_scalar<word>) == 8 && sizeof(word) == 32);
            using bytes = uint8_t __attribute__((vector_size(32)));
            bytes v;
            std::memcpy(&v, &x, sizeof x);
            v = lanes_detail::rotate_bytes<n / 8>(v, std::make_index_sequence<32>{});
            std::memcpy(&x, &v, sizeof x);
            return x;
        } else if constexpr (n == 1) {
            // x + x, plus 1 where the top bit was set (the compare gives all ones, -1, there).
            using signed_word = int64_t __attribute__((vector_size(32)));
            signed_word s;
            std::memcpy(&s, &x, sizeof x);
            return (x + x) - (word)(s < 0);
        } else {
            return (x << n) | (x >> (64 - n));
        }
#else
        return (x << n) | (x >> (64 - n));
#endif
    }
}
