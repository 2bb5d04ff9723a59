// The final hash of each nonce's product: SHA-256 of the product's significant bytes, for
// every length class (empty, one block, a tail of 56 to 63 bytes that needs a block of its own
// for the length, an exact block multiple, the longest products), each nonce index with a
// product of its own in the batch layout, against the host SHA-256 of the product bytes, on
// every path of the CPU device. The SHA-NI path hashes pairs of consecutive threads together:
// the layouts put every length in each thread of a pair beside a partner of every block
// count, and odd thread counts leave a last thread alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gpu/device/cuda_api.h"
#include "gpu/device/byte_order.h"
#include "gpu/device/cpu_features.h"
#include "gpu/hash/sha256.h"
#include "gpu/hash/sha256_shani.h"
#include "gpu/m7_reference.h"
#include "gpu/scrapvane.h"
#include "gpu/sha256_full.h"
#include "gpu/units.h"
#include "tests/unit/device/cpu_paths.h"
#include "tests/unit/device/device_test_support.h"
#include "tests/unit/gpu/batch_check.h"

namespace {

// The products' lengths: every class, and each of the 305 lengths 0..304 once further on.
std::vector<uint32_t> lengths()
{
    std::vector<uint32_t> out = {0, 1, 7, 8, 9, 55, 56, 63, 64, 65, 119, 120, 127, 128, 184, 191, 192};
    for (uint32_t l = 248; l <= 256; l++) out.push_back(l);
    out.insert(out.end(), {257, 299, 300, 303, 304});
    for (uint32_t l = 0; l <= 304; l++) out.push_back(l);
    return out;
}

// A product of length significant bytes (its top byte non-zero), as 38 little-endian words.
std::vector<uint64_t> product_of_length(uint32_t length, std::mt19937_64& random)
{
    uint8_t bytes[304] = {};
    for (uint32_t b = 0; b < length; b++) bytes[b] = uint8_t(random());
    if (length) bytes[length - 1] |= uint8_t(1 + random() % 255);
    std::vector<uint64_t> words(38);
    for (size_t k = 0; k < 38; k++) words[k] = load_le64(bytes + 8 * k);
    return words;
}

// The final hashes of n products in the batch layout by sha256_gpu_full on the CPU device
// (after the SHA-256 set-up has uploaded its constants), into a buffer that reaches past them
// with a pattern.
std::vector<uint64_t> run_final_hash(const std::vector<uint64_t>& products, uint32_t n)
{
    static const bool set_up = [] {
        EXPECT_EQ(cudaSetDevice(0), cudaSuccess);
        static gpu_context context{};
        digest_units[m7_sha256]->setup(&context);
        return true;
    }();
    (void)set_up;
    EXPECT_EQ(cudaSetDevice(0), cudaSuccess);
    device_buffer<uint64_t> in(products);
    device_buffer<uint64_t> out(std::vector<uint64_t>(8 * size_t(n) + 256, batch_pattern));
    sha256_full_launch(int32_t(n), in.get(), out.get());
    return out.read();
}

// The same per-thread function on the host with the host's tables, for one nonce index.
std::vector<uint64_t> host_final_hash(const std::vector<uint64_t>& product)
{
    std::vector<uint64_t> out(8, batch_pattern);
    sha256_full_thread(0, 1, product.data(), out.data(), sha256_initial_state, sha256_round_constants);
    return out;
}

// Lengths side by side in pairs of threads (2p, 2p + 1): each of 0..304 in either thread
// with a partner of each block count (1 to 5 blocks, at the ends of each count's range).
std::vector<uint32_t> pair_lengths()
{
    const uint32_t partners[] = {0, 55, 56, 119, 120, 183, 184, 247, 248, 304};
    std::vector<uint32_t> out;
    for (uint32_t l = 0; l <= 304; l++)
        for (uint32_t partner : partners) out.insert(out.end(), {l, partner, partner, l});
    return out;
}

// The products' layouts: thread i's product has length lengths[i % size] for threads threads.
struct layout_case {
    const char* name;
    std::vector<uint32_t> lengths;
    uint32_t threads;
};

std::vector<layout_case> layout_cases()
{
    const std::vector<uint32_t> classes = lengths(), pairs = pair_lengths();
    return {
        // 336 nonce indexes: a last block of 256 threads that is not full.
        {"every length class", classes, uint32_t(classes.size())},
        {"pairs of every length and block count", pairs, uint32_t(pairs.size())},
        // An odd count: the last thread of the batch has no partner.
        {"pairs, odd thread count", pairs, uint32_t(pairs.size()) + 1},
        {"one thread", {304}, 1},
        {"three threads", {300, 0, 120}, 3},
        // A block of 256 and one of 1: the last block's thread alone.
        {"257 threads", {304, 1, 63, 64, 247, 248}, 257},
        {"255 threads", {56, 304, 0}, 255},
    };
}

TEST(FinalHash, EveryLayoutOnEveryPathEqualsTheHostSha256OfTheProductBytes)
{
    std::mt19937_64 random(304);
    for (const layout_case& c : layout_cases()) {
        const uint32_t n = c.threads;
        std::vector<uint64_t> products(38 * size_t(n));
        std::vector<uint8_t> expected(32 * size_t(n));
        std::vector<std::vector<uint64_t>> host(n);
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t length = c.lengths[i % c.lengths.size()];
            const std::vector<uint64_t> product = product_of_length(length, random);
            for (size_t k = 0; k < 38; k++) products[k * n + i] = product[k];
            uint8_t bytes[304];
            ASSERT_EQ(m7_product_bytes(product.data(), bytes), length);
            m7_final_hash(bytes, length, &expected[32 * size_t(i)]);
            host[i] = host_final_hash(product);
        }
        for (const cpu_features& path : cpu_paths_to_test()) {
            scoped_cpu_path taken(path);
            SCOPED_TRACE(std::string(cpu_path_name(path)) + ", " + c.name);
            const std::vector<uint64_t> got = run_final_hash(products, n);
            for (uint32_t i = 0; i < n; i++) {
                const uint32_t length = c.lengths[i % c.lengths.size()];
                for (size_t j = 0; j < 4; j++)
                    ASSERT_EQ(got[j * n + i], load_le64(&expected[32 * size_t(i) + 8 * j]))
                        << "thread " << i << " length " << length << " word " << j;
                for (size_t j = 4; j < 8; j++) ASSERT_EQ(got[j * n + i], 0u) << "thread " << i << " word " << j;
                for (size_t j = 0; j < 8; j++)
                    ASSERT_EQ(host[i][j], got[j * n + i]) << "host and device, thread " << i << " length " << length;
            }
            for (size_t k = 8 * size_t(n); k < got.size(); k++) ASSERT_EQ(got[k], batch_pattern) << "wrote past the batch";
        }
    }
}

TEST(FinalHash, ZeroProductHashesTheEmptyMessage)
{
    // SHA-256 of no bytes (FIPS 180-4's value), as four little-endian words.
    const uint8_t empty[32] = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4,
                               0xc8, 0x99, 0x6f, 0xb9, 0x24, 0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b,
                               0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};
    const std::vector<uint64_t> got = run_final_hash(std::vector<uint64_t>(38 * 3, 0), 3);
    for (uint32_t i = 0; i < 3; i++) {
        for (size_t j = 0; j < 4; j++) EXPECT_EQ(got[j * 3 + i], load_le64(empty + 8 * j)) << i << " " << j;
        for (size_t j = 4; j < 8; j++) EXPECT_EQ(got[j * 3 + i], 0u);
    }
}

TEST(FinalHash, GeometryAndNoThreads)
{
    EXPECT_EQ(sha256_full_geometry.block_threads, 256);
    EXPECT_EQ(sha256_full_geometry.blocks(524288), 2048u);
    (void)cudaGetLastError();
    const std::vector<uint64_t> got = run_final_hash(std::vector<uint64_t>(38, 1), 0);
    for (uint64_t w : got) EXPECT_EQ(w, batch_pattern);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << "an empty grid is refused";
}

TEST(FinalHash, LengthCountsOnlySignificantBytes)
{
    // High-order zero bytes do not count, whichever word holds the top byte.
    std::vector<uint64_t> product(38, 0);
    struct length_case {
        uint32_t word;
        uint64_t value;
        uint32_t length;
    } cases[] = {
        {0, 1, 1}, {0, 0xff, 1}, {0, 0x100, 2}, {0, 0x00ffffffffffffffull, 7}, {0, 0x0100000000000000ull, 8},
        {36, 0x0000000000ffffffull, 291}, {37, 0x00000000000000ffull, 297}, {37, 0x0000000000ff0000ull, 299},
        {37, 0x8000000000000000ull, 304},
    };
    for (const length_case& c : cases) {
        std::fill(product.begin(), product.end(), 0);
        product[c.word] = c.value;
        if (c.word > 0) product[0] = 5;
        EXPECT_EQ(product_length(0, 1, product.data()), c.length) << c.word << " " << std::hex << c.value;
        EXPECT_EQ(product_length_from_top(product.data()), c.length) << c.word << " " << std::hex << c.value;
    }
    EXPECT_EQ(product_length(0, 1, std::vector<uint64_t>(38, 0).data()), 0u);
    EXPECT_EQ(product_length_from_top(std::vector<uint64_t>(38, 0).data()), 0u);
}

// The GPU tail's five blocks of fixed shape: taken for exactly the products of 297 to 303
// bytes, and for each of those (random products, and one of all ones: every byte significant)
// the host SHA-256 of the bytes, as the general padding gives it.
TEST(FinalHash, FiveBlocksOfFixedShapeEqualTheHostFor297To303Bytes)
{
    std::mt19937_64 random(297);
    for (uint32_t length = 0; length <= 304; length++) {
        const std::vector<uint64_t> product = product_of_length(length, random);
        const bool fixed = length >= 297 && length <= 303;
        ASSERT_EQ(sha256_five_blocks(product[37]), fixed) << length;
        if (!fixed) continue;
        std::vector<uint64_t> all_ones(38, ~uint64_t(0));
        all_ones[37] = ~uint64_t(0) >> (8 * (304 - length));
        for (const std::vector<uint64_t>& words : {product, all_ones}) {
            uint8_t bytes[304], want[32], got[32];
            for (size_t k = 0; k < 38; k++) store_le64(bytes + 8 * k, words[k]);
            sha256_digest(bytes, length, want);
            uint32_t state[8];
            sha256_five_block_states<sha256_portable_compress>(words.data(), state, sha256_initial_state,
                                                                sha256_round_constants);
            for (int x = 0; x < 8; x++) store_be32(got + 4 * x, state[x]);
            EXPECT_EQ(std::memcmp(got, want, 32), 0) << "length " << length;
        }
    }
}

// The CPU device's tail form: each product padded in place in a window of 40 words and hashed
// at offsets (sha256_padded_states), in groups of nonces products whose lengths differ, so
// that every length 0..304 meets partners with fewer, as many and more blocks; against the
// host SHA-256 of the bytes, and the padding never written past the last block.
template <typename compress, int nonces> void expect_padded_states_equal_the_host(std::mt19937_64& random)
{
    constexpr uint32_t window_words = 40;
    for (uint32_t length = 0; length <= 304; length++) {
        uint64_t words[nonces][window_words + 8];
        uint32_t lengths[nonces], state[nonces][8];
        const uint64_t* padded[nonces];
        for (int j = 0; j < nonces; j++) {
            lengths[j] = j == 0 ? length : uint32_t(length * 7 + 97 * j) % 305;
            const std::vector<uint64_t> product = product_of_length(lengths[j], random);
            std::fill(std::begin(words[j]), std::end(words[j]), batch_pattern);
            for (uint32_t k = 0; k < window_words; k++) words[j][k] = k < 38 ? product[k] : 0;
            ASSERT_EQ(product_length_from_top(words[j]), lengths[j]);
            sha256_pad_in_place(words[j], lengths[j]);
            padded[j] = words[j];
        }
        sha256_padded_states<compress, nonces>(lengths, state, sha256_initial_state, sha256_round_constants, padded);
        for (int j = 0; j < nonces; j++) {
            uint8_t bytes[window_words * 8], want[32], got[32];
            for (uint32_t k = 0; k < window_words; k++) store_le64(bytes + 8 * k, words[j][k]);
            bytes[lengths[j]] = 0;  // the padding's 0x80, not the product's
            sha256_digest(bytes, lengths[j], want);
            for (int x = 0; x < 8; x++) store_be32(got + 4 * x, state[j][x]);
            EXPECT_EQ(std::memcmp(got, want, 32), 0) << nonces << " nonces, length " << lengths[j] << " nonce " << j;
            for (uint32_t k = window_words; k < window_words + 8; k++) ASSERT_EQ(words[j][k], batch_pattern);
        }
    }
}

TEST(FinalHash, PaddedInPlaceEqualsTheHostForEveryLength)
{
    std::mt19937_64 random(305);
    expect_padded_states_equal_the_host<sha256_portable_compress, 1>(random);
    expect_padded_states_equal_the_host<sha256_portable_compress, 3>(random);
#if TOLLARD_X86_PATHS
    if (!cpu_features_detected().sha_ni) GTEST_SKIP() << "no SHA extensions on this processor";
    expect_padded_states_equal_the_host<sha256_shani_compress, 1>(random);
    expect_padded_states_equal_the_host<sha256_shani_compress, 2>(random);
    expect_padded_states_equal_the_host<sha256_shani_compress, 4>(random);
#endif
}

}  // namespace
