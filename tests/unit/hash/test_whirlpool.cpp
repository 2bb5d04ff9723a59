// Whirlpool against digests computed with other libraries, its tables against the S-box
// construction and the circulant matrix, and the row byte order of whirlpool_compress.
#include <gtest/gtest.h>

#include "gpu/hash/whirlpool.h"
#include "tests/unit/hash/pattern_vectors.h"
#include "tests/unit/support/test_data.h"

namespace {

// The S-box from its mini-boxes: u = (high nibble, low nibble) goes through E and E^-1, the two
// halves are mixed through R, and E and E^-1 again.
std::vector<uint8_t> sbox_from_mini_boxes()
{
    const uint8_t e[16] = {0x1, 0xB, 0x9, 0xC, 0xD, 0x6, 0xF, 0x3, 0xE, 0x8, 0x7, 0x4, 0xA, 0x2, 0x5, 0x0};
    const uint8_t r[16] = {0x7, 0xC, 0xB, 0xD, 0xE, 0x4, 0x9, 0xF, 0x6, 0x3, 0x8, 0xA, 0x2, 0x5, 0x1, 0x0};
    uint8_t e_inverse[16];
    for (int i = 0; i < 16; i++) e_inverse[e[i]] = uint8_t(i);
    std::vector<uint8_t> sbox(256);
    for (int u = 0; u < 256; u++) {
        const uint8_t a = e[u >> 4], b = e_inverse[u & 15], mix = r[a ^ b];
        sbox[u] = uint8_t(e[a ^ mix] << 4 | e_inverse[b ^ mix]);
    }
    return sbox;
}

// Product in GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1, bit by bit.
uint8_t gf_multiply(uint8_t a, uint8_t b)
{
    unsigned product = 0, x = a;
    for (; b; b >>= 1, x <<= 1) {
        if (x & 0x100) x ^= 0x11D;
        if (b & 1) product ^= x;
    }
    return uint8_t(product);
}

}  // namespace

TEST(Whirlpool, SboxFromMiniBoxesMatchesReference)
{
    json_t* root = load_test_json("tables.json");
    ASSERT_NE(root, nullptr);
    json_t* reference = json_object_get(root, "whirlpool_sbox");
    ASSERT_EQ(json_array_size(reference), 256u);
    const auto sbox = sbox_from_mini_boxes();
    for (size_t x = 0; x < 256; x++)
        EXPECT_EQ(sbox[x], from_hex(json_string_value(json_array_get(reference, x)))[0]) << "entry " << x;
    json_decref(root);
}

TEST(Whirlpool, TablesFollowFromSboxAndCirculantMatrix)
{
    const auto sbox = sbox_from_mini_boxes();
    const uint8_t circulant[8] = {1, 1, 4, 1, 8, 5, 2, 9};
    for (int k = 0; k < 8; k++) {
        for (int x = 0; x < 256; x++) {
            // Row k of cir(c) is c shifted right by k places: column col holds c[(col - k) mod 8].
            uint64_t entry = 0;
            for (int col = 0; col < 8; col++)
                entry |= uint64_t(gf_multiply(sbox[x], circulant[(col - k) & 7])) << (8 * col);
            ASSERT_EQ(whirlpool_tables[k][x], entry) << "table " << k << " entry " << x;
        }
        EXPECT_EQ(whirlpool_table_pointers[k], whirlpool_tables[k]);
    }
    for (int r = 0; r < 10; r++) {
        uint64_t constant = 0;
        for (int j = 0; j < 8; j++) constant |= uint64_t(sbox[8 * r + j]) << (8 * j);
        EXPECT_EQ(whirlpool_round_constants[r], constant) << "round " << r + 1;
    }
}

// A 31-byte message of distinct bytes (0..30, the "length 31" pattern) pads into one block;
// compressed by hand from the all-zero value it must give the standard digest, which it cannot
// if the rows were read big-endian or the state written out in another order.
TEST(Whirlpool, CompressReadsRowsLittleEndian)
{
    uint8_t block[64] = {};
    for (int i = 0; i < 31; i++) block[i] = uint8_t(i);
    block[31] = 0x80;
    block[63] = 31 * 8;
    uint64_t state[8] = {};
    whirlpool_compress(block, state);
    uint8_t out[64];
    for (int i = 0; i < 8; i++)
        for (int k = 0; k < 8; k++) out[8 * i + k] = uint8_t(state[i] >> (8 * k));

    json_t* root = load_test_json("digests.json");
    ASSERT_NE(root, nullptr);
    const json_t* message = message_named(root, "pattern: byte i = i mod 251, length 31");
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(from_hex(json_text(message, "hex")), std::vector<uint8_t>(block, block + 31));
    EXPECT_EQ(to_hex(out, 64), json_text(message, "whirlpool"));
    json_decref(root);
}
