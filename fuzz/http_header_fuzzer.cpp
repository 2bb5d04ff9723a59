// The reply headers of the HTTP JSON-RPC client: every line libcurl hands to scan_header.
//
// Input: header lines, each up to and including its "\n" (a last line may lack it); each goes to
// scan_header as its own block of exactly its bytes, as libcurl passes them (not terminated).
//
// Besides the sanitizers, each run compares the three stored values with what the header rules
// give for the same lines: the value of the last line whose name matches (any case) and has a
// colon neither first nor last, stripped of white space around it, lines with an empty value
// left out (a zero byte ends the value as stored).
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "fuzz/fuzz_support.h"
#include "net/http_client.h"

namespace {

struct expected_headers {
    std::string long_poll_path, reject_reason, stratum_url;
    bool has_long_poll = false, has_reject = false, has_stratum = false;
};

bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void expect_line(const std::string& line, expected_headers* e)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || colon == line.size() - 1) return;
    size_t start = colon + 1, end = line.size();
    while (start < end && blank(line[start])) start++;
    while (end > start && blank(line[end - 1])) end--;
    if (start == end) return;
    const std::string name = line.substr(0, colon);
    // A zero byte ends the stored copy (libcurl refuses such header lines before they get here).
    std::string value = line.substr(start, end - start);
    value = value.substr(0, value.find('\0'));
    if (strcasecmp(name.c_str(), "X-Long-Polling") == 0 && name.size() == 14)
        e->long_poll_path = value, e->has_long_poll = true;
    else if (strcasecmp(name.c_str(), "X-Reject-Reason") == 0 && name.size() == 15)
        e->reject_reason = value, e->has_reject = true;
    else if (strcasecmp(name.c_str(), "X-Stratum") == 0 && name.size() == 9)
        e->stratum_url = value, e->has_stratum = true;
}

void check_slot(const char* stored, bool expected, const std::string& value)
{
    FUZZ_CHECK(bool(stored) == expected);
    if (stored) FUZZ_CHECK(std::string(stored) == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    reply_headers headers{nullptr, nullptr, nullptr};
    expected_headers expected;
    for (size_t start = 0; start < size;) {
        const char* end = static_cast<const char*>(memchr(text + start, '\n', size - start));
        const size_t length = end ? size_t(end - (text + start)) + 1 : size - start;
        char* line = static_cast<char*>(malloc(length));
        memcpy(line, text + start, length);
        FUZZ_CHECK(scan_header(line, 1, length, &headers) == length);
        free(line);
        expect_line(std::string(text + start, length), &expected);
        start += length;
    }
    check_slot(headers.long_poll_path, expected.has_long_poll, expected.long_poll_path);
    check_slot(headers.reject_reason, expected.has_reject, expected.reject_reason);
    check_slot(headers.stratum_url, expected.has_stratum, expected.stratum_url);
    release_reply_headers(&headers);
    return 0;
}
