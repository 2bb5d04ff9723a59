// The seven digest units of the unit table on the CPU device against the host digests of the
// header with each thread's nonce: small thread counts and a whole batch, nonce_hi wrapping
// past 2^32, surplus threads writing nothing, the zero bits after each digest, the input bytes
// the kernels must not read, Keccak's padding, the constant symbols, the table's rows, and
// the set-up and upload failures. Each test runs once per row (named after the unit).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gpu/device/byte_order.h"
#include "gpu/device/cuda_api.h"
#include "gpu/hash/keccak512.h"
#include "gpu/m7_header.h"
#include "gpu/scrapvane.h"
#include "gpu/units.h"
#include "tests/unit/device/device_test_support.h"
#include "tests/unit/gpu/batch_check.h"
#include "tests/unit/support/test_data.h"

// The units' constant symbols: host globals on the CPU device.
extern uint32_t H_256[8];
extern uint32_t K_256[80];
extern uint32_t c_sha256_powers[32];
extern uint64_t H_512[8];
extern uint64_t K_512[80];
extern uint64_t c_keccak_round_constants[24];
extern uint32_t c_keccak_powers[32];
extern uint64_t mixTob0Tox[256], mixTob1Tox[256], mixTob2Tox[256], mixTob3Tox[256];
extern uint64_t mixTob4Tox[256], mixTob5Tox[256], mixTob6Tox[256], mixTob7Tox[256];
extern uint64_t InitVector_RC[10];
extern uint32_t initVector[8];
extern uint32_t c_haval_powers[32];
extern uint64_t T1[256], T2[256], T3[256], T4[256];

namespace {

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
        for (int j = 0; j < 9; j++) lanes[j] ^= load_le64(&padded[block + 8 * j]);
        keccak_f1600(lanes, keccak_round_constants);
    }
    for (int j = 0; j < 8; j++) store_le64(out + 8 * j, lanes[j]);
}

std::string hex(const uint8_t* bytes, size_t length) { return to_hex(bytes, length); }

gpu_context* shared_context = nullptr;

// A digest buffer pre-filled with a pattern that reaches past everything the whole grid could
// touch.
std::vector<uint64_t> patterned(const digest_unit& unit, int32_t threads)
{
    const size_t grid_threads = size_t(unit.geometry.blocks(threads)) * size_t(unit.geometry.block_threads);
    return std::vector<uint64_t>(8 * size_t(std::max(threads, 0)) + grid_threads + 64, pattern);
}

// Runs the unit's batch over threads nonces into a patterned buffer; returns the buffer. The
// batch's nonce is the header's when none is given (nonce 0 is a nonce like any other).
std::vector<uint64_t> run(const digest_unit& unit, int32_t threads, const uint8_t* header,
                          std::optional<uint64_t> given_nonce = std::nullopt)
{
    const uint64_t start_nonce = given_nonce.value_or(m7_get_nonce(header));
    device_buffer<uint64_t> digests(patterned(unit, threads));
    unit.batch(threads, start_nonce, header, digests.get(), shared_context);
    return digests.read();
}

// Device 0 with every unit set up on one context, shared by the tests of a process.
class UnitsOnDevice : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
        (void)cudaGetLastError();  // the Whirlpool set-up stops on any error left pending
        if (!shared_context) {
            shared_context = new gpu_context{};
            setup_digest_units(shared_context);
        }
    }

    void SetUp() override { ASSERT_EQ(cudaSetDevice(0), cudaSuccess); }
};

// The tests that every unit passes, once per row of the table.
class DigestUnits : public UnitsOnDevice, public testing::WithParamInterface<m7_digest_index> {
protected:
    const unit_case& expected() const { return case_of(GetParam()); }
    const digest_unit& unit() const { return unit_of(expected()); }

    // Every word of every thread against the host digest, and the pattern left after them.
    void expect_batch(int32_t threads, const uint8_t* header)
    {
        expect_batch_words(unit().name, expected().reference, run(unit(), threads, header), threads, header);
    }
};

std::vector<m7_digest_index> every_digest()
{
    std::vector<m7_digest_index> digests;
    for (const unit_case& c : unit_cases()) digests.push_back(c.digest);
    return digests;
}

INSTANTIATE_TEST_SUITE_P(Units, DigestUnits, testing::ValuesIn(every_digest()),
                         [](const testing::TestParamInfo<m7_digest_index>& info) {
                             return std::string(digest_units[info.param]->name);
                         });

TEST(UnitTable, HasOneRowPerDigestWithItsStageGeometryAndSource)
{
    ASSERT_EQ(unit_cases().size(), std::size(digest_units));
    std::set<std::string> names;
    for (size_t d = 0; d < std::size(digest_units); d++) {
        const digest_unit& unit = *digest_units[d];
        const unit_case& expected = case_of(m7_digest_index(d));
        EXPECT_EQ(unit.digest, m7_digest_index(d)) << unit.name << ": the table is in digest order";
        EXPECT_EQ(unit.stage, expected.stage) << unit.name;
        EXPECT_STREQ(unit.source, expected.source) << unit.name;
        EXPECT_EQ(unit.geometry.block_threads, expected.block_threads) << unit.name;
        EXPECT_EQ(unit.geometry.shared_bytes, 0u) << unit.name << ": dynamic shared memory, if any, is its set-up's";
        EXPECT_FALSE(unit.inputs.empty()) << unit.name;
        EXPECT_TRUE(names.insert(unit.name).second) << unit.name << " twice";
    }
}

TEST(LaunchGeometry, BlocksCoverTheThreadsWithTheLastOnePartlyUsed)
{
    const launch_geometry g{256, 0};
    const struct {
        int32_t threads;
        uint32_t blocks;
    } cases[] = {{0, 0}, {-1, 0}, {1, 1}, {255, 1}, {256, 1}, {257, 2}, {524288, 2048}, {0x7fffffff, 8388608}};
    for (const auto& c : cases) EXPECT_EQ(g.blocks(c.threads), c.blocks) << c.threads;
    EXPECT_EQ((launch_geometry{512, 0}.blocks(524288)), 1024u);
}

TEST_P(DigestUnits, SmallCountsEqualTheHostDigestForEveryNonceAcrossTheWrap)
{
    // nonce_hi starts 200 below 2^32, so every count above 200 wraps to small values; nonce_lo
    // and every other byte stay.
    const std::vector<uint8_t> header = test_header(0xffffff38u, 0x9e3779b9u);
    for (int32_t threads : {1, 255, 257, 1000}) expect_batch(threads, header.data());
}

TEST_P(DigestUnits, WholeBatchEqualsTheHostDigestForEveryNonce)
{
    const std::vector<uint8_t> header = test_header(0xfffc0000u, 0x0badc0deu);  // wraps at 262,144
    expect_batch(int32_t(batch_size), header.data());
}

// Tiger's S-boxes (16 and 8 copies in 96 KiB, 8 in 64 KiB) and Whirlpool's table 0 (16 copies) are read interleaved only on
// a GPU: the per-thread functions with the GPU's stride, on tables staged per block as the
// GPU stages them, against the host digests (the plain tables). Partial blocks, the wrap of
// nonce_hi, and the batch: every thread's copy (local mod copies) is read.
class InterleavedTables : public UnitsOnDevice {};

TEST_F(InterleavedTables, TigerAndWhirlpoolOnTablesStagedAsTheGpuStagesThemEqualTheHostDigests)
{
    const struct {
        m7_digest_index digest;
        digest_launch gpu_form;
    } forms[] = {{m7_tiger, tiger_launch_gpu_tables},
                   {m7_tiger, tiger_launch_gpu_tables_64k},
                   {m7_whirlpool, whirlpool512_launch_gpu_tables}};
    const std::vector<uint8_t> header = test_header(0xffffff38u, 0x9e3779b9u);
    for (const auto& form : forms) {
        const digest_unit& unit = *digest_units[form.digest];
        for (int32_t threads : {1, 17, 255, 257, 1000, int32_t(batch_size)}) {
            // The batch uploads the unit's input; its own digests are tested elsewhere.
            (void)run(unit, threads, header.data());
            device_buffer<uint64_t> digests(patterned(unit, threads));
            form.gpu_form(threads, m7_get_nonce(header.data()), digests.get(), shared_context);
            ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            expect_batch_words(unit.name, case_of(form.digest).reference, digests.read(), threads, header.data());
        }
    }
}

TEST_P(DigestUnits, DigestWordsPastTheDigestAreZero)
{
    // The comparison with the host digest covers these too; this names them. The buffer is
    // pre-filled with a non-zero pattern, so a zero here was written by the kernel.
    const std::vector<uint8_t> header = test_header(0x80000000u, 0x76543210u);
    const int32_t threads = 300;
    // The bits of each word past the digest's bytes.
    uint64_t zero_bits[8];
    for (size_t k = 0; k < 8; k++) {
        zero_bits[k] = 0;
        for (size_t b = 0; b < 8; b++)
            if (8 * k + b >= m7_digest_sizes[GetParam()]) zero_bits[k] |= 0xffull << (8 * b);
    }
    const std::vector<uint64_t> got = run(unit(), threads, header.data());
    for (size_t t = 0; t < size_t(threads); t++)
        for (size_t k = 0; k < 8; k++)
            ASSERT_EQ(got[k * threads + t] & zero_bits[k], 0u) << unit().name << " thread " << t << " word " << k;
}

TEST_P(DigestUnits, NoThreadsRunsNothing)
{
    const std::vector<uint8_t> header = test_header(7, 7);
    const std::vector<uint64_t> got = run(unit(), 0, header.data());
    EXPECT_EQ(std::count(got.begin(), got.end(), pattern), std::ptrdiff_t(got.size())) << unit().name;
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << unit().name << ": an empty grid is refused";
}

TEST_P(DigestUnits, HeaderNonceBytesAreNotRead)
{
    // The nonce comes from start_nonce alone: header bytes 112..119 may hold anything. Nonce 0
    // is a start like any other.
    for (const uint32_t nonce_hi : {0x00001000u, 0u}) {
        const std::vector<uint8_t> header = test_header(nonce_hi, nonce_hi ? 0xcafef00du : 0);
        const std::vector<uint64_t> reference = run(unit(), 300, header.data());
        std::vector<uint8_t> scrambled = header;
        for (size_t i = m7_nonce_offset; i < m7_nonce_offset + 8; i++) scrambled[i] ^= 0xff;
        EXPECT_EQ(run(unit(), 300, scrambled.data(), m7_get_nonce(header.data())), reference)
            << unit().name << " from nonce " << m7_get_nonce(header.data());
    }
}

TEST_P(DigestUnits, UploadedBytesLeftFromBuildingTheInputAreNotRead)
{
    // After a batch has uploaded its input, spoil what the kernel must not read (the nonce
    // bytes 112..119 and, for SHA-256, Tiger and RIPEMD-160, what block 1 left after the
    // midstate) and launch the kernel again: the digests stay.
    const std::vector<uint8_t> header = test_header(0xfffffff0u, 0x11223344u);
    const uint64_t start_nonce = m7_get_nonce(header.data());
    const int32_t threads = 64;
    const std::vector<uint64_t> reference = run(unit(), threads, header.data());
    for (const input_range& range : expected().unread) {
        ASSERT_LT(range.input, unit().inputs.size());
        auto* input = static_cast<uint8_t*>(unit().inputs[range.input].address(*shared_context));
        const std::vector<uint8_t> junk(range.length, 0xa7);
        ASSERT_EQ(cudaMemcpy(input + range.offset, junk.data(), junk.size(), cudaMemcpyHostToDevice), cudaSuccess);
    }
    device_buffer<uint64_t> digests(patterned(unit(), threads));
    unit().launch(threads, start_nonce, digests.get(), shared_context);
    EXPECT_EQ(digests.read(), reference) << unit().name;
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

TEST_F(UnitsOnDevice, KeccakDiffersFromSha3OfTheSameBytes)
{
    const std::vector<uint8_t> header = test_header(0x00000100u, 0x31415926u);
    const int32_t threads = 16;
    const std::vector<uint64_t> got = run(*digest_units[m7_keccak512], threads, header.data());
    for (uint32_t t = 0; t < uint32_t(threads); t++) {
        const std::vector<uint8_t> message = thread_header(header.data(), t);
        uint8_t sha3[64], keccak[64];
        keccak_sponge_512(message.data(), message.size(), 0x06, sha3);
        keccak_sponge_512(message.data(), message.size(), 0x01, keccak);
        uint8_t stored[64];
        for (int k = 0; k < 8; k++) store_le64(stored + 8 * k, got[size_t(k) * threads + t]);
        EXPECT_EQ(hex(stored, 64), hex(keccak, 64)) << t;
        EXPECT_NE(hex(stored, 64), hex(sha3, 64)) << t;
    }
}

// The CPU device never reads the base a GPU thread starts Keccak's block 2 from (after the 25
// lanes in the state buffer): the batch's upload, run through the GPU's permutation on the
// host with each thread's nonce_hi, gives the digests the unit stored, for a batch whose
// nonce_hi carries past the top.
TEST_F(UnitsOnDevice, KeccakGpuBaseUploadedAfterTheStateGivesTheDigests)
{
    const std::vector<uint8_t> header = test_header(0xfffffffeu, 0x0badcafeu);
    const uint64_t start_nonce = m7_get_nonce(header.data());
    const int32_t threads = 5;
    const std::vector<uint64_t> got = run(*digest_units[m7_keccak512], threads, header.data());
    uint64_t state[50];
    ASSERT_EQ(cudaMemcpy(state, shared_context->keccak512_state, sizeof state, cudaMemcpyDeviceToHost), cudaSuccess);
    for (uint32_t t = 0; t < uint32_t(threads); t++) {
        keccak_halves::lane halves[25];
        keccak_halves::keccak_f1600_from_base(state + 25, uint32_t(m7_thread_nonce(start_nonce, t) >> 32), halves,
                                              powers_of_two.value);
        for (uint32_t k = 0; k < 8; k++)
            EXPECT_EQ(keccak_halves::join(halves[k]), got[k * uint32_t(threads) + t]) << "thread " << t << " lane " << k;
    }
}

TEST_F(UnitsOnDevice, SetUpsUploadTheConstants)
{
    for (int i = 0; i < 8; i++) EXPECT_EQ(H_256[i], sha256_initial_state[i]) << i;
    for (int i = 0; i < 64; i++) EXPECT_EQ(K_256[i], sha256_round_constants[i]) << i;
    for (int i = 64; i < 80; i++) EXPECT_EQ(K_256[i], 0u) << "K_256 ends in 16 zero words: " << i;
    for (int k = 0; k < 32; k++) EXPECT_EQ(c_sha256_powers[k], uint32_t(1) << k) << k;
    for (int i = 0; i < 8; i++) EXPECT_EQ(H_512[i], sha512_initial_state[i]) << i;
    for (int i = 0; i < 80; i++) EXPECT_EQ(K_512[i], sha512_round_constants[i]) << i;
    for (int i = 0; i < 24; i++) EXPECT_EQ(c_keccak_round_constants[i], keccak_round_constants[i]) << i;
    for (int k = 0; k < 32; k++) EXPECT_EQ(c_keccak_powers[k], uint32_t(1) << k) << k;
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
    for (int k = 0; k < 32; k++) EXPECT_EQ(c_haval_powers[k], uint32_t(1) << k) << k;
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
    // Every input of every unit is device memory of its full size: its last word can be
    // copied out.
    size_t inputs = 0;
    for (const digest_unit* unit : digest_units)
        for (const unit_input& input : unit->inputs) {
            const auto* start = static_cast<const uint8_t*>(input.address(*context));
            ASSERT_NE(start, nullptr) << input.field;
            uint64_t last = 0;
            EXPECT_EQ(cudaMemcpy(&last, start + input.bytes - 8, 8, cudaMemcpyDeviceToHost), cudaSuccess) << input.field;
            inputs++;
        }
    EXPECT_EQ(inputs, 8u) << "seven inputs and Keccak's state";
}

TEST(DigestUnitsDeathTest, SetUpAndUploadFailuresReportTheirLines)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<uint8_t> header = test_header(1, 2);

    // No device memory left for the inputs.
    for (const unit_case& c : unit_cases())
        EXPECT_EXIT(
            {
                cpu_device_set_memory_limit(0, 0);
                gpu_context context{};
                unit_of(c).setup(&context);
            },
            testing::ExitedWithCode(2), gpu_assert_pattern(cudaErrorMemoryAllocation, c.source, c.allocation_line))
            << c.source << " " << c.allocation_line;
    // For Keccak's state: room for the message only.
    EXPECT_EXIT(
        {
            cpu_device_set_memory_limit(0, keccak512_input_bytes);
            gpu_context context{};
            digest_units[m7_keccak512]->setup(&context);
        },
        testing::ExitedWithCode(2), gpu_assert_pattern(cudaErrorMemoryAllocation, "cuda_keccak512", 185));

    // An error left pending by an earlier call (an empty launch) is the Whirlpool set-up's
    // last-error read.
    EXPECT_EXIT(
        {
            gpu_context context{};
            digest_units[m7_ripemd160]->launch(0, 0, nullptr, &context);
            digest_units[m7_whirlpool]->setup(&context);
        },
        testing::ExitedWithCode(9), gpu_assert_pattern(cudaErrorInvalidConfiguration, "cuda_whirlpool512", 1357));

    // An input with nowhere to go: the upload is refused.
    for (const unit_case& c : unit_cases())
        EXPECT_EXIT(
            {
                gpu_context context{};
                unit_of(c).batch(1, 0, header.data(), nullptr, &context);
            },
            testing::ExitedWithCode(1), gpu_assert_pattern(cudaErrorInvalidValue, c.source, c.upload_line))
            << c.source << " " << c.upload_line;
    // Keccak's second upload, the state, with its message buffer in place.
    EXPECT_EXIT(
        {
            gpu_context context{};
            cudaMalloc(&context.keccak512_input, keccak512_input_bytes);
            digest_units[m7_keccak512]->batch(1, 0, header.data(), nullptr, &context);
        },
        testing::ExitedWithCode(1), gpu_assert_pattern(cudaErrorInvalidValue, "cuda_keccak512", 235));
}

}  // namespace
