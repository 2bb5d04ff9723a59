// The lane helpers on two lane words side by side (lane_pair), against the same helpers on
// the plain word lane by lane: the nonces of both halves (the second half starts one group on,
// across the nonce_hi wrap), the stores of both halves in nonce order, the byte swap and the
// rotations. The pair's operations run in an AVX2 (or AVX-512) function, as in the kernels'
// variants.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gpu/device/cpu_features.h"
#include "gpu/device/lanes.h"

#if TOLLARD_X86_PATHS

namespace {

struct lane_results {
    std::vector<uint64_t> nonces, nonces_hi, swapped, rotated, mixed;
};

// What each helper gives for 16 (lane_pair<u32x8>) or 8 (lane_pair<u64x4>) threads from t on.
template <typename word>
TOLLARD_TARGET_AVX2 void run_lane_helpers(uint64_t start_nonce, int32_t t, lane_results& out)
{
    constexpr int lanes = lane_count<word>;
    out.nonces.assign(lanes, 0);
    out.nonces_hi.assign(lanes, 0);
    out.swapped.assign(lanes, 0);
    out.rotated.assign(lanes, 0);
    out.mixed.assign(lanes, 0);
    if constexpr (sizeof(lane_scalar<word>) == 8) {
        const word n = thread_nonces<word>(start_nonce, t);
        lane_store(out.nonces.data(), n);
        lane_store(out.swapped.data(), lane_byte_swap(n));
        lane_store(out.rotated.data(), lane_rotl64<1>(n) ^ lane_rotl64<24>(n) ^ lane_rotl64<13>(n));
        lane_store(out.mixed.data(), (~n & splat<word>(0xf0f0f0f0f0f0f0f0)) + (n >> 3) - (n << 5) + 7u);
    } else {
        const word hi = thread_nonces_hi<word>(start_nonce, t);
        lane_store_pair(out.nonces_hi.data(), hi, splat<word>(uint32_t(start_nonce)));
        lane_store_pair(out.swapped.data(), lane_byte_swap(hi), hi);
        word m = (~hi | splat<word>(0x0ff00ff0)) ^ (hi >> 7);
        m += (hi << 9) - hi;
        m &= 0xfffffffeu;
        lane_store_pair(out.mixed.data(), m, 3u - hi);
    }
}

// The same, lane by lane on the plain word.
template <typename scalar>
void expected_lane_helpers(uint64_t start_nonce, int32_t t, int lanes, lane_results& out)
{
    out.nonces.assign(lanes, 0);
    out.nonces_hi.assign(lanes, 0);
    out.swapped.assign(lanes, 0);
    out.rotated.assign(lanes, 0);
    out.mixed.assign(lanes, 0);
    for (int j = 0; j < lanes; j++) {
        if constexpr (sizeof(scalar) == 8) {
            const uint64_t n = thread_nonces<uint64_t>(start_nonce, t + j);
            out.nonces[j] = n;
            out.swapped[j] = lane_byte_swap(n);
            out.rotated[j] = lane_rotl64<1>(n) ^ lane_rotl64<24>(n) ^ lane_rotl64<13>(n);
            out.mixed[j] = (~n & 0xf0f0f0f0f0f0f0f0) + (n >> 3) - (n << 5) + 7u;
        } else {
            const uint32_t hi = thread_nonces_hi<uint32_t>(start_nonce, t + j);
            lane_store_pair(&out.nonces_hi[j], hi, uint32_t(start_nonce));
            lane_store_pair(&out.swapped[j], lane_byte_swap(hi), hi);
            uint32_t m = (~hi | 0x0ff00ff0u) ^ (hi >> 7);
            m += (hi << 9) - hi;
            m &= 0xfffffffeu;
            lane_store_pair(&out.mixed[j], m, 3u - hi);
        }
    }
}

template <typename word>
void expect_pair_matches_plain_word()
{
    static_assert(lane_count<word> == 2 * lane_count<decltype(word::lo)>);
    // nonce_hi 5 below 2^32 with t = 0: the wrap falls in the first half; t = 3: in the second.
    for (const uint64_t start_nonce : {0x0123456789abcdefull, 0xfffffffb12345678ull})
        for (const int32_t t : {0, 3, 1000}) {
            lane_results got, want;
            run_lane_helpers<word>(start_nonce, t, got);
            expected_lane_helpers<lane_scalar<word>>(start_nonce, t, lane_count<word>, want);
            EXPECT_EQ(got.nonces, want.nonces) << t;
            EXPECT_EQ(got.nonces_hi, want.nonces_hi) << t;
            EXPECT_EQ(got.swapped, want.swapped) << t;
            EXPECT_EQ(got.rotated, want.rotated) << t;
            EXPECT_EQ(got.mixed, want.mixed) << t;
        }
}

TEST(LanePair, SixteenThirtyTwoBitLanesEqualThePlainWordLaneByLane)
{
    if (!cpu_features_detected().avx2) GTEST_SKIP() << "no AVX2";
    expect_pair_matches_plain_word<lane_pair<u32x8>>();
}

TEST(LanePair, EightSixtyFourBitLanesEqualThePlainWordLaneByLane)
{
    if (!cpu_features_detected().avx2) GTEST_SKIP() << "no AVX2";
    expect_pair_matches_plain_word<lane_pair<u64x4>>();
}

// The AVX-512 pair (HAVAL's and RIPEMD-160's 32 nonces a pass), compiled for AVX-512.
TOLLARD_TARGET_AVX512 void run_avx512_pair(uint64_t start_nonce, int32_t t, lane_results& out)
{
    run_lane_helpers<lane_pair<u32x16>>(start_nonce, t, out);
}

TEST(LanePair, ThirtyTwoLanesOfAvx512WordsEqualThePlainWordLaneByLane)
{
    if (!cpu_features_detected().avx512) GTEST_SKIP() << "no AVX-512";
    for (const uint64_t start_nonce : {0x0123456789abcdefull, 0xfffffff012345678ull})
        for (const int32_t t : {0, 3, 17}) {
            lane_results got, want;
            run_avx512_pair(start_nonce, t, got);
            expected_lane_helpers<uint32_t>(start_nonce, t, 32, want);
            EXPECT_EQ(got.nonces_hi, want.nonces_hi) << t;
            EXPECT_EQ(got.swapped, want.swapped) << t;
            EXPECT_EQ(got.mixed, want.mixed) << t;
        }
}

}  // namespace

#endif
