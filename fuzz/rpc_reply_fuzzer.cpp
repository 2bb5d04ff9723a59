// An HTTP JSON-RPC reply as json_rpc_call takes it in once the transfer succeeded: the header
// lines through scan_header, the body through collect_body in small pieces, then
// judge_rpc_reply (widen_big_integers, the JSON decoding, the success rule, the reject reason),
// and the verdict a share submission draws from the reply. The body is also collected under a
// cap at its own length, one byte below it and at a third of it.
//
// Input: header lines, each ending with "\n", up to the first empty line; the body after it
// (all of the input is body when there is no empty line).
//
// Besides the sanitizers, each run checks that widen_big_integers only inserts ".0" after runs
// of digits, that no integer of a decoded reply lies outside the signed 32-bit range, that an
// accepted reply has a "result", that a reject reason reaches the reply as it was stored, and
// that a capped body takes exactly the pieces that fit and refuses the first that does not.
#include <jansson.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/state.h"
#include "fuzz/fuzz_support.h"
#include "net/http_client.h"
#include "net/rpc_error.h"
#include "net/share_result.h"

namespace {

// The header block's length, through its empty line; 0 when the input has no empty line.
size_t header_block(const char* text, size_t size)
{
    if (size >= 1 && text[0] == '\n') return 1;
    for (size_t i = 1; i < size; i++)
        if (text[i] == '\n' && text[i - 1] == '\n') return i + 1;
    return 0;
}

void feed_headers(const char* text, size_t length, reply_headers* headers)
{
    for (size_t start = 0; start < length;) {
        const char* end = static_cast<const char*>(memchr(text + start, '\n', length - start));
        const size_t line_length = end ? size_t(end - (text + start)) + 1 : length - start;
        char* line = static_cast<char*>(malloc(line_length));  // exactly the line: no terminator
        memcpy(line, text + start, line_length);
        FUZZ_CHECK(scan_header(line, 1, line_length, headers) == line_length);
        free(line);
        start += line_length;
    }
}

// The body in pieces of 1, 2, 3, ... bytes, as libcurl may hand it over.
void feed_body(const char* text, size_t length, reply_body* body)
{
    size_t piece = 1;
    for (size_t start = 0; start < length; start += piece, piece = piece % 97 + 1) {
        if (piece > length - start) piece = length - start;
        char* bytes = static_cast<char*>(malloc(piece));
        memcpy(bytes, text + start, piece);
        FUZZ_CHECK(collect_body(bytes, 1, piece, body) == piece);
        free(bytes);
    }
}

// The body fed again under a cap of limit bytes (the size limit of a reply body, made small):
// every piece that still fits is taken whole, the first that does not is refused with 0 and
// too_large, and what was taken stays terminated. libcurl ends the transfer at the refusal.
void check_limit(const char* text, size_t length, size_t limit)
{
    reply_body body{nullptr, 0};
    body.limit = limit;
    size_t piece = 1, taken = 0;
    for (size_t start = 0; start < length; start += piece, piece = piece % 97 + 1) {
        if (piece > length - start) piece = length - start;
        const size_t result = collect_body(const_cast<char*>(text + start), 1, piece, &body);
        if (taken + piece > limit) {
            FUZZ_CHECK(result == 0 && body.too_large);
            break;
        }
        FUZZ_CHECK(result == piece && !body.too_large);
        taken += piece;
    }
    FUZZ_CHECK(body.length == taken && taken <= limit);
    FUZZ_CHECK(body.too_large == (length > limit));
    if (body.buffer) FUZZ_CHECK(memcmp(body.buffer, text, taken) == 0 && body.buffer[taken] == '\0');
    free(body.buffer);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// out is text with ".0" put in after some runs of digits, and nothing else changed.
void check_widening(const char* text, const char* out)
{
    size_t i = 0, o = 0;
    while (text[i] || out[o]) {
        if (text[i] == out[o]) {
            i++, o++;
            continue;
        }
        FUZZ_CHECK(out[o] == '.' && out[o + 1] == '0' && i > 0 && is_digit(text[i - 1]));
        o += 2;
    }
}

void check_integers(const json_t* value)
{
    if (json_is_integer(value)) {
        const json_int_t v = json_integer_value(value);
        FUZZ_CHECK(v >= -2147483647 - 1LL && v <= 2147483647);
    } else if (json_is_array(value)) {
        for (size_t i = 0; i < json_array_size(value); i++) check_integers(json_array_get(value, i));
    } else if (json_is_object(value)) {
        const char* key;
        json_t* member;
        json_object_foreach(const_cast<json_t*>(value), key, member) check_integers(member);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    opt.debug = true;  // the reject reason goes to the log too
    const char* text = reinterpret_cast<const char*>(data);
    const size_t header_length = header_block(text, size);
    reply_headers headers{nullptr, nullptr, nullptr};
    reply_body body{nullptr, 0};
    feed_headers(text, header_length, &headers);
    feed_body(text + header_length, size - header_length, &body);
    FUZZ_CHECK(body.length == size - header_length);
    // The body at the cap, one byte past it, and far past it.
    const size_t body_length = size - header_length;
    check_limit(text + header_length, body_length, body_length);
    if (body_length > 0) check_limit(text + header_length, body_length, body_length - 1);
    check_limit(text + header_length, body_length, body_length / 3);

    if (body.buffer) {
        char* widened = widen_big_integers(body.buffer);
        FUZZ_CHECK(widened);
        check_widening(body.buffer, widened);
        free(widened);
    }

    json_t* reply = judge_rpc_reply(body, headers);
    if (reply) {
        FUZZ_CHECK(json_object_get(reply, "result"));
        check_integers(reply);
        const char* reason = json_string_value(json_object_get(reply, "reject-reason"));
        // A reason that is no UTF-8 cannot become a JSON string; every other one must arrive.
        json_t* stored = headers.reject_reason ? json_string(headers.reject_reason) : nullptr;
        if (stored) FUZZ_CHECK(reason && strcmp(reason, headers.reject_reason) == 0);
        json_decref(stored);
        report_share_result(json_is_true(json_object_get(reply, "result")), reason);
        json_decref(reply);
    }
    // The same body as a share's answer, with an error status or without.
    for (long status : {200L, 500L}) {
        json_t* answer = judge_rpc_answer(body, headers, status);
        if (answer) {
            FUZZ_CHECK(json_object_get(answer, "result") || json_object_get(answer, "error"));
            free(rpc_error_message(json_object_get(answer, "error")));
            json_decref(answer);
        }
    }
    free(body.buffer);
    release_reply_headers(&headers);
    return 0;
}
