// The Keccak-512, Whirlpool, HAVAL-256/5, Tiger and RIPEMD-160 units on the CPU device against
// the host digests of the header with each thread's nonce: small thread counts and a whole
// batch, nonce_hi wrapping past 2^32, surplus threads writing nothing, the zero words after
// each digest, the input bytes the kernels must not read, Keccak's padding, the constant
// symbols, and the set-up and upload failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gpu/device/cuda_api.h"
#include "gpu/hash/haval256.h"
#include "gpu/hash/keccak512.h"
#include "gpu/hash/ripemd160.h"
#include "gpu/hash/tiger.h"
#include "gpu/hash/whirlpool.h"
#include "gpu/m7_header.h"
#include "gpu/scrapvane.h"
#include "gpu/units.h"
#include "tests/unit/device/device_test_support.h"
#include "tests/unit/gpu/batch_check.h"
#include "tests/unit/support/test_data.h"

// The units' constant symbols: host globals on the CPU device.
extern uint64_t c_keccak_round_constants[24];
extern uint64_t mixTob0Tox[256], mixTob1Tox[256], mixTob2Tox[256], mixTob3Tox[256];
extern uint64_t mixTob4Tox[256], mixTob5Tox[256], mixTob6Tox[256], mixTob7Tox[256];
extern uint64_t InitVector_RC[10];
extern uint32_t initVector[8];
extern uint64_t T1[256], T2[256], T3[256], T4[256];

namespace {

using batch_operation = void (*)(int32_t, uint64_t, const uint8_t*, uint64_t*, gpu_context*);

struct byte_range {
    size_t offset, length;
};

struct digest_unit {
    const char* name;
    batch_operation batch;
    host_digest digest;
    // Launches the unit's kernel again over the input its batch operation last uploaded.
    void (*relaunch)(int32_t threads, uint64_t start_nonce, gpu_context* context, uint64_t* digests);
    // The unit's uploaded input, and the bytes of it that the kernel must not read.
    void* (*input)(gpu_context* context);
    std::vector<byte_range> unread;
};

const std::vector<digest_unit>& units()
{
    static const std::vector<digest_unit> table = {
        {"Keccak-512", keccak512_hash_batch, keccak512_digest,
         [](int32_t n, uint64_t s, gpu_context* c, uint64_t* d) {
             TOLLARD_LAUNCH(keccak512_gpu_hash_242, (n + 255) / 256, 256, 0, n, s, c->keccak512_state, c->keccak512_input, d);
         },
         [](gpu_context* c) -> void* { return c->keccak512_input; }, {{112, 8}}},
        {"Whirlpool", whirlpool512_hash_batch, whirlpool_digest,
         [](int32_t n, uint64_t s, gpu_context* c, uint64_t* d) {
             TOLLARD_LAUNCH(whirlpool512_gpu_hash_242, (n + 255) / 256, 256, 0, n, s, c->whirlpool512_input, d);
         },
         [](gpu_context* c) -> void* { return c->whirlpool512_input; }, {{112, 8}}},
        {"HAVAL-256/5", haval256_hash_batch, haval256_5_digest,
         [](int32_t n, uint64_t s, gpu_context* c, uint64_t* d) {
             TOLLARD_LAUNCH(haval256_gpu_hash_242, (n + 255) / 256, 256, 0, n, s, c->haval256_input, d);
         },
         [](gpu_context* c) -> void* { return c->haval256_input; }, {{112, 8}}},
        {"Tiger", tiger_hash_batch, tiger_digest,
         [](int32_t n, uint64_t s, gpu_context* c, uint64_t* d) {
             TOLLARD_LAUNCH(tiger_gpu_hash_242, (n + 255) / 256, 256, 0, n, s, c->tiger_input, d);
         },
         [](gpu_context* c) -> void* { return c->tiger_input; }, {{24, 40}, {112, 8}}},
        {"RIPEMD-160", ripemd_hash_batch, ripemd160_digest,
         [](int32_t n, uint64_t s, gpu_context* c, uint64_t* d) {
             TOLLARD_LAUNCH(ripemd_gpu_hash_242, (n + 255) / 256, 256, 0, n, s, c->ripemd_input, d);
         },
         [](gpu_context* c) -> void* { return c->ripemd_input; }, {{20, 44}, {112, 8}}},
    };
    return table;
}

const uint64_t pattern = batch_pattern;

// A Keccak sponge with rate 72 and a 512-bit output whose first padding byte is pad: 0x01 is
// the competition's Keccak-512, 0x06 FIPS 202's SHA3-512.
void keccak_sponge_512(const uint8_t* data, size_t length, uint8_t pad, uint8_t out[64])
{
    std::vector<uint8_t> padded(data, data + length);
    padded.push_back(pad);
    while (padded.size() % 72) padded.push_back(0);
    padded.back() |= 0x80;
    uint64_t lanes[25] = {};
    for (size_t block = 0; block < padded.size(); block += 72) {
        for (int j = 0; j < 9; j++) lanes[j] ^= m7_load_le64(&padded[block + 8 * j]);
        keccak_f1600(lanes, keccak_round_constants);
    }
    for (int j = 0; j < 8; j++) m7_store_le64(out + 8 * j, lanes[j]);
}

std::string hex(const uint8_t* bytes, size_t length) { return to_hex(bytes, length); }

class DigestUnits : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
        (void)cudaGetLastError();  // the Whirlpool set-up stops on any error left pending
        context_ = new gpu_context{};
        whirlpool512_setup(context_);
        haval256_setup(context_);
        tiger_setup(context_);
        ripemd_setup(context_);
        keccak512_setup(context_);
    }

    void SetUp() override { ASSERT_EQ(cudaSetDevice(0), cudaSuccess); }

    // A digest buffer pre-filled with a pattern that reaches past everything the whole grid
    // could touch.
    static std::vector<uint64_t> patterned(int32_t threads)
    {
        const size_t grid_threads = size_t((threads + 255) / 256) * 256;
        return std::vector<uint64_t>(8 * size_t(threads) + grid_threads + 64, pattern);
    }

    // Runs the unit's batch over threads nonces into a patterned buffer; returns the buffer.
    // The batch's nonce is the header's when none is given (nonce 0 is a nonce like any other).
    std::vector<uint64_t> run(const digest_unit& unit, int32_t threads, const uint8_t* header,
                              std::optional<uint64_t> given_nonce = std::nullopt)
    {
        const uint64_t start_nonce = given_nonce.value_or(m7_get_nonce(header));
        device_buffer<uint64_t> digests(patterned(threads));
        unit.batch(threads, start_nonce, header, digests.get(), context_);
        return digests.read();
    }

    // Every word of every thread against the host digest, and the pattern left after them.
    void expect_batch(const digest_unit& unit, int32_t threads, const uint8_t* header)
    {
        expect_batch_words(unit.name, unit.digest, run(unit, threads, header), threads, header);
    }

    static gpu_context* context_;
};

gpu_context* DigestUnits::context_ = nullptr;

TEST_F(DigestUnits, SmallCountsEqualTheHostDigestForEveryNonceAcrossTheWrap)
{
    // nonce_hi starts 200 below 2^32, so every count above 200 wraps to small values; nonce_lo
    // and every other byte stay.
    const std::vector<uint8_t> header = test_header(0xffffff38u, 0x9e3779b9u);
    for (const digest_unit& unit : units())
        for (int32_t threads : {1, 255, 257, 1000}) expect_batch(unit, threads, header.data());
}

TEST_F(DigestUnits, WholeBatchEqualsTheHostDigestForEveryNonce)
{
    const std::vector<uint8_t> header = test_header(0xfffc0000u, 0x0badc0deu);  // wraps at 262,144
    for (const digest_unit& unit : units()) expect_batch(unit, int32_t(batch_size), header.data());
}

TEST_F(DigestUnits, DigestWordsPastTheDigestAreZero)
{
    // The comparison with the host digest covers these too; this names them. The buffer is
    // pre-filled with a non-zero pattern, so a zero here was written by the kernel.
    const std::vector<uint8_t> header = test_header(0x80000000u, 0x76543210u);
    const int32_t threads = 300;
    // Per unit, the bits of each word that must be zero.
    const uint64_t all = ~0ull, high = 0xffffffff00000000ull;
    const struct tail {
        const char* name;
        uint64_t zero_bits[8];
    } tails[] = {
        {"HAVAL-256/5", {0, 0, 0, 0, all, all, all, all}},
        {"Tiger", {0, 0, 0, all, all, all, all, all}},
        {"RIPEMD-160", {0, 0, high, all, all, all, all, all}},
    };
    for (const tail& expected : tails) {
        const digest_unit& unit = *std::find_if(units().begin(), units().end(), [&](const digest_unit& u) {
            return std::string(u.name) == expected.name;
        });
        const std::vector<uint64_t> got = run(unit, threads, header.data());
        for (size_t t = 0; t < size_t(threads); t++)
            for (size_t k = 0; k < 8; k++)
                ASSERT_EQ(got[k * threads + t] & expected.zero_bits[k], 0u) << unit.name << " thread " << t << " word " << k;
    }
}

TEST_F(DigestUnits, NoThreadsRunsNothing)
{
    const std::vector<uint8_t> header = test_header(7, 7);
    for (const digest_unit& unit : units()) {
        const std::vector<uint64_t> got = run(unit, 0, header.data());
        EXPECT_EQ(std::count(got.begin(), got.end(), pattern), std::ptrdiff_t(got.size())) << unit.name;
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << unit.name << ": an empty grid is refused";
    }
}

TEST_F(DigestUnits, HeaderNonceBytesAreNotRead)
{
    // The nonce comes from start_nonce alone: header bytes 112..119 may hold anything. Nonce 0
    // is a start like any other.
    for (const uint32_t nonce_hi : {0x00001000u, 0u}) {
        const std::vector<uint8_t> header = test_header(nonce_hi, nonce_hi ? 0xcafef00du : 0);
        for (const digest_unit& unit : units()) {
            const std::vector<uint64_t> reference = run(unit, 300, header.data());
            std::vector<uint8_t> scrambled = header;
            for (size_t i = m7_nonce_offset; i < m7_nonce_offset + 8; i++) scrambled[i] ^= 0xff;
            EXPECT_EQ(run(unit, 300, scrambled.data(), m7_get_nonce(header.data())), reference)
                << unit.name << " from nonce " << m7_get_nonce(header.data());
        }
    }
}

TEST_F(DigestUnits, UploadedBytesLeftFromBuildingTheInputAreNotRead)
{
    // After a batch has uploaded its input, spoil what the kernel must not read (the nonce
    // bytes 112..119 and, for Tiger and RIPEMD-160, what block 1 left after the midstate) and
    // run the kernel again: the digests stay.
    const std::vector<uint8_t> header = test_header(0xfffffff0u, 0x11223344u);
    const uint64_t start_nonce = m7_get_nonce(header.data());
    const int32_t threads = 64;
    for (const digest_unit& unit : units()) {
        const std::vector<uint64_t> reference = run(unit, threads, header.data());
        auto* input = static_cast<uint8_t*>(unit.input(context_));
        for (const byte_range& range : unit.unread) {
            const std::vector<uint8_t> junk(range.length, 0xa7);
            ASSERT_EQ(cudaMemcpy(input + range.offset, junk.data(), junk.size(), cudaMemcpyHostToDevice), cudaSuccess);
        }
        device_buffer<uint64_t> digests(patterned(threads));
        unit.relaunch(threads, start_nonce, context_, digests.get());
        EXPECT_EQ(digests.read(), reference) << unit.name;
    }
}

TEST(KeccakPadding, SpongeHelperGivesSha3WithItsPaddingAndKeccakWithTheOther)
{
    // FIPS 202's published SHA3-512 of "" and "abc".
    const struct {
        const char* text;
        const char* sha3_512;
    } vectors[] = {
        {"", "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a615b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26"},
        {"abc", "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0"},
    };
    for (const auto& v : vectors) {
        uint8_t out[64];
        keccak_sponge_512(reinterpret_cast<const uint8_t*>(v.text), std::strlen(v.text), 0x06, out);
        EXPECT_EQ(hex(out, 64), v.sha3_512) << v.text;
    }
    const std::vector<uint8_t> header = test_header(1, 2);
    uint8_t sponge[64], keccak[64];
    keccak_sponge_512(header.data(), header.size(), 0x01, sponge);
    keccak512_digest(header.data(), header.size(), keccak);
    EXPECT_EQ(hex(sponge, 64), hex(keccak, 64));
}

TEST_F(DigestUnits, KeccakDiffersFromSha3OfTheSameBytes)
{
    const std::vector<uint8_t> header = test_header(0x00000100u, 0x31415926u);
    const int32_t threads = 16;
    const std::vector<uint64_t> got = run(units()[0], threads, header.data());
    for (uint32_t t = 0; t < uint32_t(threads); t++) {
        const std::vector<uint8_t> message = thread_header(header.data(), t);
        uint8_t sha3[64], keccak[64];
        keccak_sponge_512(message.data(), message.size(), 0x06, sha3);
        keccak_sponge_512(message.data(), message.size(), 0x01, keccak);
        uint8_t stored[64];
        for (int k = 0; k < 8; k++) m7_store_le64(stored + 8 * k, got[size_t(k) * threads + t]);
        EXPECT_EQ(hex(stored, 64), hex(keccak, 64)) << t;
        EXPECT_NE(hex(stored, 64), hex(sha3, 64)) << t;
    }
}

TEST_F(DigestUnits, SetUpsUploadTheConstants)
{
    for (int i = 0; i < 24; i++) EXPECT_EQ(c_keccak_round_constants[i], keccak_round_constants[i]) << i;
    const uint64_t* const mix[8] = {mixTob0Tox, mixTob1Tox, mixTob2Tox, mixTob3Tox,
                                    mixTob4Tox, mixTob5Tox, mixTob6Tox, mixTob7Tox};
    for (int k = 0; k < 8; k++)
        for (int x = 0; x < 256; x++) {
            ASSERT_EQ(mix[k][x], whirlpool_tables[k][x]) << k << " " << x;
            // Table k is table 0 rotated left by 8k bits.
            const uint64_t e = mixTob0Tox[x];
            ASSERT_EQ(mix[k][x], k ? (e << (8 * k)) | (e >> (64 - 8 * k)) : e) << k << " " << x;
        }
    for (int r = 0; r < 10; r++) EXPECT_EQ(InitVector_RC[r], whirlpool_round_constants[r]) << r;
    for (int i = 0; i < 8; i++) EXPECT_EQ(initVector[i], haval_initial_state[i]) << i;
    const uint64_t* const sboxes[4] = {T1, T2, T3, T4};
    for (int k = 0; k < 4; k++)
        for (int x = 0; x < 256; x++) ASSERT_EQ(sboxes[k][x], tiger_sboxes[k][x]) << k << " " << x;
}

TEST(DigestUnitsInit, GpuThreadInitSetsUpEveryUnit)
{
    (void)cudaGetLastError();
    // A context lives until the process ends; kept reachable for the leak checker.
    static gpu_context* context = nullptr;
    context = gpu_thread_init(0);
    ASSERT_NE(context, nullptr);
    struct buffer {
        const void* start;
        size_t bytes;
    } buffers[] = {
        {context->keccak512_input, keccak512_input_bytes}, {context->keccak512_state, keccak512_state_bytes},
        {context->whirlpool512_input, whirlpool512_input_bytes}, {context->haval256_input, haval256_input_bytes},
        {context->tiger_input, tiger_input_bytes}, {context->ripemd_input, ripemd_input_bytes},
    };
    for (const buffer& b : buffers) {
        ASSERT_NE(b.start, nullptr) << b.bytes;
        uint64_t last = 0;
        EXPECT_EQ(cudaMemcpy(&last, static_cast<const uint8_t*>(b.start) + b.bytes - 8, 8, cudaMemcpyDeviceToHost),
                  cudaSuccess)
            << b.bytes;
    }
}

TEST(DigestUnitsDeathTest, SetUpAndUploadFailuresReportTheirLines)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<uint8_t> header = test_header(1, 2);

    // No device memory left for the inputs (for Keccak's state: room for the message only).
    const struct {
        void (*setup)(gpu_context*);
        size_t limit;
        const char* file;
        int line;
    } setups[] = {
        {keccak512_setup, 0, "cuda_keccak512", 184},
        {keccak512_setup, keccak512_input_bytes, "cuda_keccak512", 185},
        {whirlpool512_setup, 0, "cuda_whirlpool512", 1354},
        {haval256_setup, 0, "cuda_haval256", 468},
        {tiger_setup, 0, "cuda_tiger", 761},
        {ripemd_setup, 0, "cuda_ripemd160", 403},
    };
    for (const auto& s : setups)
        EXPECT_EXIT(
            {
                cpu_device_set_memory_limit(0, s.limit);
                gpu_context context{};
                s.setup(&context);
            },
            testing::ExitedWithCode(2), gpu_assert_pattern(cudaErrorMemoryAllocation, s.file, s.line))
            << s.file << " " << s.line;

    // An error left pending by an earlier call is the Whirlpool set-up's last-error read.
    EXPECT_EXIT(
        {
            TOLLARD_LAUNCH(ripemd_gpu_hash_242, 0, 256, 0, 0, 0, nullptr, nullptr);
            gpu_context context{};
            whirlpool512_setup(&context);
        },
        testing::ExitedWithCode(9), gpu_assert_pattern(cudaErrorInvalidConfiguration, "cuda_whirlpool512", 1357));

    // An input with nowhere to go: the upload is refused.
    const struct {
        batch_operation batch;
        const char* file;
        int line;
    } uploads[] = {
        {keccak512_hash_batch, "cuda_keccak512", 234},
        {whirlpool512_hash_batch, "cuda_whirlpool512", 1409},
        {haval256_hash_batch, "cuda_haval256", 501},
        {tiger_hash_batch, "cuda_tiger", 813},
        {ripemd_hash_batch, "cuda_ripemd160", 447},
    };
    for (const auto& u : uploads)
        EXPECT_EXIT(
            {
                gpu_context context{};
                u.batch(1, 0, header.data(), nullptr, &context);
            },
            testing::ExitedWithCode(1), gpu_assert_pattern(cudaErrorInvalidValue, u.file, u.line))
            << u.file << " " << u.line;
    // Keccak's second upload, the state, with its message buffer in place.
    EXPECT_EXIT(
        {
            gpu_context context{};
            cudaMalloc(&context.keccak512_input, keccak512_input_bytes);
            keccak512_hash_batch(1, 0, header.data(), nullptr, &context);
        },
        testing::ExitedWithCode(1), gpu_assert_pattern(cudaErrorInvalidValue, "cuda_keccak512", 235));
}

}  // namespace
