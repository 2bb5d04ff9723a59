// The check kernel and the hit bitmap on the CPU device: the strict comparison at the limit,
// limits 0 and 2^64 - 1, where each nonce's flag lands (first and last nonce of a group and of
// a batch), the 112 words of each group that are never written, threads past the count, and
// the scan that finds the lowest flagged nonce.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "gpu/device/cuda_api.h"
#include "gpu/units.h"
#include "gpu/hit_bitmap.h"
#include "tests/unit/device/device_test_support.h"

namespace {

constexpr uint32_t untouched = 0xdeadbeefu;
constexpr uint64_t ones = ~uint64_t(0);
constexpr uint32_t gpu_batch_nonces = 524288;

// Runs the check over hash word 3 of each nonce (element 3n + i) and returns the whole bitmap,
// pre-filled with a pattern. The nonce's other hash words hold the opposite verdict, so a
// check that read one of them would flip the flag.
std::vector<uint32_t> run_check(const std::vector<uint64_t>& top_words, uint64_t limit, uint32_t bitmap_words)
{
    const size_t n = top_words.size();
    std::vector<uint64_t> hash(8 * n);
    for (size_t i = 0; i < n; i++)
        for (size_t k = 0; k < 8; k++) hash[k * n + i] = k == 3 ? top_words[i] : top_words[i] < limit ? ones : 0;
    device_buffer<uint64_t> device_hash(hash);
    device_buffer<uint32_t> bitmap(std::vector<uint32_t>(bitmap_words, untouched));
    gpu_check_launch(int32_t(n), device_hash.get(), bitmap.get(), limit);
    return bitmap.read();
}

// What the bitmap must hold: the flags of the first 16 words of each group, the pattern
// everywhere else.
std::vector<uint32_t> expected_bitmap(const std::vector<uint64_t>& top_words, uint64_t limit, uint32_t bitmap_words)
{
    std::vector<uint32_t> expected(bitmap_words, untouched);
    const uint32_t n = uint32_t(top_words.size());
    for (uint32_t g = 0; g * 512 < n; g++)
        for (uint32_t q = 0; q < 16; q++) expected[g * 128 + q] = 0;
    for (uint32_t i = 0; i < n; i++)
        if (top_words[i] < limit) expected[(i / 512) * 128 + (i % 512) / 32] |= 1u << (i % 32);
    return expected;
}

class CheckKernel : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(cudaSetDevice(0), cudaSuccess); }
};

TEST_F(CheckKernel, StrictlyBelowTheLimitAtTheEdges)
{
    // Per limit, hashes around it and at both ends of the range, spread over 1,300 nonces (a
    // partial third group).
    const uint64_t limits[] = {0, 1, 0x00000000ffffffffull, 0x8000000000000000ull, ones - 1, ones};
    for (uint64_t limit : limits) {
        std::vector<uint64_t> top(1300);
        const uint64_t near[] = {0, 1, limit - 1, limit, limit + 1, ones - 1, ones};
        for (size_t i = 0; i < top.size(); i++) top[i] = near[i % 7];
        const std::vector<uint32_t> got = run_check(top, limit, 3 * 128 + 64);
        EXPECT_EQ(got, expected_bitmap(top, limit, 3 * 128 + 64)) << "limit " << std::hex << limit;
    }
}

TEST_F(CheckKernel, LimitZeroSetsNoBitAndTheLargestLimitAllButItself)
{
    std::mt19937_64 random(7);
    std::vector<uint64_t> top(1024);
    for (uint64_t& t : top) t = random();
    top[5] = ones;
    top[700] = ones;
    top[1023] = 0;

    const std::vector<uint32_t> none = run_check(top, 0, 256);
    for (uint32_t w = 0; w < 256; w++) EXPECT_EQ(none[w], w % 128 < 16 ? 0u : untouched) << "word " << w;

    const std::vector<uint32_t> all = run_check(top, ones, 256);
    for (uint32_t w = 0; w < 256; w++) {
        uint32_t expected = w % 128 < 16 ? 0xffffffffu : untouched;
        if (w == 0) expected &= ~(1u << 5);                   // nonce 5
        if (w == 128 + (700 - 512) / 32) expected &= ~(1u << (700 % 32));  // nonce 700
        EXPECT_EQ(all[w], expected) << "word " << w;
    }
}

TEST_F(CheckKernel, EachFlagLandsInItsGroupsWordAndBit)
{
    // One hit at a time, at the first and last nonce of groups and of a batch of the GPU size.
    struct position {
        uint32_t index, word, bit;
    } positions[] = {
        {0, 0, 0},          {31, 0, 31},         {32, 1, 0},
        {511, 15, 31},      {512, 128, 0},       {1023, 143, 31},
        {1024, 256, 0},     {gpu_batch_nonces - 512, 1023 * 128, 0},
        {gpu_batch_nonces - 1, 1023 * 128 + 15, 31},
    };
    for (const position& p : positions) {
        EXPECT_EQ(hit_bitmap_word(p.index), p.word) << p.index;
        EXPECT_EQ(hit_bitmap_bit(p.index), p.bit) << p.index;
    }
    EXPECT_EQ(hit_bitmap_words(gpu_batch_nonces), 1024u * 128) << "a batch writes the first 1,024 groups";

    std::vector<uint64_t> top(gpu_batch_nonces, ones);
    for (const position& p : positions) top[p.index] = 0;
    const std::vector<uint32_t> got = run_check(top, 1, hit_bitmap_words(gpu_batch_nonces) + 128);
    uint32_t set = 0;
    for (uint32_t w = 0; w < got.size(); w++) {
        if (w % 128 >= 16 || w >= hit_bitmap_words(gpu_batch_nonces)) {
            ASSERT_EQ(got[w], untouched) << "word " << w << " is not a flag word";
            continue;
        }
        for (uint32_t b = 0; b < 32; b++)
            if (got[w] >> b & 1) {
                set++;
                bool listed = false;
                for (const position& p : positions) listed |= p.word == w && p.bit == b;
                EXPECT_TRUE(listed) << "word " << w << " bit " << b;
            }
    }
    EXPECT_EQ(set, std::size(positions));
}

TEST_F(CheckKernel, ThreadsPastTheCountSetNothingButTheirGroupIsWritten)
{
    // 600 nonces: the second group holds 88; its flags for 88..511 stay clear though every
    // hash word past the count would hit.
    std::vector<uint64_t> top(600, 0);
    const size_t n = top.size();
    std::vector<uint64_t> hash(8 * n + 4096, 0);  // all zero: every hash would hit
    device_buffer<uint64_t> device_hash(hash);
    device_buffer<uint32_t> bitmap(std::vector<uint32_t>(384, untouched));
    gpu_check_launch(int32_t(n), device_hash.get(), bitmap.get(), 1);
    const std::vector<uint32_t> got = bitmap.read();
    for (uint32_t q = 0; q < 16; q++) EXPECT_EQ(got[q], 0xffffffffu) << q;
    EXPECT_EQ(got[128], 0xffffffffu);
    EXPECT_EQ(got[129], 0xffffffffu);
    EXPECT_EQ(got[130], 0x00ffffffu) << "nonces 576..599";
    for (uint32_t q = 131; q < 144; q++) EXPECT_EQ(got[q], 0u) << q;
    for (uint32_t w = 256; w < 384; w++) EXPECT_EQ(got[w], untouched) << "a third group was written: " << w;
}

TEST(HitBitmap, FirstHitIsTheLowestFlaggedNonce)
{
    std::vector<uint32_t> bitmap(hit_bitmap_words(2000), 0);
    uint32_t index = 12345;
    EXPECT_FALSE(first_hit(bitmap.data(), 2000, &index));
    EXPECT_EQ(index, 12345u) << "no hit leaves the index alone";

    auto flag = [&bitmap](uint32_t i) { bitmap[hit_bitmap_word(i)] |= 1u << hit_bitmap_bit(i); };
    flag(1999);
    ASSERT_TRUE(first_hit(bitmap.data(), 2000, &index));
    EXPECT_EQ(index, 1999u);
    flag(1536);
    flag(600);
    ASSERT_TRUE(first_hit(bitmap.data(), 2000, &index));
    EXPECT_EQ(index, 600u) << "the lower of two hits wins";
    flag(0);
    ASSERT_TRUE(first_hit(bitmap.data(), 2000, &index));
    EXPECT_EQ(index, 0u) << "nonce index 0 is a hit like any other";
}

TEST(HitBitmap, FlagsPastTheBatchAndOutsideTheFlagWordsAreNotRead)
{
    std::vector<uint32_t> bitmap(hit_bitmap_words(1000), 0);
    for (uint32_t g = 0; g < 2; g++)
        for (uint32_t w = 16; w < 128; w++) bitmap[g * 128 + w] = 0xffffffffu;  // never written by a batch
    bitmap[hit_bitmap_word(1000)] |= 1u << hit_bitmap_bit(1000);               // past the batch's 1,000
    bitmap[hit_bitmap_word(1023)] |= 1u << hit_bitmap_bit(1023);
    uint32_t index = 0;
    EXPECT_FALSE(first_hit(bitmap.data(), 1000, &index));
    bitmap[hit_bitmap_word(999)] |= 1u << hit_bitmap_bit(999);
    ASSERT_TRUE(first_hit(bitmap.data(), 1000, &index));
    EXPECT_EQ(index, 999u);
}

}  // namespace
