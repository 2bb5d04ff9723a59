/*
 * Feeds JSON results to decode_getwork() and checks the work it fills, the log lines it writes and
 * how far it got before a failure. The header and target helpers supply recognisable bytes, and
 * marked_work() supplies a background against which each write shows. A last test calls
 * json_get_hex() directly for its length and key rules.
 */
#include "net/getwork.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/support/test_data.h"

namespace {

// A header whose bytes all differ (i * 7 + 3), and a target likewise.
std::string header_hex()
{
    std::vector<uint8_t> bytes(122);
    // Multiplying by the odd number 7 keeps the bytes distinct modulo 256: they run 0x03, 0x0a,
    // 0x11 and end with 0x52 at index 121. A swapped or shifted byte thus changes the result.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 7 + 3);
    return to_hex(bytes);
}

std::string target_hex()
{
    std::vector<uint8_t> bytes(32);
    // Runs down from 0xF0 to 0xD1, so a reversed target would not match.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(0xF0 - i);
    return to_hex(bytes);
}

// A work whose every byte is 0xAA, with a job id, so that what decoding touches shows.
work marked_work()
{
    work w;
    std::memset(&w, 0xAA, sizeof w);
    // The id is a string literal, so it must be neither freed nor written through. It is set after
    // the memset, which would otherwise leave a wild pointer for the string comparison.
    w.job_id = const_cast<char*>("job");
    w.extranonce2_size = 4;
    w.extranonce2 = nullptr;
    return w;
}

}  // namespace

TEST(DecodeGetwork, CopiesHeaderAndTargetByteForByteAndNothingElse)
{
    // The two extra keys must be ignored without a log line.
    const std::string text = R"({"data": ")" + header_hex() + R"(", "target": ")" + target_hex() +
                             R"(", "submitold": true, "hash1": "00"})";
    json_t* result = json_loads(text.c_str(), 0, nullptr);
    ASSERT_NE(result, nullptr);
    work w = marked_work();
    bool decoded = false;
    EXPECT_EQ(capture_stderr([&] { decoded = decode_getwork(result, &w); }), "");
    EXPECT_TRUE(decoded);
    EXPECT_EQ(to_hex(w.data, 122), header_hex());
    // The header ends at byte 122, so the last six of these 128 bytes must keep their mark.
    for (size_t i = 122; i < 128; i++) EXPECT_EQ(w.data[i], 0xAA) << i;
    EXPECT_EQ(to_hex(w.target, 32), target_hex());
    EXPECT_STREQ(w.job_id, "job");
    EXPECT_EQ(w.extranonce2_size, 4u);
    json_decref(result);
}

// The data is decoded before the target, so a bad target leaves the complete new header in place.
// A missing key, a wrong type or a bad hex pair logs its own line first and then the general one,
// while a wrong length logs just the general one.
TEST(DecodeGetwork, FailuresLogTheirLines)
{
    const std::string data = header_hex(), target = target_hex();
    // Replaces hex digits 10 and 11, which form byte 5, so bytes 0 to 4 are decoded before the
    // fault.
    const std::string bad_pair = data.substr(0, 10) + "zz" + data.substr(12);
    const struct {
        const char* what;
        std::string result;
        std::vector<std::string> lines;
        size_t header_bytes_written;  // how much of the new header is in place afterwards
    } cases[] = {
        {"data of a 128-byte header", R"({"data": ")" + data + "00000000000000000000000000000000" +
                                          R"(", "target": ")" + target + R"("})",
         {"JSON invalid data"}, 122},
        {"data too short", R"({"data": ")" + data.substr(0, 242) + R"(", "target": ")" + target + R"("})",
         {"JSON invalid data"}, 121},
        {"data missing", R"({"target": ")" + target + R"("})", {"JSON key 'data' not found", "JSON invalid data"}, 0},
        {"result null", "null", {"JSON key 'data' not found", "JSON invalid data"}, 0},
        {"result an array", R"([")" + data + R"("])", {"JSON key 'data' not found", "JSON invalid data"}, 0},
        {"data a number", R"({"data": 5, "target": ")" + target + R"("})",
         {"JSON key 'data' is not a string", "JSON invalid data"}, 0},
        {"malformed pair", R"({"data": ")" + bad_pair + R"(", "target": ")" + target + R"("})",
         {"hex2bin failed on 'zz'", "JSON invalid data"}, 5},
        {"target a number", R"({"data": ")" + data + R"(", "target": 255})",
         {"JSON key 'target' is not a string", "JSON invalid target"}, 122},
        {"target missing", R"({"data": ")" + data + R"("})", {"JSON key 'target' not found", "JSON invalid target"},
         122},
        {"target too long", R"({"data": ")" + data + R"(", "target": ")" + target + R"(00"})",
         {"JSON invalid target"}, 122},
    };
    for (const auto& c : cases) {
        // JSON_DECODE_ANY is needed for the "null" case, since jansson by default accepts just an
        // object or array at the top level.
        json_t* result = json_loads(c.result.c_str(), JSON_DECODE_ANY, nullptr);
        ASSERT_NE(result, nullptr) << c.what;
        work w = marked_work();
        bool decoded = true;
        const std::string logged = capture_stderr([&] { decoded = decode_getwork(result, &w); });
        EXPECT_FALSE(decoded) << c.what;
        EXPECT_EQ(log_messages(logged), c.lines) << c.what;
        EXPECT_EQ(to_hex(w.data, c.header_bytes_written), data.substr(0, 2 * c.header_bytes_written)) << c.what;
        if (c.header_bytes_written < 122) {
            // The first byte after the decoded part still has its mark. For the short data that is
            // byte 121, where a full header would have put 0x52.
            EXPECT_EQ(w.data[c.header_bytes_written], 0xAA) << c.what;
        }
        json_decref(result);
    }
}

TEST(JsonGetHex, DecodesExactlyTheLengthAsked)
{
    json_t* object = json_loads(R"({"k": "00ff10"})", 0, nullptr);
    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_TRUE(json_get_hex(object, "k", out, 3));
    // The fourth byte keeps its 9, so nothing was written past the three asked for.
    EXPECT_EQ(to_hex(out, 4), "00ff1009");
    // Six digits do not fit a length of 2; json_get_hex() reports this through its result alone
    // and leaves the logging to its caller.
    EXPECT_EQ(log_messages(capture_stderr([&] { EXPECT_FALSE(json_get_hex(object, "k", out, 2)); })),
              std::vector<std::string>{});
    EXPECT_EQ(log_messages(capture_stderr([&] { EXPECT_FALSE(json_get_hex(object, "K", out, 3)); })),
              std::vector<std::string>{"JSON key 'K' not found"});
    json_decref(object);
}
