/*
 * Checks the conversion of addresses into output scripts and the Base58 decoding beneath it.
 * Reference addresses from a JSON file cover both accepted and refused input, and hand-picked
 * texts add further refusals. The later tests pin down the two limits a caller depends on: the
 * size of the script buffer and the 25-byte range of a decoded value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/address.h"
#include "tests/unit/support/test_data.h"

TEST(AddressToScript, ReferenceAddresses)
{
    json_t* root = load_test_json("addresses.json");
    ASSERT_NE(root, nullptr);
    json_t* list = json_object_get(root, "addresses");
    ASSERT_GT(json_array_size(list), 0u);
    int valid = 0, invalid = 0;
    for (size_t i = 0; i < json_array_size(list); i++) {
        json_t* entry = json_array_get(list, i);
        const std::string address = json_text(entry, "address");
        uint8_t script[25];
        memset(script, 0xee, sizeof script);
        const size_t length = address_to_script(script, sizeof script, address.c_str());
        if (json_is_true(json_object_get(entry, "valid"))) {
            valid++;
            const std::string expected = json_text(entry, "script");
            // The expected script is hex, two digits to a byte, so a 50-digit text stands for 25
            // bytes.
            EXPECT_EQ(length, expected.size() / 2) << address;
            EXPECT_EQ(to_hex(script, length), expected) << address;
        } else {
            invalid++;
            EXPECT_EQ(length, 0u) << address << ": " << json_text(entry, "why");
        }
    }
    // Without these two checks, a data file holding just one kind of address would pass with half
    // of the behaviour untested.
    EXPECT_GT(valid, 0);
    EXPECT_GT(invalid, 0);
    json_decref(root);
}

TEST(AddressToScript, MoreRefusals)
{
    const char* cases[] = {
        "",                                     // decodes to zero: the checksum fails
        "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVNO",  // O, I and l are outside the alphabet
        "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVNI",
        "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVNl",
        "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN-",
        "1BvBMSEYstWetq FFn5Au4m4GFg7xJaNVN2",
        "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",  // far too long
        "1111111111111111111111111111111111",
        "BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2",   // a valid address without its leading "1":
                                                // a zero byte where the text has no "1"
        "11BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2",  // one "1" more than zero bytes
    };
    for (const char* address : cases) {
        uint8_t script[25];
        // The buffer has room for the 25-byte script, so a result of 0 comes from the address and
        // not from a lack of space.
        EXPECT_EQ(address_to_script(script, sizeof script, address), 0u) << address;
    }
}

// The return value is the length the script needs, even when nothing was written: 23 bytes for the
// address starting with "3", 25 for the one starting with "1". A caller must therefore compare it
// with its buffer size before using the script.
TEST(AddressToScript, ScriptWrittenOnlyWhenItFits)
{
    uint8_t script[25];
    memset(script, 0xee, sizeof script);
    EXPECT_EQ(address_to_script(script, 22, "3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy"), 23u);
    EXPECT_EQ(address_to_script(script, 24, "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2"), 25u);
    // Both calls above were one byte short, so the whole buffer must still hold the fill value,
    // without a partial script.
    for (uint8_t b : script) EXPECT_EQ(b, 0xee);
    EXPECT_EQ(address_to_script(script, 23, "3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy"), 23u);
    EXPECT_EQ(to_hex(script, 23), "a914b472a266d0bd89c13706a4132ccfb16f7c3b9fcb87");
    // The exact fit of 23 bytes fills indexes 0 to 22; index 23 is the first that must stay
    // untouched.
    EXPECT_EQ(script[23], 0xee);
}

TEST(Base58Decode, ValuesAndLimits)
{
    // Results are 25 bytes, big-endian and padded with leading zeros, hence 50 hex digits. The
    // digit "1" stands for 0 and "z" for 57, which is 0x39.
    struct case_ { const char* text; bool ok; std::string hex; } cases[] = {
        {"1", true, std::string(50, '0')},
        {"2", true, std::string(48, '0') + "01"},
        {"z", true, std::string(48, '0') + "39"},
        {"21", true, std::string(48, '0') + "3a"},  // 1 * 58 + 0
        {"5Q", true, std::string(48, '0') + "ff"},  // 4 * 58 + 23
        {"0", false, ""},
        {"5Q0", false, ""},
        // 2^200 - 1, the largest value that fits, and 2^200, the smallest that does not; and
        // 2^224 - 1, which overflows the top byte without a carry leaving the seven words.
        {"2n1XR4oJkmBdJMxhBGQGb96gQ88xUzxLFyG", true, std::string(50, 'f')},
        {"2n1XR4oJkmBdJMxhBGQGb96gQ88xUzxLFyH", false, ""},
        {"3diW7pnisfdBvHTXP7wvW5k5Ky1e5DVuF7aXQpW", false, ""},
        {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", false, ""},
    };
    for (const auto& c : cases) {
        uint8_t out[25];
        EXPECT_EQ(base58_decode(out, c.text), c.ok) << c.text;
        // The output is compared just for accepted texts; what a refused text leaves in the buffer
        // is not part of the contract tested here.
        if (c.ok) {
            EXPECT_EQ(to_hex(out, 25), c.hex) << c.text;
        }
    }
}
