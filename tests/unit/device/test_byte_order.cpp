// The byte-order helpers against a byte string whose every byte differs, at every alignment:
// which byte lands where in loads and stores of both orders, byte reversal, and 64-bit words
// read from pairs of 32-bit words.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "gpu/device/byte_order.h"

namespace {

const uint8_t bytes[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xf0, 0x0d};

TEST(ByteOrder, LoadsReadTheBytesInTheirOrderAtAnyAlignment)
{
    // Copied behind 0..7 bytes of padding, so the loads meet every alignment.
    for (size_t shift = 0; shift < 8; shift++) {
        uint8_t buffer[32] = {};
        std::memcpy(buffer + shift, bytes, sizeof bytes);
        const uint8_t* p = buffer + shift;
        EXPECT_EQ(load_le32(p), 0x67452301u) << shift;
        EXPECT_EQ(load_be32(p), 0x01234567u) << shift;
        EXPECT_EQ(load_le64(p), 0xefcdab8967452301ull) << shift;
        EXPECT_EQ(load_be64(p), 0x0123456789abcdefull) << shift;
        EXPECT_EQ(load_le32(p + 6), 0x0df0efcdu) << shift;
        EXPECT_EQ(load_be64(p + 2), 0x456789abcdeff00dull) << shift;
    }
}

TEST(ByteOrder, StoresWriteTheBytesInTheirOrderAndNothingElse)
{
    const struct {
        void (*store)(uint8_t*, uint64_t);
        uint64_t value;
        size_t width;
        uint8_t expected[8];
    } cases[] = {
        {[](uint8_t* p, uint64_t v) { store_le32(p, uint32_t(v)); }, 0x67452301, 4, {0x01, 0x23, 0x45, 0x67}},
        {[](uint8_t* p, uint64_t v) { store_be32(p, uint32_t(v)); }, 0x01234567, 4, {0x01, 0x23, 0x45, 0x67}},
        {store_le64, 0xefcdab8967452301ull, 8, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}},
        {store_be64, 0x0123456789abcdefull, 8, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}},
    };
    for (const auto& c : cases)
        for (size_t shift = 0; shift < 8; shift++) {
            uint8_t buffer[24];
            std::memset(buffer, 0xee, sizeof buffer);
            c.store(buffer + 1 + shift, c.value);
            EXPECT_EQ(std::memcmp(buffer + 1 + shift, c.expected, c.width), 0) << c.width << " " << shift;
            for (size_t i = 0; i < sizeof buffer; i++) {
                const bool written = i >= 1 + shift && i < 1 + shift + c.width;
                if (!written) {
                    ASSERT_EQ(buffer[i], 0xee) << "byte " << i;
                }
            }
        }
}

TEST(ByteOrder, ByteSwapsReverseTheBytes)
{
    EXPECT_EQ(byte_swap32(0x01234567u), 0x67452301u);
    EXPECT_EQ(byte_swap32(0x000000ffu), 0xff000000u);
    EXPECT_EQ(byte_swap64(0x0123456789abcdefull), 0xefcdab8967452301ull);
    EXPECT_EQ(byte_swap64(0x00000000000000ffull), 0xff00000000000000ull);
    // A swap is its own inverse, and agrees with loading the other order.
    for (uint64_t x : {0x0ull, 0x8000000000000001ull, 0xdeadbeefcafef00dull}) {
        EXPECT_EQ(byte_swap64(byte_swap64(x)), x);
        uint8_t out[8];
        store_le64(out, x);
        EXPECT_EQ(load_be64(out), byte_swap64(x));
        EXPECT_EQ(load_be32(out), byte_swap32(uint32_t(x)));
    }
}

TEST(ByteOrder, WordPairsReadAsTheirEightBytes)
{
    // Two 32-bit words as a device buffer holds them (host order, low half first).
    uint32_t words[2];
    std::memcpy(words, bytes, 8);
    EXPECT_EQ(load_le64_from_words(words), load_le64(bytes));
    EXPECT_EQ(load_be64_from_words(words), load_be64(bytes));
}

}  // namespace
