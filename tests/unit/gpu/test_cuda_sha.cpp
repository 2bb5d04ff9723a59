// The SHA-256 and SHA-512 units on the CPU device against the host digests of the header with
// each thread's nonce: small thread counts and a whole batch, nonce_hi wrapping past 2^32,
// surplus threads writing nothing, the input bytes the kernels must not read, the constant
// symbols, and the set-up and upload failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gpu/device/cuda_api.h"
#include "gpu/hash/sha256.h"
#include "gpu/hash/sha512.h"
#include "gpu/m7_header.h"
#include "gpu/scrapvane.h"
#include "gpu/units.h"
#include "tests/unit/device/device_test_support.h"
#include "tests/unit/gpu/batch_check.h"

// The units' constant symbols: host globals on the CPU device.
extern uint32_t H_256[8];
extern uint32_t K_256[80];
extern uint64_t H_512[8];
extern uint64_t K_512[80];

namespace {

using batch_operation = void (*)(int32_t, uint64_t, const uint8_t*, uint64_t*, gpu_context*);

struct sha_unit {
    const char* name;
    batch_operation batch;
    host_digest digest;
    size_t digest_bytes;
    int32_t block_threads;
};

const sha_unit units[] = {
    {"SHA-256", sha256_hash_batch, sha256_digest, 32, 256},
    {"SHA-512", sha512_hash_batch, sha512_digest, 64, 512},
};

const uint64_t pattern = batch_pattern;

class ShaUnits : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
        context_ = new gpu_context{};
        sha256_setup(context_);
        sha512_setup(context_);
    }

    void SetUp() override { ASSERT_EQ(cudaSetDevice(0), cudaSuccess); }

    // Runs the unit's batch over threads nonces into a buffer pre-filled with a pattern that
    // reaches past everything the whole grid could touch; returns the buffer. The batch's
    // nonce is the header's when none is given (nonce 0 is a nonce like any other).
    std::vector<uint64_t> run(const sha_unit& unit, int32_t threads, const uint8_t* header,
                              std::optional<uint64_t> given_nonce = std::nullopt)
    {
        const uint64_t start_nonce = given_nonce.value_or(m7_get_nonce(header));
        const size_t grid_threads = size_t((threads + unit.block_threads - 1) / unit.block_threads) * size_t(unit.block_threads);
        device_buffer<uint64_t> digests(std::vector<uint64_t>(8 * size_t(threads) + grid_threads + 64, pattern));
        unit.batch(threads, start_nonce, header, digests.get(), context_);
        return digests.read();
    }

    // Every word of every thread against the host digest, and the pattern left after them.
    void expect_batch(const sha_unit& unit, int32_t threads, const uint8_t* header)
    {
        expect_batch_words(unit.name, unit.digest, run(unit, threads, header), threads, header);
    }

    static gpu_context* context_;
};

gpu_context* ShaUnits::context_ = nullptr;

TEST_F(ShaUnits, SmallCountsEqualTheHostDigestForEveryNonceAcrossTheWrap)
{
    // nonce_hi starts 200 below 2^32, so every count above 200 wraps to small values; nonce_lo
    // and every other byte stay.
    const std::vector<uint8_t> header = test_header(0xffffff38u, 0x9e3779b9u);
    for (const sha_unit& unit : units)
        for (int32_t threads : {1, 255, 257, 1000}) expect_batch(unit, threads, header.data());
}

TEST_F(ShaUnits, WholeBatchEqualsTheHostDigestForEveryNonce)
{
    const std::vector<uint8_t> header = test_header(0xffff8000u, 0x01020304u);  // wraps at 32,768
    for (const sha_unit& unit : units) expect_batch(unit, int32_t(batch_size), header.data());
}

TEST_F(ShaUnits, NoThreadsRunsNothing)
{
    const std::vector<uint8_t> header = test_header(7, 7);
    for (const sha_unit& unit : units) {
        const std::vector<uint64_t> got = run(unit, 0, header.data());
        EXPECT_EQ(std::count(got.begin(), got.end(), pattern), std::ptrdiff_t(got.size())) << unit.name;
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << unit.name << ": an empty grid is refused";
    }
}

TEST_F(ShaUnits, HeaderNonceBytesAreNotRead)
{
    // The nonce comes from start_nonce alone: header bytes 112..119 may hold anything. Nonce 0
    // is a start like any other.
    for (const uint32_t nonce_hi : {0x00001000u, 0u}) {
        const std::vector<uint8_t> header = test_header(nonce_hi, nonce_hi ? 0xcafef00du : 0);
        for (const sha_unit& unit : units) {
            const std::vector<uint64_t> reference = run(unit, 300, header.data());
            std::vector<uint8_t> scrambled = header;
            for (size_t i = m7_nonce_offset; i < m7_nonce_offset + 8; i++) scrambled[i] ^= 0xff;
            EXPECT_EQ(run(unit, 300, scrambled.data(), m7_get_nonce(header.data())), reference)
                << unit.name << " from nonce " << m7_get_nonce(header.data());
        }
    }
}

TEST_F(ShaUnits, UploadedBytesLeftFromBuildingTheBlockAreNotRead)
{
    // After a batch has uploaded its input, spoil what the kernels must not read (the SHA-256
    // midstate block's bytes 32..63 and, in both, the nonce bytes 112..119) and run the
    // kernels again: the digests stay.
    const std::vector<uint8_t> header = test_header(0xfffffff0u, 0x11223344u);
    const int32_t threads = 64;
    struct spoil {
        const sha_unit& unit;
        uint32_t* input;
        std::vector<size_t> offsets;
    } spoils[] = {
        {units[0], context_->sha256_input, {32, 48, 112}},
        {units[1], context_->sha512_input, {112}},
    };
    for (const spoil& s : spoils) {
        const std::vector<uint64_t> reference = run(s.unit, threads, header.data());
        const std::vector<uint8_t> junk(16, 0xa7);
        for (size_t offset : s.offsets)
            ASSERT_EQ(cudaMemcpy(reinterpret_cast<uint8_t*>(s.input) + offset, junk.data(), offset == 112 ? 8 : 16,
                                 cudaMemcpyHostToDevice),
                      cudaSuccess);
        device_buffer<uint64_t> digests(std::vector<uint64_t>(reference.size(), pattern));
        if (s.unit.digest_bytes == 32)
            TOLLARD_LAUNCH(sha256_gpu_hash_32, 1, 256, 0, threads, m7_get_nonce(header.data()), s.input, digests.get());
        else
            TOLLARD_LAUNCH(sha512_gpu_hash_242, 1, 512, 0, threads, m7_get_nonce(header.data()), s.input, digests.get());
        EXPECT_EQ(digests.read(), reference) << s.unit.name;
    }
}

TEST_F(ShaUnits, SetUpUploadsTheConstants)
{
    for (int i = 0; i < 8; i++) EXPECT_EQ(H_256[i], sha256_initial_state[i]) << i;
    for (int i = 0; i < 64; i++) EXPECT_EQ(K_256[i], sha256_round_constants[i]) << i;
    for (int i = 64; i < 80; i++) EXPECT_EQ(K_256[i], 0u) << "K_256 ends in 16 zero words: " << i;
    for (int i = 0; i < 8; i++) EXPECT_EQ(H_512[i], sha512_initial_state[i]) << i;
    for (int i = 0; i < 80; i++) EXPECT_EQ(K_512[i], sha512_round_constants[i]) << i;
}

TEST(ShaUnitsDeathTest, SetUpAndUploadFailuresReportTheirLines)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<uint8_t> header = test_header(1, 2);
    // No device memory left for the input block.
    EXPECT_EXIT(
        {
            cpu_device_set_memory_limit(0, 0);
            gpu_context context{};
            sha256_setup(&context);
        },
        testing::ExitedWithCode(2), gpu_assert_pattern(cudaErrorMemoryAllocation, "cuda_sha256", 431));
    EXPECT_EXIT(
        {
            cpu_device_set_memory_limit(0, 0);
            gpu_context context{};
            sha512_setup(&context);
        },
        testing::ExitedWithCode(2), gpu_assert_pattern(cudaErrorMemoryAllocation, "cuda_sha512", 292));
    // An input block with nowhere to go: the upload is refused.
    EXPECT_EXIT(
        {
            gpu_context context{};
            sha256_hash_batch(1, 0, header.data(), nullptr, &context);
        },
        testing::ExitedWithCode(1), gpu_assert_pattern(cudaErrorInvalidValue, "cuda_sha256", 498));
    EXPECT_EXIT(
        {
            gpu_context context{};
            sha512_hash_batch(1, 0, header.data(), nullptr, &context);
        },
        testing::ExitedWithCode(1), gpu_assert_pattern(cudaErrorInvalidValue, "cuda_sha512", 324));
}

}  // namespace
