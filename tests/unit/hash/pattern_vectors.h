// Lookups in digests.json for the tests that run a primitive by hand on a single padded block:
// the independent digest of one of the "byte i = i mod 251" messages, or a message by name.
#pragma once

#include <string>

#include "tests/unit/support/test_data.h"

// The digest (hex) named key of the pattern message of the given length; "" (and a failed
// expectation) when the file or the message is missing.
inline std::string pattern_digest(size_t length, const char* key)
{
    json_t* root = load_test_json("digests.json");
    if (!root) return "";
    std::string digest;
    size_t index;
    json_t* message;
    json_array_foreach(json_object_get(root, "messages"), index, message) {
        const bool pattern = json_text(message, "what").rfind("pattern:", 0) == 0;
        if (pattern && json_integer_value(json_object_get(message, "length")) == json_int_t(length))
            digest = json_text(message, key);
    }
    json_decref(root);
    EXPECT_FALSE(digest.empty()) << "no pattern message of length " << length;
    return digest;
}

// The entry of digests.json whose "what" is the given text (null when there is none).
inline json_t* message_named(json_t* root, const std::string& what)
{
    size_t index;
    json_t* message;
    json_array_foreach(json_object_get(root, "messages"), index, message)
        if (json_text(message, "what") == what) return message;
    return nullptr;
}
