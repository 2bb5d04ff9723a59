// Every digest against the independent ones of digests.json: short texts, every block-boundary
// length up to 300 bytes, and one million 'a'.
#include <gtest/gtest.h>

#include "gpu/hash/haval256.h"
#include "gpu/hash/keccak512.h"
#include "gpu/hash/ripemd160.h"
#include "gpu/hash/sha256.h"
#include "gpu/hash/sha512.h"
#include "gpu/hash/tiger.h"
#include "gpu/hash/whirlpool.h"
#include "tests/unit/support/test_data.h"

namespace {

// One row ties a digest function to its expected values: the parameterised test receives a row,
// digest_hex runs its function, and key picks the text to compare with.
struct digest_case {
    const char* key;  // member name in digests.json
    void (*digest)(const uint8_t*, size_t, uint8_t*);
    // Bytes the function writes; digest_hex allocates exactly this many, so too small a size would
    // let the write overrun the buffer.
    size_t size;
};

// Captureless lambdas convert to plain function pointers, giving all rows one signature.
const digest_case digests[] = {
    {"sha256", [](const uint8_t* d, size_t n, uint8_t* o) { sha256_digest(d, n, o); }, 32},
    {"sha512", [](const uint8_t* d, size_t n, uint8_t* o) { sha512_digest(d, n, o); }, 64},
    {"keccak512", [](const uint8_t* d, size_t n, uint8_t* o) { keccak512_digest(d, n, o); }, 64},
    {"whirlpool", [](const uint8_t* d, size_t n, uint8_t* o) { whirlpool_digest(d, n, o); }, 64},
    {"haval256_5", [](const uint8_t* d, size_t n, uint8_t* o) { haval256_5_digest(d, n, o); }, 32},
    {"tiger192", [](const uint8_t* d, size_t n, uint8_t* o) { tiger_digest(d, n, o); }, 24},
    {"ripemd160", [](const uint8_t* d, size_t n, uint8_t* o) { ripemd160_digest(d, n, o); }, 20},
};

class Digest : public ::testing::TestWithParam<digest_case> {};

std::string digest_hex(const digest_case& c, const std::vector<uint8_t>& message)
{
    std::vector<uint8_t> out(c.size);
    c.digest(message.data(), message.size(), out.data());
    return to_hex(out);
}

}  // namespace

TEST_P(Digest, MatchesIndependentDigestsAtEveryBoundaryLength)
{
    const digest_case& c = GetParam();
    json_t* root = load_test_json("digests.json");
    ASSERT_NE(root, nullptr);
    size_t index;
    json_t* message;
    json_array_foreach(json_object_get(root, "messages"), index, message) {
        // EXPECT rather than ASSERT, so a mismatch doesn't skip the remaining messages or the
        // release of root.
        EXPECT_EQ(digest_hex(c, from_hex(json_text(message, "hex"))), json_text(message, c.key))
            << json_text(message, "what");
    }
    // 1,000,000 bytes are exactly 15,625 blocks of 64, so SHA-256's padding fills a block of its
    // own.
    EXPECT_EQ(digest_hex(c, std::vector<uint8_t>(1000000, 'a')),
              json_text(json_object_get(root, "million_a"), c.key));
    // Message entries are borrowed from root, so it is released only after the last lookup.
    json_decref(root);
}

// The key becomes the test name's suffix, so keys must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Seven, Digest, ::testing::ValuesIn(digests),
                         [](const auto& info) { return std::string(info.param.key); });
