// The HTTP JSON-RPC client: one request as an HTTP POST, its reply decoded. While the reply
// comes in, three response headers steer the miner: X-Long-Polling starts long polling,
// X-Stratum switches the whole miner to a Stratum connection, X-Reject-Reason explains a
// rejected share.
#pragma once

#include <curl/curl.h>
#include <jansson.h>

#include <cstddef>

#include "net/pool_list.h"

// Sends request (sent unchanged) to url and returns the decoded reply object, which the caller
// releases; null on any failure, each failure logged. handle is the calling thread's own easy
// handle: it is configured from scratch and reset before the call returns, so only its
// connection cache survives. userpass ("user:password") is sent as basic authentication when
// not null. result_code, when not null, receives libcurl's result of the transfer (28 for a
// time-out). long_poll selects the long-poll form: the timeout option instead of 30 seconds,
// TCP keep-alive, and no message for a time-out.
//
// Before the body is looked at, an X-Stratum value that begins with stratum+tcp://,
// stratum+ssl:// or stratum+tls:// (any case) sets stratum_active and goes to the stratum thread's queue, and an X-Long-Polling
// path starts long polling (when long polling, getwork and HTTP work are all in use). A
// successful reply carries an X-Reject-Reason value as its string member "reject-reason".
json_t* json_rpc_call(CURL* handle, const char* url, const char* userpass, const char* request, int* result_code,
                      bool long_poll);

// json_rpc_call for a share, whose answer is a verdict whatever it says: the decoded reply is
// returned also when its "error" member is not null and when the HTTP status is 400 or more (a
// node may refuse a share with an error status and a JSON body), so that the share is judged
// once and not sent again. Null only when no answer came: no connection, a time-out, or a body
// that is not a JSON-RPC reply (an object with a "result" or an "error" member); that failure
// is logged as by json_rpc_call. *http_status receives the reply's HTTP status (0 when none
// came). The header switches and "reject-reason" are as for json_rpc_call.
json_t* json_rpc_submit(CURL* handle, const char* url, const char* userpass, const char* request,
                        long* http_status);

// json_rpc_call and json_rpc_submit to a pool: its URL and userpass, through its route (null
// members are the options'). With steer false the steering headers are ignored: a background
// try of a pool must not move the miner.
json_t* pool_rpc_call(CURL* handle, const pool_upstream& pool, const char* request, int* result_code, bool long_poll,
                      bool steer);
json_t* pool_rpc_submit(CURL* handle, const pool_upstream& pool, const char* request, long* http_status);

// The pieces of json_rpc_call, for its tests.

// The request body that libcurl pulls (feed_request) and may rewind (seek_request).
struct request_body {
    const char* text;
    size_t length;
    size_t position;
};
size_t feed_request(char* dest, size_t size, size_t count, void* source);
int seek_request(void* source, curl_off_t offset, int origin);

// The largest reply body taken: a getwork, long-poll or share reply is well under 1 KiB, so
// 16 MiB is far above any real one, while a body at the limit that is valid JSON still decodes
// in about 80 MB (about five times its size). A server that sends more (a reply that never
// ends) fails the request.
constexpr size_t reply_body_limit = 16u << 20;

// The reply body as it arrives (collect_body); buffer is null until the first bytes, and kept
// terminated after every append. An append that would take length past limit is refused: the
// body is left as it was, too_large is set, and collect_body returns 0, which makes libcurl end
// the transfer.
struct reply_body {
    char* buffer;
    size_t length;
    size_t limit = reply_body_limit;
    bool too_large = false;
    size_t capacity = 0;  // of buffer, once collect_body has made it
};
size_t collect_body(void* bytes, size_t size, size_t count, void* accumulator);

// The three steering headers of a reply, each a malloc'ed value or null. scan_header stores a
// header line (size * count bytes, not terminated) whose name matches in any case, its value
// stripped of surrounding white space; an empty value, or a line without a colon (or with the
// colon first or last), is ignored, and a repeat replaces the earlier value.
struct reply_headers {
    char* long_poll_path;  // X-Long-Polling
    char* reject_reason;   // X-Reject-Reason
    char* stratum_url;     // X-Stratum
};
size_t scan_header(char* line, size_t size, size_t count, void* record);
void release_reply_headers(reply_headers* headers);

// Switches TCP keep-alive on for a long poll's socket: 50 seconds idle, then a probe every
// 50 seconds.
int set_keepalive(void* unused, curl_socket_t socket, curlsocktype purpose);

// A malloc'ed copy of text in which every integer outside a string that does not fit a signed
// 32-bit integer gets ".0" appended, so that it decodes as a real number; null when memory
// runs out. Integers inside strings, decimals, exponents and a number that ends the text are
// left as they are.
char* widen_big_integers(const char* text);

// The success rule of a decoded reply: a "result" member (null included) and no "error"
// member, or a null one. Otherwise logs "JSON-RPC call failed: ..." with the error (or
// "(unknown reason)") and returns false.
bool rpc_reply_succeeded(const json_t* reply);

// What json_rpc_call makes of a transfer that succeeded: the body decoded (widen_big_integers,
// then JSON; "Empty data received in json_rpc_call." or "JSON decode failed(...)" logged), with
// protocol-dump on the decoded reply logged, the success rule applied, and a reject reason from
// the headers added as the string member "reject-reason". The reply, or null.
json_t* judge_rpc_reply(const reply_body& body, const reply_headers& headers);

// What json_rpc_submit makes of a transfer that succeeded with HTTP status http_status: the
// body decoded and dumped as for judge_rpc_reply, returned when it is an object with a
// "result" or an "error" member (with "reject-reason" added from the headers); otherwise null,
// with "HTTP request failed: The requested URL returned error: N" logged for a status of 400
// or more (what libcurl says when it fails such a transfer itself) and the decoding's message
// for a status below.
json_t* judge_rpc_answer(const reply_body& body, const reply_headers& headers, long http_status);

// With protocol-dump on, libcurl's trace goes through this: every line as libcurl gives it
// ("* " text, "> " sent headers, "< " received headers, bodies left out), except that the
// value of an Authorization or Proxy-Authorization header is masked, since it is the password
// in base64. What came from the server (received headers, libcurl's texts) goes through
// peer_text line by line, each line's ending kept. The Stratum connection's trace uses it too.
int trace_without_secrets(CURL* handle, curl_infotype type, char* data, size_t size, void* unused);
