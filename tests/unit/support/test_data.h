// Helpers shared by the unit tests: the reference data files and hex text.
#pragma once

#include <jansson.h>

#include <cstdint>
#include <string>
#include <vector>

// Path of a file in tests/data.
std::string test_data_path(const std::string& name);

// Loads and parses a JSON file of tests/data; fails the calling test (and returns null) when it
// cannot. The caller releases the result with json_decref.
json_t* load_test_json(const std::string& name);

// Hex text (either case) to bytes; throws std::invalid_argument on malformed text.
std::vector<uint8_t> from_hex(const std::string& hex);

// Bytes to lower-case hex text.
std::string to_hex(const uint8_t* data, size_t length);
inline std::string to_hex(const std::vector<uint8_t>& bytes) { return to_hex(bytes.data(), bytes.size()); }

// The string member key of a JSON object ("" when missing).
std::string json_text(const json_t* object, const char* key);

// The messages of captured log lines, each line's "[YYYY-MM-DD hh:mm:ss] " stamp checked and
// removed; a line without it comes back marked "unstamped: ", one without its newline
// "unterminated: ".
std::vector<std::string> log_messages(const std::string& text);

// Runs body with standard error captured and returns what was written to it.
std::string capture_stderr(void (*body)(void* context), void* context);
template <typename F> std::string capture_stderr(F&& f)
{
    return capture_stderr([](void* c) { (*static_cast<F*>(c))(); }, &f);
}
