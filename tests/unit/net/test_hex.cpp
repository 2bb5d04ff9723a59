/*
 * Checks the conversions between hex text and bytes, and the one from a difficulty to a 32-byte
 * target. The tests are tables of inputs with expected results, and output buffers are filled with
 * a marker beforehand so that missing or surplus writes show. For hex2bin() the log output is
 * captured too, because some faults are logged and others are reported through the result alone.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "net/hex.h"
#include "tests/unit/support/test_data.h"

namespace {


}  // namespace

TEST(Hex2bin, ConvertsPairsAndReportsFaults)
{
    // Pairs are converted from the left, and what was written before a fault stays. With "0a1b2c"
    // and length 2, two bytes are written and the leftover text makes the call fail.
    struct case_ {
        const char* text;
        size_t length;
        bool result;
        const char* written;  // hex of the bytes expected at the front of the output
        const char* message;  // "" when nothing may be logged
    } cases[] = {
        {"0a1B", 2, true, "0a1b", ""},
        {"ABCDEF", 3, true, "abcdef", ""},
        {"0a1", 2, false, "0a", "hex2bin str truncated"},
        {"a", 1, false, "", "hex2bin str truncated"},
        {"0a1b2c", 2, false, "0a1b", ""},  // too long: silent
        {"0a", 2, false, "0a", ""},        // too short: silent
        {"", 0, true, "", ""},
        {"", 1, false, "", ""},
        {"zz", 1, false, "", "hex2bin failed on 'zz'"},
        {"1g", 1, false, "", "hex2bin failed on '1g'"},
        {"0x", 1, false, "", "hex2bin failed on '0x'"},
        {"0azz", 2, false, "0a", "hex2bin failed on 'zz'"},  // earlier bytes stay written
        {" f", 1, true, "0f", ""},  // strtol takes a leading blank
        {"+f", 1, true, "0f", ""},  // and a sign
        {"-1", 1, true, "ff", ""},
    };
    for (const auto& c : cases) {
        uint8_t out[8];
        memset(out, 0x5A, sizeof out);
        // Starts as the opposite of the expected result, so the check fails if the call does not
        // set it.
        bool result = !c.result;
        const std::string logged = capture_stderr([&] { result = hex2bin(out, c.text, c.length); });
        EXPECT_EQ(result, c.result) << '"' << c.text << '"';
        const std::vector<uint8_t> written = from_hex(c.written);
        EXPECT_EQ(to_hex(out, written.size()), c.written) << '"' << c.text << '"';
        // Nothing past the decoded bytes, and never past length.
        for (size_t i = written.size(); i < sizeof out; i++) EXPECT_EQ(out[i], 0x5A) << '"' << c.text << "\" byte " << i;
        const std::vector<std::string> messages = log_messages(logged);
        // An empty expected message means that nothing at all may be logged.
        if (*c.message) EXPECT_EQ(messages, std::vector<std::string>{c.message}) << '"' << c.text << '"';
        else EXPECT_TRUE(messages.empty()) << '"' << c.text << "\" logged " << logged;
    }
}

TEST(Hex2bin, NullTextFails)
{
    uint8_t out[1] = {0x5A};
    EXPECT_FALSE(hex2bin(out, nullptr, 1));
    EXPECT_EQ(out[0], 0x5A);
}

TEST(BytesToHex, WritesLowerCasePairsAndTerminator)
{
    struct case_ { std::vector<uint8_t> bytes; const char* text; } cases[] = {
        {{0x00, 0xAB}, "00ab"},
        {{}, ""},
        {{0xFF, 0x10, 0x9c, 0x01}, "ff109c01"},
    };
    for (const auto& c : cases) {
        char out[16];
        memset(out, 'X', sizeof out);
        bytes_to_hex(out, c.bytes.data(), c.bytes.size());
        EXPECT_STREQ(out, c.text);
        // Two bytes give four digits at 0 to 3 and the terminator at 4, so index 5 must still hold
        // the fill.
        EXPECT_EQ(out[2 * c.bytes.size() + 1], 'X');  // nothing after the terminator

        // The allocating form must give the same text, and its result belongs to the caller, who
        // frees it.
        char* fresh = bytes_to_hex_alloc(c.bytes.data(), c.bytes.size());
        ASSERT_NE(fresh, nullptr);
        EXPECT_STREQ(fresh, c.text);
        free(fresh);
    }
}

TEST(BytesToHex, AllocationWhoseSizeOverflowsReturnsNull)
{
    const uint8_t byte = 0;
    // Twice this length is one more than the largest size_t and wraps to 0, so an unchecked
    // allocation would be tiny. Just one input byte exists, so the function must return before
    // reading further.
    EXPECT_EQ(bytes_to_hex_alloc(&byte, std::numeric_limits<size_t>::max() / 2 + 1), nullptr);
}

TEST(TargetFromDifficulty, WorkedValuesAndOddDifficulties)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Words are listed from least to most significant. A difficulty of 1 gives the quotient
    // 0xFFFF0000 in word 6; 0.5 doubles it to 0x1FFFE0000, whose upper half spills into word 7. A
    // difficulty of 2 exceeds 1, so it is divided by 2^32 once and its quotient lands one word
    // lower: 0x7FFF8000 in word 6, zero in word 5. For -1 the negative quotient is stored in two's
    // complement, 0xFFFFFFFF00010000.
    struct case_ { double difficulty; uint32_t words[8]; } cases[] = {
        {1.0, {0, 0, 0, 0, 0, 0, 0xFFFF0000, 0}},  // exactly 1.0 does not divide
        {1.0 / 65536, {0, 0, 0, 0, 0, 0, 0, 0x0000FFFF}},
        {0.5, {0, 0, 0, 0, 0, 0, 0xFFFE0000, 0x00000001}},
        {2.0, {0, 0, 0, 0, 0, 0, 0x7FFF8000, 0}},  // divided once: m in words 5 and 6
        {1e-12, {0, 0, 0, 0, 0, 0, 0, 0x80000000}},  // quotient past 2^64
        {4294967296.0 * 2, {0, 0, 0, 0, 0x00000000, 0x7FFF8000, 0, 0}},  // above 2^32: words 6, 7 zero
        {1e300, {0, 0, 0, 0, 0, 0, 0, 0}},  // six divisions, then a zero quotient at word 0
        {inf, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0.0, {0, 0, 0, 0, 0, 0, 0, 0x80000000}},  // infinite quotient
        {-1.0, {0, 0, 0, 0, 0, 0, 0x00010000, 0xFFFFFFFF}},
        {-0.0, {0, 0, 0, 0, 0, 0, 0, 0x80000000}},  // quotient minus infinity
        {-1e-12, {0, 0, 0, 0, 0, 0, 0, 0x80000000}},  // quotient below -2^63
        {-1e300, {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u}},  // zero quotient at word 6
        {nan, {0, 0, 0, 0, 0, 0, 0, 0x80000000}},
    };
    for (const auto& c : cases) {
        uint8_t target[32];
        // The marker makes sure that words expected to be zero were really written and not just
        // left alone.
        memset(target, 0x5A, sizeof target);
        target_from_difficulty(target, c.difficulty);
        uint8_t expected[32];
        // The target is little-endian within each word as well: 0x7FFF8000 becomes the bytes 00 80
        // ff 7f. Building them by shifts keeps the expectation independent of the host's byte
        // order.
        for (int w = 0; w < 8; w++)
            for (int b = 0; b < 4; b++) expected[4 * w + b] = uint8_t(c.words[w] >> (8 * b));
        EXPECT_EQ(to_hex(target, 32), to_hex(expected, 32)) << "difficulty " << c.difficulty;
    }
}
