// The host M7 reference against whole results computed with other libraries, its product and
// byte functions on chosen digests, and the header accessors it is built on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/device/byte_order.h"
#include "gpu/m7_header.h"
#include "gpu/m7_reference.h"
#include "tests/unit/support/test_data.h"

TEST(M7Header, NonceHalvesSitAtTheirOffsetsLittleEndian)
{
    uint8_t header[m7_header_size];
    for (size_t i = 0; i < sizeof header; i++) header[i] = uint8_t(i);
    EXPECT_EQ(m7_get_nonce_hi(header), 0x77767574u);
    EXPECT_EQ(m7_get_nonce(header), 0x7776757473727170ull);

    m7_set_nonce_hi(header, 0xa1b2c3d4);
    const uint8_t expected_hi[4] = {0xd4, 0xc3, 0xb2, 0xa1};
    EXPECT_EQ(std::memcmp(header + 116, expected_hi, 4), 0);
    EXPECT_EQ(m7_get_nonce(header), 0xa1b2c3d473727170ull);

    m7_set_nonce(header, 0x0102030405060708ull);
    for (int i = 0; i < 8; i++) EXPECT_EQ(header[112 + i], 8 - i);
    // Nothing outside bytes 112..119 moved.
    for (size_t i = 0; i < sizeof header; i++) {
        if (i < 112 || i >= 120) {
            EXPECT_EQ(header[i], uint8_t(i)) << "byte " << i;
        }
    }
}

TEST(M7Header, RecordMatchesTheOffsets)
{
    uint8_t bytes[m7_header_size];
    for (size_t i = 0; i < sizeof bytes; i++) bytes[i] = uint8_t(0xf0 - i);
    m7_header record;
    std::memcpy(&record, bytes, sizeof record);
    EXPECT_EQ(record.hdr_a[0], bytes[0]);
    EXPECT_EQ(record.hdr_c[31], bytes[95]);
    EXPECT_EQ(record.hdr_d, load_le64(bytes + 96));
    EXPECT_EQ(uint64_t(record.hdr_e), load_le64(bytes + 104));
    EXPECT_EQ(record.nonce, m7_get_nonce(bytes));
    EXPECT_EQ(record.hdr_f, uint16_t(bytes[120] | bytes[121] << 8));
}

TEST(M7Header, ThreadNonceWrapsNonceHiAndKeepsNonceLo)
{
    struct { uint64_t start; uint32_t t; uint64_t expected; } cases[] = {
        {0x0000000512345678ull, 0, 0x0000000512345678ull},
        {0x0000000512345678ull, 3, 0x0000000812345678ull},
        {0xfffffffe12345678ull, 1, 0xffffffff12345678ull},
        {0xfffffffe12345678ull, 2, 0x0000000012345678ull},  // carry out of nonce_hi dropped
        {0xffffffffffffffffull, 524287, 0x0007fffeffffffffull},
    };
    for (const auto& c : cases) EXPECT_EQ(m7_thread_nonce(c.start, c.t), c.expected) << c.t;
}

TEST(M7Header, TargetHi64IsBytes24To31LittleEndian)
{
    uint8_t target[32];
    for (int i = 0; i < 32; i++) target[i] = uint8_t(0x10 + i);
    EXPECT_EQ(target_hi64(target), 0x2f2e2d2c2b2a2928ull);
}

namespace {

const char* const digest_keys[m7_digest_count] = {"sha256", "sha512", "keccak512", "whirlpool",
                                                  "haval256_5", "tiger192", "ripemd160"};

struct m7_record {
    std::string what;
    std::vector<uint8_t> header;
    std::string digests[m7_digest_count];
    size_t product_length;
    std::string product, final_hash, hash_hi64;
};

std::vector<m7_record> load_m7_records()
{
    std::vector<m7_record> records;
    json_t* root = load_test_json("m7.json");
    if (!root) return records;
    size_t index;
    json_t* item;
    json_array_foreach(json_object_get(root, "records"), index, item) {
        m7_record r;
        r.what = json_text(item, "what");
        r.header = from_hex(json_text(item, "header"));
        for (size_t d = 0; d < m7_digest_count; d++) r.digests[d] = json_text(item, digest_keys[d]);
        r.product_length = size_t(json_integer_value(json_object_get(item, "product_length")));
        r.product = json_text(item, "product");
        r.final_hash = json_text(item, "final");
        r.hash_hi64 = json_text(item, "hash_hi64");
        records.push_back(r);
    }
    json_decref(root);
    return records;
}

// The independent SHA-256 of a message of digests.json ("" when absent).
std::string sha256_vector(const std::vector<uint8_t>& message)
{
    json_t* root = load_test_json("digests.json");
    if (!root) return "";
    std::string digest;
    size_t index;
    json_t* item;
    json_array_foreach(json_object_get(root, "messages"), index, item) {
        if (from_hex(json_text(item, "hex")) == message) digest = json_text(item, "sha256");
    }
    json_decref(root);
    return digest;
}

std::string hex64(uint64_t v)
{
    char text[17];
    snprintf(text, sizeof text, "%016llx", (unsigned long long)v);
    return text;
}

m7_result hash_of(const std::vector<uint8_t>& header)
{
    m7_result result;
    m7_hash(header.data(), &result);
    return result;
}

}  // namespace

TEST(M7Reference, ReproducesEveryIndependentRecord)
{
    const auto records = load_m7_records();
    ASSERT_EQ(records.size(), 32u);
    for (const auto& r : records) {
        ASSERT_EQ(r.header.size(), m7_header_size) << r.what;
        const m7_result result = hash_of(r.header);
        for (size_t d = 0; d < m7_digest_count; d++)
            EXPECT_EQ(to_hex(result.digests[d], m7_digest_sizes[d]), r.digests[d]) << r.what << " " << digest_keys[d];
        EXPECT_EQ(result.product_length, r.product_length) << r.what;
        EXPECT_EQ(to_hex(result.product_bytes, result.product_length), r.product) << r.what;
        EXPECT_EQ(to_hex(result.final_hash, 32), r.final_hash) << r.what;
        EXPECT_EQ(hex64(result.hash_hi64), r.hash_hi64) << r.what;
    }
}

// The words the GPU stores, written out little-endian one after the other, are the digest
// followed by zeros; RIPEMD-160's third word carries 4 digest bytes and a zero high half.
TEST(M7Reference, DigestWordsAreTheDigestBytesLittleEndianThenZeros)
{
    const auto records = load_m7_records();
    ASSERT_FALSE(records.empty());
    const m7_result result = hash_of(records[1].header);
    for (size_t d = 0; d < m7_digest_count; d++) {
        uint8_t stored[64];
        for (size_t j = 0; j < m7_words_per_digest; j++) store_le64(stored + 8 * j, result.digest_words[d][j]);
        const std::string& digest = records[1].digests[d];
        const std::string expected = digest + std::string(128 - digest.size(), '0');
        EXPECT_EQ(to_hex(stored, 64), expected) << digest_keys[d];
    }
    EXPECT_EQ(result.digest_words[m7_ripemd160][2] >> 32, 0u);
    EXPECT_NE(result.digest_words[m7_ripemd160][2], 0u);
}

namespace {

// Chosen digests, as words: every digest 1 except digest carrier, which holds bytes.
void chosen_words(size_t carrier, const std::vector<uint8_t>& bytes, uint64_t words[m7_digest_count][m7_words_per_digest])
{
    std::memset(words, 0, sizeof(uint64_t) * m7_digest_count * m7_words_per_digest);
    for (size_t d = 0; d < m7_digest_count; d++) words[d][0] = 1;
    words[carrier][0] = 0;
    for (size_t i = 0; i < bytes.size(); i++) words[carrier][i / 8] |= uint64_t(bytes[i]) << (8 * (i % 8));
}

std::vector<uint8_t> pattern(size_t length)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; i++) bytes[i] = uint8_t(i % 251);
    return bytes;
}

}  // namespace

// With one factor carrying a chosen byte string and the rest 1, the product bytes are that
// string without its high-order zero bytes, and the final hash is the independent SHA-256 of
// it: empty for a zero factor, and lengths 56..63 that need a second padding block.
TEST(M7Reference, ProductBytesAndFinalHashOfChosenDigests)
{
    struct chosen { const char* what; size_t carrier; std::vector<uint8_t> bytes; std::vector<uint8_t> expected; };
    std::vector<uint8_t> high_zeros = pattern(57);
    high_zeros.resize(64, 0);
    const chosen cases[] = {
        {"zero SHA-256", m7_sha256, {}, {}},
        {"zero Tiger", m7_tiger, {}, {}},
        {"zero RIPEMD-160", m7_ripemd160, {}, {}},
        {"56 bytes", m7_sha512, pattern(56), pattern(56)},
        {"57 bytes", m7_keccak512, pattern(57), pattern(57)},
        {"63 bytes", m7_whirlpool, pattern(63), pattern(63)},
        {"64 bytes, top 7 zero", m7_sha512, high_zeros, pattern(57)},
        {"low zero byte kept", m7_haval256, pattern(2), pattern(2)},
    };
    for (const auto& c : cases) {
        uint64_t words[m7_digest_count][m7_words_per_digest];
        chosen_words(c.carrier, c.bytes, words);
        uint64_t product[m7_product_words];
        m7_product(words, product);
        uint8_t bytes[m7_product_words * 8];
        const size_t length = m7_product_bytes(product, bytes);
        ASSERT_EQ(length, c.expected.size()) << c.what;
        EXPECT_EQ(to_hex(bytes, length), to_hex(c.expected)) << c.what;
        uint8_t final_hash[32];
        m7_final_hash(bytes, length, final_hash);
        const std::string independent = sha256_vector(c.expected);
        ASSERT_FALSE(independent.empty()) << c.what;
        EXPECT_EQ(to_hex(final_hash, 32), independent) << c.what;
    }
}

// The widest product: with every digest all ones it is the product of (2^(8 s_d) - 1), which
// lies just below 2^2400, so it fills exactly 300 bytes; each factor is -1 modulo 2^64, so the
// low word is (-1)^7 = all ones. Words past a digest's word count are not read.
TEST(M7Reference, ProductOfAllOnesDigestsFillsThreeHundredBytes)
{
    uint8_t digests[m7_digest_count][64] = {};
    for (size_t d = 0; d < m7_digest_count; d++) std::memset(digests[d], 0xff, m7_digest_sizes[d]);
    uint64_t words[m7_digest_count][m7_words_per_digest];
    m7_digest_words(digests, words);
    EXPECT_EQ(words[m7_ripemd160][2], 0xffffffffull);
    EXPECT_EQ(words[m7_tiger][3], 0u);
    uint64_t product[m7_product_words];
    m7_product(words, product);
    uint8_t bytes[m7_product_words * 8];
    EXPECT_EQ(m7_product_bytes(product, bytes), m7_product_max_bytes);
    EXPECT_EQ(product[0], ~uint64_t(0));

    for (size_t j = 3; j < m7_words_per_digest; j++) words[m7_tiger][j] = 0x5555555555555555ull * j;
    uint64_t again[m7_product_words];
    m7_product(words, again);
    EXPECT_EQ(std::memcmp(again, product, sizeof product), 0);
}

// Header bytes 120 and 121 (hdr_f) reach every one of the seven digests.
TEST(M7Reference, HdrFIsPartOfEveryDigest)
{
    const auto records = load_m7_records();
    ASSERT_FALSE(records.empty());
    const m7_result base = hash_of(records[1].header);
    for (size_t offset : {m7_hdr_f_offset, m7_hdr_f_offset + 1}) {
        auto header = records[1].header;
        header[offset] ^= 0x01;
        const m7_result changed = hash_of(header);
        for (size_t d = 0; d < m7_digest_count; d++)
            EXPECT_NE(std::memcmp(changed.digests[d], base.digests[d], m7_digest_sizes[d]), 0)
                << "byte " << offset << " " << digest_keys[d];
    }
}

// Thread t of a batch hashes nonce_hi + t modulo 2^32 with nonce_lo unchanged: from nonce_hi
// 0xfffffffe, thread 1 is the independent record with nonce_hi 0xffffffff and thread 2 wraps
// to nonce_hi 0.
TEST(M7Reference, ThreadHeaderWrapsNonceHi)
{
    const auto records = load_m7_records();
    const m7_record* wrapped = nullptr;
    for (const auto& r : records)
        if (r.what.find("nonce_hi 0xffffffff") != std::string::npos) wrapped = &r;
    ASSERT_NE(wrapped, nullptr);
    ASSERT_EQ(m7_get_nonce_hi(wrapped->header.data()), 0xffffffffu);

    auto start = wrapped->header;
    m7_set_nonce_hi(start.data(), 0xfffffffe);
    uint8_t thread_header[m7_header_size];
    m7_thread_header(start.data(), 1, thread_header);
    EXPECT_EQ(to_hex(thread_header, m7_header_size), to_hex(wrapped->header));
    m7_result result;
    m7_hash(thread_header, &result);
    EXPECT_EQ(to_hex(result.final_hash, 32), wrapped->final_hash);

    m7_thread_header(start.data(), 2, thread_header);
    auto expected = wrapped->header;
    m7_set_nonce_hi(expected.data(), 0);
    EXPECT_EQ(to_hex(thread_header, m7_header_size), to_hex(expected));
}

// A hash whose top 64 bits equal target_hi64 is no hit, whatever the lower target bytes; one
// more in the target makes it a hit.
TEST(M7Reference, HitNeedsHashHi64StrictlyBelowTargetHi64)
{
    const auto records = load_m7_records();
    ASSERT_FALSE(records.empty());
    const m7_result result = hash_of(records[2].header);
    ASSERT_EQ(hex64(result.hash_hi64), records[2].hash_hi64);
    ASSERT_NE(result.hash_hi64, ~uint64_t(0));

    uint8_t target[32];
    std::memset(target, 0xff, 24);
    store_le64(target + 24, result.hash_hi64);
    EXPECT_FALSE(m7_is_hit(result.hash_hi64, target_hi64(target)));
    store_le64(target + 24, result.hash_hi64 + 1);
    EXPECT_TRUE(m7_is_hit(result.hash_hi64, target_hi64(target)));
    EXPECT_FALSE(m7_is_hit(~uint64_t(0), ~uint64_t(0)));
    EXPECT_TRUE(m7_is_hit(0, 1));
    EXPECT_FALSE(m7_is_hit(0, 0));
}
