// Tiger against digests computed with other libraries, its S-boxes against the published copy
// and against Tiger's own S-box generation procedure, and the word byte order of
// tiger_compress.
#include <gtest/gtest.h>

#include <cstring>

#include "gpu/device/byte_order.h"
#include "gpu/hash/tiger.h"
#include "tests/unit/hash/pattern_vectors.h"
#include "tests/unit/support/test_data.h"

namespace {

// The procedure Tiger's authors published for their S-boxes: start with entry i of every box
// holding i & 255 in each byte; then, five times over every index of the four boxes, swap
// each byte column of that entry with the entry chosen by the same byte of a state word, the
// state being compressed (with the boxes built so far) over a fixed 64-byte text every three
// swaps.
void generate_sboxes(uint64_t boxes[4][256])
{
    for (int k = 0; k < 4; k++)
        for (int i = 0; i < 256; i++) boxes[k][i] = uint64_t(i) * 0x0101010101010101ull;
    const char text[] = "Tiger - A Fast New Hash Function, by Ross Anderson and Eli Biham";
    static_assert(sizeof text == 65);
    uint64_t m[8];
    for (int i = 0; i < 8; i++) m[i] = load_le64(reinterpret_cast<const uint8_t*>(text) + 8 * i);
    uint64_t state[3] = {0x0123456789ABCDEFull, 0xFEDCBA9876543210ull, 0xF096A5B4C3B2E187ull};
    int word = 2;
    for (int pass = 0; pass < 5; pass++)
        for (int i = 0; i < 256; i++)
            for (int k = 0; k < 4; k++) {
                if (++word == 3) {
                    word = 0;
                    tiger_transform(state, m, boxes[0], boxes[1], boxes[2], boxes[3]);
                }
                for (int col = 0; col < 8; col++) {
                    const int shift = 8 * col;
                    const int j = uint8_t(state[word] >> shift);
                    const uint64_t mask = uint64_t(0xFF) << shift;
                    const uint64_t mine = boxes[k][i] & mask, theirs = boxes[k][j] & mask;
                    boxes[k][i] = (boxes[k][i] & ~mask) | theirs;
                    boxes[k][j] = (boxes[k][j] & ~mask) | mine;
                }
            }
}

}  // namespace

TEST(Tiger, SboxesMatchPublishedTablesAndTheirGeneration)
{
    json_t* root = load_test_json("tables.json");
    ASSERT_NE(root, nullptr);
    json_t* reference = json_object_get(root, "tiger_sboxes");
    ASSERT_EQ(json_array_size(reference), 4u);
    static uint64_t generated[4][256];
    generate_sboxes(generated);
    for (size_t k = 0; k < 4; k++) {
        json_t* box = json_array_get(reference, k);
        ASSERT_EQ(json_array_size(box), 256u);
        for (size_t x = 0; x < 256; x++) {
            const uint64_t published = std::stoull(json_string_value(json_array_get(box, x)), nullptr, 16);
            ASSERT_EQ(tiger_sboxes[k][x], published) << "t" << k + 1 << " entry " << x;
            ASSERT_EQ(generated[k][x], published) << "generated t" << k + 1 << " entry " << x;
        }
    }
    json_decref(root);
}

// A 55-byte message of distinct bytes (0..54) pads into one block; compressed by hand from the
// initial value it must give the standard digest, which it cannot if the words were read
// big-endian or a, b, c written out in another order.
TEST(Tiger, CompressReadsWordsLittleEndian)
{
    uint8_t block[64] = {};
    for (int i = 0; i < 55; i++) block[i] = uint8_t(i);
    block[55] = 0x01;
    block[56] = (55 * 8) & 0xFF;
    block[57] = (55 * 8) >> 8;
    uint64_t state[3];
    std::memcpy(state, tiger_initial_state, sizeof state);
    tiger_compress(block, state);
    uint8_t out[24];
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 8; k++) out[8 * i + k] = uint8_t(state[i] >> (8 * k));

    json_t* root = load_test_json("digests.json");
    ASSERT_NE(root, nullptr);
    const json_t* message = message_named(root, "pattern: byte i = i mod 251, length 55");
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(from_hex(json_text(message, "hex")), std::vector<uint8_t>(block, block + 55));
    EXPECT_EQ(to_hex(out, 24), json_text(message, "tiger192"));
    json_decref(root);
}
