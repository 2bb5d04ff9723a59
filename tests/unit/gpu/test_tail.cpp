// The batch's tail (m7_tail: per nonce the six products, the final hash and the check in one
// kernel) on every path of the CPU device, on digests injected into the digest buffers so that
// the products take every length from 0 to 300 bytes (short digests with leading zero words,
// zero and all-ones digests, real ones; and groups of sixteen whose every product is short, so
// that the sixteen-lane hash's groups take fewer blocks), against the host's product, final
// hash and verdict; the bitmap words past each group's 16 and the hash words past the batch
// never written; the launch geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gpu/device/byte_order.h"
#include "gpu/device/cuda_api.h"
#include "gpu/hit_bitmap.h"
#include "gpu/m7_reference.h"
#include "gpu/scrapvane.h"
#include "gpu/units.h"
#include "tests/unit/device/cpu_paths.h"
#include "tests/unit/device/device_test_support.h"
#include "tests/unit/gpu/batch_check.h"

namespace {

constexpr uint64_t ones = ~uint64_t(0);

// The digests of nonce index i of an injected batch, as the digest buffers hold them (bytes
// past a digest's size zero: RIPEMD-160's third word has its top half zero, which the tail's
// last product relies on). Shapes by i: real digests of a header, zero or all-ones digests,
// and random digests whose top words are cut to a length of their own, so that the products'
// lengths sweep 0..300 bytes (the longest product of 20-byte RIPEMD-160 digests).
void injected_digests_as_drawn(uint32_t i, const uint8_t* header, std::mt19937_64& random,
                      uint64_t (&words)[m7_digest_count][m7_words_per_digest])
{
    for (auto& digest : words) std::fill(std::begin(digest), std::end(digest), 0);
    switch (i % 8) {
    case 0: {  // real digests
        uint8_t h[m7_header_size];
        m7_thread_header(header, i, h);
        m7_result r;
        m7_hash(h, &r);
        for (size_t d = 0; d < m7_digest_count; d++)
            for (size_t k = 0; k < m7_words_per_digest; k++) words[d][k] = r.digest_words[d][k];
        return;
    }
    case 1:  // one digest zero: the product is zero, the message empty
        for (size_t d = 0; d < m7_digest_count; d++)
            for (size_t k = 0; k < m7_digest_word_counts[d]; k++) words[d][k] = d == i / 8 % 7 ? 0 : random();
        return;
    case 2:  // every word all ones, the longest product (304 bytes)
        for (size_t d = 0; d < m7_digest_count; d++)
            for (size_t k = 0; k < m7_digest_word_counts[d]; k++) words[d][k] = ones;
        return;
    case 3:
    case 4: {  // a random SHA-512 digest of a chosen bit length times powers of two: 1..303 bytes
        const size_t length = 1 + (i / 8) % 303;
        const size_t bits = 8 * (length - 1) + 1 + random() % 8;
        const size_t own = std::min<size_t>(bits, 512);
        for (size_t k = 0; k < 8; k++) words[m7_sha512][k] = 64 * k < own ? random() : 0;
        uint64_t& top = words[m7_sha512][(own - 1) / 64];
        top = ((own - 1) % 64 == 63 ? top : top & ((uint64_t(1) << ((own - 1) % 64 + 1)) - 1)) |
              uint64_t(1) << ((own - 1) % 64);
        size_t left = bits - own;
        for (int d : {m7_keccak512, m7_whirlpool, m7_sha256, m7_haval256, m7_tiger, m7_ripemd160}) {
            const size_t shift = std::min(left, 8 * m7_digest_sizes[d] - 1);
            words[d][shift / 64] = uint64_t(1) << (shift % 64);
            left -= shift;
        }
        return;
    }
    default:  // leading zero words and a short top word: the product's length follows i
        for (size_t d = 0; d < m7_digest_count; d++) {
            const size_t count = m7_digest_word_counts[d];
            const size_t kept = 1 + (i / 8 + d * 5 + random() % 3) % count;
            for (size_t k = 0; k < kept; k++) words[d][k] = random() | 1;
            words[d][kept - 1] >>= random() % 64;
            words[d][kept - 1] |= 1;
        }
        return;
    }
}

void injected_digests(uint32_t i, const uint8_t* header, std::mt19937_64& random,
                      uint64_t (&words)[m7_digest_count][m7_words_per_digest])
{
    injected_digests_as_drawn(i, header, random, words);
    for (size_t d = 0; d < m7_digest_count; d++)
        for (size_t k = 0; k < m7_words_per_digest; k++) {
            const size_t bytes = std::min<size_t>(8, m7_digest_sizes[d] > 8 * k ? m7_digest_sizes[d] - 8 * k : 0);
            if (bytes < 8) words[d][k] &= bytes ? (uint64_t(1) << (8 * bytes)) - 1 : 0;
        }
}

struct injected_batch {
    uint32_t n;
    std::vector<std::vector<uint64_t>> digests;  // seven buffers in the batch layout
    std::vector<uint64_t> hashes;                // the host's final hashes, 4 words a nonce
    std::vector<uint64_t> hash_hi64;
    std::set<size_t> lengths;
};

using digest_maker = void (*)(uint32_t i, const uint8_t* header, std::mt19937_64& random,
                              uint64_t (&words)[m7_digest_count][m7_words_per_digest]);

// Products that stop short: nonce i's SHA-512 digest of a random bit length, times Keccak's
// and Whirlpool's digests of 4 (g % 5) words together for its group of 16 (g = i / 16), so
// that a group's longest product takes 2 to 4 blocks, every other digest 1 (zero for some
// nonces: an empty product). So whole groups of the sixteen-lane hash have fewer than five
// blocks, and lanes of one group differ in their count.
void short_product_digests(uint32_t i, const uint8_t*, std::mt19937_64& random,
                           uint64_t (&words)[m7_digest_count][m7_words_per_digest])
{
    for (auto& digest : words) std::fill(std::begin(digest), std::end(digest), 0);
    const size_t extra = 4 * (i / 16 % 5), sha512_bits = 1 + random() % 512;
    for (size_t k = 0; k < 8; k++) words[m7_sha512][k] = 64 * k < sha512_bits ? random() : 0;
    if (sha512_bits % 64) words[m7_sha512][sha512_bits / 64] &= (uint64_t(1) << (sha512_bits % 64)) - 1;
    const size_t keccak_words = std::min<size_t>(extra, 8), whirlpool_words = extra - keccak_words;
    for (size_t k = 0; k < keccak_words; k++) words[m7_keccak512][k] = random() | 1;
    for (size_t k = 0; k < whirlpool_words; k++) words[m7_whirlpool][k] = random() | 1;
    if (keccak_words) words[m7_keccak512][keccak_words - 1] >>= random() % 64;
    if (whirlpool_words) words[m7_whirlpool][whirlpool_words - 1] >>= random() % 64;
    for (int d : {m7_keccak512, m7_whirlpool, m7_sha256, m7_haval256, m7_tiger, m7_ripemd160})
        words[d][0] |= 1;
    if (random() % 13 == 0) words[m7_tiger][0] = 0;
}

injected_batch make_injected_batch(uint32_t n, digest_maker make = injected_digests)
{
    injected_batch b{n, std::vector<std::vector<uint64_t>>(m7_digest_count, std::vector<uint64_t>(8 * size_t(n))), {}, {}, {}};
    b.hashes.resize(4 * size_t(n));
    const std::vector<uint8_t> header = test_header(0xfffffc00u, 0x2468ace0u);
    std::mt19937_64 random(4242);
    for (uint32_t i = 0; i < n; i++) {
        uint64_t words[m7_digest_count][m7_words_per_digest];
        make(i, header.data(), random, words);
        for (size_t d = 0; d < m7_digest_count; d++)
            for (size_t k = 0; k < 8; k++) b.digests[d][k * n + i] = words[d][k];
        uint64_t product[m7_product_words];
        m7_product(words, product);
        uint8_t bytes[m7_product_words * 8];
        const size_t length = m7_product_bytes(product, bytes);
        b.lengths.insert(length);
        uint8_t hash[32];
        m7_final_hash(bytes, length, hash);
        for (size_t j = 0; j < 4; j++) b.hashes[j * n + i] = load_le64(hash + 8 * j);
        b.hash_hi64.push_back(hash_hi64(hash));
    }
    return b;
}

gpu_context* tables_context()
{
    static gpu_context* context = [] {
        EXPECT_EQ(cudaSetDevice(0), cudaSuccess);
        (void)cudaGetLastError();  // the Whirlpool set-up stops on any error left pending
        gpu_context* c = new gpu_context{};
        setup_digest_units(c);  // the SHA-256 set-up uploads the final hash's tables
        return c;
    }();
    return context;
}

TEST(Tail, FixtureSweepsTheProductLengths)
{
    const injected_batch b = make_injected_batch(4001);
    for (size_t length : {size_t(0), size_t(1), size_t(55), size_t(56), size_t(63), size_t(64), size_t(119),
                          size_t(120), size_t(248), size_t(255), size_t(256), size_t(297), size_t(299), size_t(300)})
        EXPECT_TRUE(b.lengths.count(length)) << "length " << length;
    EXPECT_EQ(b.lengths.size(), 301u) << "every length 0..300";
}

// The GPU's products (tail_row_product: rows of word_row_mad, its host form here) through the
// whole chain against M7's product, for every nonce of an injected batch: every product length,
// zero and all-ones digests, RIPEMD-160's half top word.
struct tail_row_products_on_host {
    static constexpr bool regroups = false;
    template <bool, uint32_t a_words, uint32_t b_words, bool a_top_half = false>
    static void multiply(const uint64_t* a, const uint64_t* b, uint64_t* out, uint32_t, uint32_t)
    {
        tail_row_product<a_words, b_words, a_top_half>(a, b, out);
    }
};

TEST(Tail, RowProductsEqualTheProductForEveryShape)
{
    const std::vector<uint8_t> header = test_header(0xfffffc00u, 0x2468ace0u);
    std::mt19937_64 random(4242);
    for (uint32_t i = 0; i < 2000; i++) {
        uint64_t words[m7_digest_count][m7_words_per_digest];
        injected_digests(i, header.data(), random, words);
        uint64_t expected[m7_product_words];
        m7_product(words, expected);
        uint64_t even[tail_window_words] = {}, odd[tail_window_words] = {};
        tail_product_chain<tail_row_products_on_host>(words, odd, even);
        for (size_t k = 0; k < tail_product_words; k++) ASSERT_EQ(odd[k], expected[k]) << "nonce " << i << " word " << k;
    }
}

// Every nonce of an injected batch on every path: final hash (words 0..3, then four zero
// words), flag, and nothing written past the batch's hashes or into a group's other 112 bitmap
// words. 4,001 nonces: the last block partial, an odd count (the SHA-NI pairs leave one).
void expect_every_path_equals_the_host(const injected_batch& b)
{
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    (void)tables_context();
    const uint32_t n = b.n;
    std::vector<std::unique_ptr<device_buffer<uint64_t>>> buffers;
    m7_digest_buffers digests{};
    for (size_t d = 0; d < m7_digest_count; d++) {
        buffers.push_back(std::make_unique<device_buffer<uint64_t>>(b.digests[d]));
        digests.digest[d] = buffers.back()->get();
    }
    // A target that about half the hashes meet.
    const uint64_t limit = uint64_t(1) << 63;
    const uint32_t words = hit_bitmap_words(n);
    for (const cpu_features& path : cpu_paths_to_test()) {
        scoped_cpu_path taken(path);
        device_buffer<uint64_t> hashes(std::vector<uint64_t>(8 * size_t(n) + 64, batch_pattern));
        device_buffer<uint32_t> bitmap(std::vector<uint32_t>(words, 0x5a5a5a5au));
        m7_tail_launch(int32_t(n), digests, hashes.get(), bitmap.get(), limit);
        const std::vector<uint64_t> got = hashes.read();
        const std::vector<uint32_t> flags = bitmap.read();
        size_t wrong = 0;
        for (uint32_t i = 0; i < n; i++) {
            bool same = true;
            for (size_t j = 0; j < 4; j++) same &= got[j * n + i] == b.hashes[j * n + i];
            for (size_t j = 4; j < 8; j++) same &= got[j * n + i] == 0;
            same &= bool(flags[hit_bitmap_word(i)] >> hit_bitmap_bit(i) & 1) == hash_hits(b.hash_hi64[i], limit);
            if (!same && wrong++ < 5) ADD_FAILURE() << cpu_path_name(path) << " nonce index " << i;
        }
        EXPECT_EQ(wrong, 0u) << cpu_path_name(path);
        for (size_t k = 8 * size_t(n); k < got.size(); k++) ASSERT_EQ(got[k], batch_pattern) << cpu_path_name(path);
        for (uint32_t w = 0; w < words; w++)
            if (w % hit_group_words >= hit_flag_words) {
                ASSERT_EQ(flags[w], 0x5a5a5a5au) << cpu_path_name(path) << " word " << w;
            }
        // The flags past the count within the last group are clear.
        for (uint32_t i = n; i < (n + hit_group_nonces - 1) / hit_group_nonces * hit_group_nonces; i++)
            ASSERT_EQ(flags[hit_bitmap_word(i)] >> hit_bitmap_bit(i) & 1, 0u) << cpu_path_name(path) << " index " << i;
    }
}

TEST(Tail, EveryPathEqualsTheHostForEveryProductLength)
{
    expect_every_path_equals_the_host(make_injected_batch(4001));
}

// Groups whose every product is short take fewer blocks; their lanes differ in how many.
TEST(Tail, EveryPathEqualsTheHostOnGroupsOfShortProducts)
{
    const injected_batch b = make_injected_batch(1031, short_product_digests);
    for (size_t blocks = 1; blocks <= 4; blocks++) {
        bool seen = false;
        for (size_t length : b.lengths) seen |= (length + 8) / 64 + 1 == blocks;
        EXPECT_TRUE(seen) << blocks << " blocks";
    }
    EXPECT_LE(*b.lengths.rbegin(), 4u * 64 - 9) << "no product takes five blocks";
    expect_every_path_equals_the_host(b);
}

TEST(Tail, SmallThreadCountsAndNoThreads)
{
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    (void)tables_context();
    const injected_batch whole = make_injected_batch(64);
    for (const cpu_features& path : cpu_paths_to_test())
        for (uint32_t n : {1u, 2u, 3u, 17u}) {
            scoped_cpu_path taken(path);
            // The first n nonces of the fixture, in a batch layout of their own.
            std::vector<std::unique_ptr<device_buffer<uint64_t>>> buffers;
            m7_digest_buffers digests{};
            for (size_t d = 0; d < m7_digest_count; d++) {
                std::vector<uint64_t> words(8 * size_t(n));
                for (size_t k = 0; k < 8; k++)
                    for (uint32_t i = 0; i < n; i++) words[k * n + i] = whole.digests[d][k * 64 + i];
                buffers.push_back(std::make_unique<device_buffer<uint64_t>>(words));
                digests.digest[d] = buffers.back()->get();
            }
            device_buffer<uint64_t> hashes(std::vector<uint64_t>(8 * size_t(n), batch_pattern));
            device_buffer<uint32_t> bitmap(std::vector<uint32_t>(hit_group_words, 0x5a5a5a5au));
            m7_tail_launch(int32_t(n), digests, hashes.get(), bitmap.get(), ones);
            const std::vector<uint64_t> got = hashes.read();
            const std::vector<uint32_t> flags = bitmap.read();
            for (uint32_t i = 0; i < n; i++) {
                EXPECT_EQ(got[3 * n + i], whole.hashes[3 * 64 + i]) << cpu_path_name(path) << " n " << n << " i " << i;
                EXPECT_EQ(flags[0] >> i & 1, uint32_t(whole.hash_hi64[i] != ones)) << cpu_path_name(path);
            }
            EXPECT_EQ(flags[0] >> n, 0u) << cpu_path_name(path) << " n " << n;
        }

    device_buffer<uint64_t> none(std::vector<uint64_t>(64, batch_pattern));
    device_buffer<uint32_t> bitmap(std::vector<uint32_t>(hit_group_words, 0x5a5a5a5au));
    m7_digest_buffers digests{};
    for (auto& d : digests.digest) d = none.get();
    (void)cudaGetLastError();
    m7_tail_launch(0, digests, none.get(), bitmap.get(), ones);
    EXPECT_EQ(none.read(), std::vector<uint64_t>(64, batch_pattern));
    EXPECT_EQ(bitmap.read(), std::vector<uint32_t>(hit_group_words, 0x5a5a5a5au));
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << "an empty grid is refused";
}

TEST(Tail, GeometryIsOneBitmapGroupPerBlock)
{
    EXPECT_EQ(m7_tail_geometry.block_threads, 512);
    EXPECT_EQ(m7_tail_geometry.shared_bytes, 0u);
    EXPECT_EQ(m7_tail_geometry.blocks(524288), 1024u);
    EXPECT_EQ(m7_tail_geometry.blocks(3000), 6u);
}

}  // namespace
