/*
 * Checks that json_escape makes a value fit to stand inside a JSON string: each case is escaped,
 * put between quotes in a one-element array and decoded by jansson, which must return the value.
 */
#include "net/json_text.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdlib>
#include <string>

TEST(JsonEscape, PlainValuesPassUnchangedAndOthersDecodeToThemselves)
{
    const std::string cases[] = {"worker1", "", "a\"b", "back\\slash", "line\nend\t\x01", "\"}, \"x\": [\"", "ünï"};
    for (const std::string& value : cases) {
        char* escaped = json_escape(value.c_str());
        ASSERT_NE(escaped, nullptr);
        // A value without a quote, backslash or control character from this set must come back
        // byte for byte, the non-ASCII one included.
        if (value.find_first_of("\"\\\n\t\x01") == std::string::npos) {
            EXPECT_EQ(escaped, value);
        }
        // Inside a template's quotes the peer decodes exactly the value again.
        const std::string line = "[\"" + std::string(escaped) + "\"]";
        json_error_t error;
        json_t* decoded = json_loads(line.c_str(), 0, &error);
        ASSERT_NE(decoded, nullptr) << line << ": " << error.text;
        EXPECT_EQ(json_string_value(json_array_get(decoded, 0)), value);
        json_decref(decoded);
        std::free(escaped);
    }
}
