#include "net/http_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "base/peer_text.h"
#include "base/queue.h"
#include "base/state.h"
#include "net/stratum_url.h"

size_t feed_request(char* dest, size_t size, size_t count, void* source)
{
    auto* body = static_cast<request_body*>(source);
    size_t n = size * count;
    const size_t remaining = body->length - body->position;
    if (n > remaining) n = remaining;
    std::memcpy(dest, body->text + body->position, n);
    body->position += n;
    return n;
}

int seek_request(void* source, curl_off_t offset, int origin)
{
    auto* body = static_cast<request_body*>(source);
    switch (origin) {
    case SEEK_SET:
        body->position = size_t(offset);
        return CURL_SEEKFUNC_OK;
    case SEEK_CUR:
        body->position += size_t(offset);
        return CURL_SEEKFUNC_OK;
    case SEEK_END:
        body->position = body->length + size_t(offset);
        return CURL_SEEKFUNC_OK;
    default:
        return CURL_SEEKFUNC_FAIL;
    }
}

size_t collect_body(void* bytes, size_t size, size_t count, void* accumulator)
{
    auto* body = static_cast<reply_body*>(accumulator);
    const size_t n = size * count;
    if (n > body->limit - body->length) {
        body->too_large = true;
        return 0;
    }
    // The buffer grows by doubling (up to the limit), so that a big body arriving in small
    // pieces is not copied over and over.
    const size_t needed = body->length + n + 1;
    if (needed > body->capacity) {
        size_t capacity = body->capacity ? body->capacity : 1024;
        while (capacity < needed) capacity *= 2;
        if (capacity > body->limit + 1) capacity = body->limit + 1;
        char* grown = static_cast<char*>(std::realloc(body->buffer, capacity));
        if (!grown) return 0;  // libcurl then ends the transfer with a write error
        body->buffer = grown;
        body->capacity = capacity;
    }
    std::memcpy(body->buffer + body->length, bytes, n);
    body->length += n;
    body->buffer[body->length] = '\0';
    return n;
}

static bool is_blank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

size_t scan_header(char* line, size_t size, size_t count, void* record)
{
    auto* headers = static_cast<reply_headers*>(record);
    const size_t length = size * count;
    const char* colon = static_cast<const char*>(std::memchr(line, ':', length));
    if (!colon || colon == line || colon == line + length - 1) return length;

    const size_t name_length = size_t(colon - line);
    const char* value = colon + 1;
    const char* end = line + length;
    while (value < end && is_blank(*value)) value++;
    while (end > value && is_blank(end[-1])) end--;
    if (end == value) return length;

    char** slot = nullptr;
    auto named = [&](const char* name) {
        return std::strlen(name) == name_length && strncasecmp(line, name, name_length) == 0;
    };
    if (named("X-Long-Polling"))
        slot = &headers->long_poll_path;
    else if (named("X-Reject-Reason"))
        slot = &headers->reject_reason;
    else if (named("X-Stratum"))
        slot = &headers->stratum_url;
    if (!slot) return length;

    // Without memory the header is simply not seen; the transfer goes on.
    char* copy = strndup(value, size_t(end - value));
    if (!copy) return length;
    std::free(*slot);
    *slot = copy;
    return length;
}

void release_reply_headers(reply_headers* headers)
{
    std::free(headers->long_poll_path);
    std::free(headers->reject_reason);
    std::free(headers->stratum_url);
    headers->long_poll_path = headers->reject_reason = headers->stratum_url = nullptr;
}

int set_keepalive(void*, curl_socket_t socket, curlsocktype)
{
    const int on = 1;
    const int seconds = 50;  // 50000 ms idle before the first probe, and between probes
    const bool ok = setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
                    setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds) == 0 &&
                    setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds) == 0;
    return ok ? CURL_SOCKOPT_OK : CURL_SOCKOPT_ERROR;
}

// True when the digits (nothing else) stand for a value above 2147483647, for any number of
// digits: compared as text, so a long run of digits cannot overflow anything.
static bool exceeds_int32(const char* digits, size_t length)
{
    for (size_t i = 0; i < length; i++)
        if (digits[i] < '0' || digits[i] > '9') return false;
    while (length > 1 && *digits == '0') digits++, length--;
    if (length != 10) return length > 10;
    return std::memcmp(digits, "2147483647", 10) > 0;
}

static bool in_number_text(char c)
{
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e';
}

char* widen_big_integers(const char* text)
{
    const size_t length = std::strlen(text);
    // Every ".0" follows at least one digit, so twice the input always has room.
    char* out = static_cast<char*>(std::malloc(2 * length + 1));
    if (!out) return nullptr;
    size_t o = 0;
    bool in_string = false, in_number = false;
    size_t number_start = 0;
    for (const char* p = text; *p; p++) {
        const char c = *p;
        if (in_number) {
            if (in_number_text(c)) {
                out[o++] = c;
                continue;
            }
            in_number = false;
            if (exceeds_int32(out + number_start, o - number_start)) {
                out[o++] = '.';
                out[o++] = '0';
            }
        }
        if (c == '"') {
            in_string = !in_string;
            out[o++] = c;
        } else if (c == '\\') {
            // The escaped character is copied unexamined, so \" does not end a string.
            out[o++] = c;
            if (!p[1]) break;
            out[o++] = *++p;
        } else if (!in_string && c >= '0' && c <= '9') {
            in_number = true;
            number_start = o;
            out[o++] = c;
        } else {
            out[o++] = c;
        }
    }
    out[o] = '\0';
    return out;
}

bool rpc_reply_succeeded(const json_t* reply)
{
    const json_t* result = json_object_get(reply, "result");
    const json_t* error = json_object_get(reply, "error");
    if (result && (!error || json_is_null(error))) return true;
    // ENCODE_ANY: a server may send a bare string or number as its error.
    char* text = error ? json_dumps(error, JSON_INDENT(3) | JSON_ENCODE_ANY) : nullptr;
    log_message(LOG_ERR, "JSON-RPC call failed: %s", text ? peer_lines(text).c_str() : "(unknown reason)");
    std::free(text);
    return false;
}

// Writes data without the credentials of any Authorization or Proxy-Authorization line: the
// name and the scheme word stay, the rest of the value reads "[masked]".
static void write_masked_headers(FILE* out, const char* data, size_t size)
{
    const char* end = data + size;
    while (data < end) {
        const char* line_end = static_cast<const char*>(std::memchr(data, '\n', size_t(end - data)));
        line_end = line_end ? line_end + 1 : end;
        const size_t line_length = size_t(line_end - data);
        size_t name_length = 0;
        if (line_length > 14 && strncasecmp(data, "Authorization:", 14) == 0)
            name_length = 14;
        else if (line_length > 20 && strncasecmp(data, "Proxy-Authorization:", 20) == 0)
            name_length = 20;
        if (!name_length) {
            std::fwrite(data, 1, line_length, out);
        } else {
            const char* p = data + name_length;
            while (p < line_end && (*p == ' ' || *p == '\t')) p++;
            while (p < line_end && !is_blank(*p)) p++;  // the scheme, "Basic"
            std::fwrite(data, 1, size_t(p - data), out);
            std::fputs(" [masked]", out);
            const char* tail = line_end;
            while (tail > p && (tail[-1] == '\r' || tail[-1] == '\n')) tail--;
            std::fwrite(tail, 1, size_t(line_end - tail), out);
        }
        data = line_end;
    }
}

// Writes lines that came from the server with peer_text, each line's ending (CR LF) as it came:
// a header may carry controls that would write on the terminal.
static void write_received_lines(FILE* out, const char* data, size_t size)
{
    const char* end = data + size;
    while (data < end) {
        const char* line_end = static_cast<const char*>(std::memchr(data, '\n', size_t(end - data)));
        line_end = line_end ? line_end + 1 : end;
        const char* content_end = line_end;
        while (content_end > data && (content_end[-1] == '\r' || content_end[-1] == '\n')) content_end--;
        std::fputs(peer_text(data, size_t(content_end - data)).c_str(), out);
        std::fwrite(content_end, 1, size_t(line_end - content_end), out);
        data = line_end;
    }
}

int trace_without_secrets(CURL*, curl_infotype type, char* data, size_t size, void*)
{
    static const char* const prefixes[] = {"* ", "< ", "> "};
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
    std::lock_guard<std::mutex> guard(log_lock);
    std::fputs(prefixes[type], stderr);
    if (type == CURLINFO_HEADER_OUT)
        write_masked_headers(stderr, data, size);
    else
        write_received_lines(stderr, data, size);
    std::fflush(stderr);
    return 0;
}

namespace {

// Hands a Stratum URL (stratum+tcp://, or stratum+ssl:// or stratum+tls:// for TLS) from
// X-Stratum to the stratum thread; the flag goes up before the
// push, so that every thread that sees the URL's effects also sees the flag.
void switch_to_stratum(reply_headers* headers)
{
    if (!stratum_enabled || !headers->stratum_url) return;
    if (stratum_url_transport(headers->stratum_url) == stratum_transport::none) return;
    stratum_active = true;
    if (stratum_index >= 0 && queue_push(thread_records[stratum_index].queue, headers->stratum_url))
        headers->stratum_url = nullptr;
}

// Hands an X-Long-Polling path to the longpoll thread when long polling can start.
void start_long_polling(reply_headers* headers)
{
    if (long_poll_active || !long_poll_enabled || !headers->long_poll_path || !getwork_enabled || stratum_active)
        return;
    long_poll_active = true;
    if (long_poll_index >= 0 && queue_push(thread_records[long_poll_index].queue, headers->long_poll_path)) {
        headers->long_poll_path = nullptr;
        return;
    }
    // No thread takes the path (it has ended): nobody serves long polling, so miners must
    // not keep the long-poll refresh interval.
    long_poll_active = false;
}

// The reply body decoded, or null with the reason logged (unless quiet).
json_t* decode_reply(const reply_body& body, bool quiet = false)
{
    if (!body.buffer || body.length == 0) {
        if (!quiet) log_message(LOG_ERR, "Empty data received in json_rpc_call.");
        return nullptr;
    }
    char* widened = widen_big_integers(body.buffer);
    if (!widened) return nullptr;
    json_error_t error;
    json_t* reply = json_loads(widened, 0, &error);
    std::free(widened);
    if (!reply && !quiet) log_message(LOG_ERR, "JSON decode failed(%d): %s", error.line, peer_text(error.text).c_str());
    return reply;
}

void dump_reply(const json_t* reply)
{
    if (!reply || !opt.protocol_dump) return;
    char* text = json_dumps(reply, JSON_INDENT(3));
    log_message(LOG_DEBUG, "JSON protocol response:\n%s", peer_lines(text).c_str());
    std::free(text);
}

void add_reject_reason(json_t* reply, const reply_headers& headers)
{
    if (!reply || !headers.reject_reason) return;
    json_t* reason = json_string(headers.reject_reason);
    if (reason) json_object_set_new(reply, "reject-reason", reason);
}

// A JSON-RPC reply says something: it is an object with a result or an error.
bool is_rpc_answer(const json_t* reply)
{
    return json_is_object(reply) && (json_object_get(reply, "result") || json_object_get(reply, "error"));
}

// The six request headers, or null when memory runs out.
curl_slist* request_headers(size_t length)
{
    char content_length[64];
    std::snprintf(content_length, sizeof content_length, "Content-Length: %lu", (unsigned long)length);
    const char* const lines[] = {"Content-Type: application/json", content_length, "User-Agent: veltrum/2.4-vdl",
                                 "X-Mining-Extensions: midstate", "Accept:", "Expect:"};
    curl_slist* list = nullptr;
    for (const char* line : lines) {
        curl_slist* longer = curl_slist_append(list, line);
        if (!longer) {
            curl_slist_free_all(list);
            return nullptr;
        }
        list = longer;
    }
    return list;
}

}  // namespace

json_t* judge_rpc_reply(const reply_body& body, const reply_headers& headers)
{
    json_t* reply = decode_reply(body);
    dump_reply(reply);
    if (reply && !rpc_reply_succeeded(reply)) {
        json_decref(reply);
        reply = nullptr;
    }
    add_reject_reason(reply, headers);
    return reply;
}

json_t* judge_rpc_answer(const reply_body& body, const reply_headers& headers, long http_status)
{
    const bool refused = http_status >= 400;
    // An error page in HTML is no answer, and its decoding error says less than the status.
    json_t* reply = decode_reply(body, refused);
    dump_reply(reply);
    if (reply && !is_rpc_answer(reply)) {
        if (!refused) log_message(LOG_ERR, "JSON-RPC call failed: %s", "(unknown reason)");
        json_decref(reply);
        reply = nullptr;
    }
    if (!reply && refused) log_message(LOG_ERR, "HTTP request failed: The requested URL returned error: %ld", http_status);
    add_reject_reason(reply, headers);
    return reply;
}

namespace {

// The two forms of a call: a plain call, whose reply counts only when it succeeded, and a
// share's, whose every answer is its verdict.
enum class rpc_form { call, share };

// How a call reaches its server and what it may change: the route's proxy and CA file (null
// members are the options'), and whether the steering headers (X-Stratum, X-Long-Polling)
// take effect.
struct rpc_path {
    pool_route route;
    bool steer = true;
};

json_t* perform_rpc(CURL* handle, const char* url, const char* userpass, const char* request, int* result_code,
                    bool long_poll, rpc_form form, long* http_status, const rpc_path& path = rpc_path{})
{
    const char* cert = path.route.cert ? path.route.cert : opt.cert;
    const char* proxy = path.route.proxy ? path.route.proxy : opt.proxy;
    const long proxy_kind = path.route.proxy ? path.route.proxy_kind : opt.proxy_kind;
    request_body upload{request, std::strlen(request), 0};
    reply_body body{nullptr, 0};
    reply_headers headers{nullptr, nullptr, nullptr};
    char error_text[CURL_ERROR_SIZE] = "";
    json_t* reply = nullptr;

    if (opt.protocol_dump) {
        curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, trace_without_secrets);
    }
    curl_easy_setopt(handle, CURLOPT_URL, url);
    // The URL may come from a server (a long-poll path that is a URL of its own, a redirect):
    // it must not reach local files or other protocols with the miner's credentials.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (cert) curl_easy_setopt(handle, CURLOPT_CAINFO, cert);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    // A share's refusal may come with an error status and its reason in a JSON body.
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, form == rpc_form::call ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, feed_request);
    curl_easy_setopt(handle, CURLOPT_READDATA, &upload);
    curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, seek_request);
    curl_easy_setopt(handle, CURLOPT_SEEKDATA, &upload);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    if (redirect_allowed) curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, long_poll ? long(opt.timeout) : 30L);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, scan_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &headers);
    if (proxy) {
        curl_easy_setopt(handle, CURLOPT_PROXY, proxy);
        curl_easy_setopt(handle, CURLOPT_PROXYTYPE, proxy_kind);
    }
    if (userpass) {
        curl_easy_setopt(handle, CURLOPT_USERPWD, userpass);
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    }
    if (long_poll) curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, set_keepalive);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // Without the size, libcurl of today sends the body chunked, beside the Content-Length
    // header below: a request that a server may refuse or read wrongly.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(upload.length));

    if (opt.protocol_dump) log_message(LOG_DEBUG, "JSON protocol request:\n%s\n", request);

    curl_slist* header_list = request_headers(upload.length);
    if (header_list) {
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list);
        const CURLcode code = curl_easy_perform(handle);
        if (result_code) *result_code = int(code);
        if (code != CURLE_OK && body.too_large) {
            log_message(LOG_ERR, "HTTP request failed: reply body larger than %zu MiB", body.limit >> 20);
        } else if (code != CURLE_OK) {
            if (!(long_poll && code == CURLE_OPERATION_TIMEDOUT))
                log_message(LOG_ERR, "HTTP request failed: %s", peer_text(error_text[0] ? error_text : curl_easy_strerror(code)).c_str());
        } else {
            // The header switches come first: they hold even when the body then fails.
            if (path.steer) {
                switch_to_stratum(&headers);
                start_long_polling(&headers);
            }
            if (form == rpc_form::call) {
                reply = judge_rpc_reply(body, headers);
            } else {
                long status = 0;
                curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
                if (http_status) *http_status = status;
                reply = judge_rpc_answer(body, headers, status);
            }
        }
    } else if (result_code) {
        *result_code = int(CURLE_OUT_OF_MEMORY);
    }

    // The handle keeps its connection cache; the options, which point into this call's
    // frame, go.
    curl_easy_reset(handle);
    curl_slist_free_all(header_list);
    std::free(body.buffer);
    release_reply_headers(&headers);
    return reply;
}

}  // namespace

json_t* json_rpc_call(CURL* handle, const char* url, const char* userpass, const char* request, int* result_code,
                      bool long_poll)
{
    return perform_rpc(handle, url, userpass, request, result_code, long_poll, rpc_form::call, nullptr);
}

json_t* json_rpc_submit(CURL* handle, const char* url, const char* userpass, const char* request,
                        long* http_status)
{
    if (http_status) *http_status = 0;
    return perform_rpc(handle, url, userpass, request, nullptr, false, rpc_form::share, http_status);
}

json_t* pool_rpc_call(CURL* handle, const pool_upstream& pool, const char* request, int* result_code, bool long_poll,
                      bool steer)
{
    return perform_rpc(handle, pool.url, pool.userpass, request, result_code, long_poll, rpc_form::call, nullptr,
                       rpc_path{pool.route, steer});
}

json_t* pool_rpc_submit(CURL* handle, const pool_upstream& pool, const char* request, long* http_status)
{
    if (http_status) *http_status = 0;
    return perform_rpc(handle, pool.url, pool.userpass, request, nullptr, false, rpc_form::share, http_status,
                       rpc_path{pool.route, true});
}
