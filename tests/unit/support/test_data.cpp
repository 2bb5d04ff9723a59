/*
 * Gives the tests their data files, hex conversion in both directions, and a way to check log
 * output. For the last, capture_stderr collects what a callback wrote and log_messages splits that
 * text into lines without their time stamps.
 */
#include "tests/unit/support/test_data.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

std::string test_data_path(const std::string& name) { return std::string(TOLLARD_TEST_DATA) + "/" + name; }

json_t* load_test_json(const std::string& name)
{
    json_error_t error;
    json_t* root = json_load_file(test_data_path(name).c_str(), 0, &error);
    EXPECT_NE(root, nullptr) << name << ":" << error.line << ": " << error.text;
    return root;
}

std::vector<uint8_t> from_hex(const std::string& hex)
{
    if (hex.size() % 2) throw std::invalid_argument("odd hex length");
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("bad hex digit");
    };
    std::vector<uint8_t> out(hex.size() / 2);
    // The first digit is the high half: "a3" gives 10 << 4 | 3, which is 163.
    for (size_t i = 0; i < out.size(); i++) out[i] = uint8_t(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return out;
}

std::string to_hex(const uint8_t* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (size_t i = 0; i < length; i++) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string json_text(const json_t* object, const char* key)
{
    // Jansson returns null for a missing key and for a value that is not a string, so both end up
    // as "".
    const char* s = json_string_value(json_object_get(object, key));
    return s ? s : "";
}

std::string capture_stderr(void (*body)(void*), void* context)
{
    // Text still buffered from before must go to the real stderr, not into the capture. The
    // redirection swaps the descriptor, so it holds for the whole process, other threads included.
    fflush(stderr);
    FILE* sink = tmpfile();
    const int saved = dup(fileno(stderr));
    dup2(fileno(sink), fileno(stderr));
    body(context);
    fflush(stderr);
    dup2(saved, fileno(stderr));
    close(saved);
    std::string text;
    // The sink shares its file offset with the redirected descriptor, which stands at the end of
    // the written text.
    rewind(sink);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, sink)) > 0) text.append(buffer, n);
    fclose(sink);
    return text;
}

std::vector<std::string> log_messages(const std::string& text)
{
    static const char shape[] = "[dddd-dd-dd dd:dd:dd] ";
    // Leaves out the terminating zero, which gives 22 characters.
    const size_t stamp = sizeof shape - 1;
    std::vector<std::string> messages;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        bool stamped = line.size() >= stamp;
        for (size_t i = 0; stamped && i < stamp; i++)
            stamped = shape[i] == 'd' ? isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
        std::string message = stamped ? line.substr(stamp) : "unstamped: " + line;
        // This mark goes outermost, so a line with both faults reads "unterminated: unstamped:
        // ..."
        messages.push_back(end == std::string::npos ? "unterminated: " + message : message);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return messages;
}
