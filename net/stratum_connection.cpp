#include "net/stratum_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/log.h"
#include "base/peer_text.h"
#include "base/state.h"
#include "net/hex.h"
#include "net/http_client.h"
#include "net/json_text.h"
#include "net/stratum_methods.h"

namespace {

constexpr size_t line_buffer_step = 2048;
constexpr size_t receive_chunk = 2048;
constexpr size_t receive_most = receive_chunk - 4;  // so a chunk is always terminated
constexpr int line_time_limit = 60;                 // seconds for one line
constexpr int subscribe_wait = 30;                  // seconds for the subscribe reply
constexpr int connect_time_limit = 30;              // seconds
constexpr int keep_alive_seconds = 50;              // idle time and probe interval
constexpr size_t nonce_field_size = 8;              // the header's nonce, which holds the extranonces

// libcurl's open-socket callback: the socket it opens for the connection, noted in *target.
// With several addresses libcurl may open more than one; the one that connected is asked for
// once the connection stands.
curl_socket_t capture_socket(void* target, curlsocktype, curl_sockaddr* address)
{
    const int fd = ::socket(address->family, address->socktype, address->protocol);
    *static_cast<int*>(target) = fd;
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// libcurl's socket-option callback: TCP keep-alive, so that a silent pool behind a dead path is
// noticed by the system too.
int keep_alive(void*, curl_socket_t fd, curlsocktype)
{
    const int on = 1;
    const int seconds = keep_alive_seconds;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return CURL_SOCKOPT_ERROR;
    if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds) != 0) return CURL_SOCKOPT_ERROR;
    if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds) != 0) return CURL_SOCKOPT_ERROR;
    return CURL_SOCKOPT_OK;
}

bool set_options(stratum_context* context, CURL* handle, int* opened_socket)
{
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(handle, option, value) == CURLE_OK; };
    if (opt.protocol_dump) {
        set(CURLOPT_VERBOSE, 1L);
        // A proxy's credentials go out in the CONNECT request's Proxy-Authorization header.
        set(CURLOPT_DEBUGFUNCTION, trace_without_secrets);
    }
    set(CURLOPT_URL, context->connect_url);
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_CONNECTTIMEOUT, long(connect_time_limit));
    set(CURLOPT_ERRORBUFFER, context->error_text);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_TCP_NODELAY, 1L);
    if (opt.proxy) {
        set(CURLOPT_PROXY, opt.proxy);
        set(CURLOPT_PROXYTYPE, opt.proxy_kind);
    }
    set(CURLOPT_HTTPPROXYTUNNEL, 1L);
    set(CURLOPT_SOCKOPTFUNCTION, keep_alive);
    set(CURLOPT_OPENSOCKETFUNCTION, capture_socket);
    set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(opened_socket));
    set(CURLOPT_CONNECT_ONLY, 1L);
    return ok;
}

// "http" followed by the part of url from "://" on: libcurl then connects to the same host
// and port. Null when url has no "://" or memory runs out.
char* make_connect_url(const char* url)
{
    const char* rest = strstr(url, "://");
    if (!rest) return nullptr;
    const size_t size = strlen(rest) + 5;
    char* text = static_cast<char*>(malloc(size));
    if (text) snprintf(text, size, "http%s", rest);
    return text;
}

// Releases the handle after a failed open.
void abandon_handle(stratum_context* context)
{
    std::lock_guard<std::mutex> hold(context->socket_lock);
    if (context->http_handle) curl_easy_cleanup(context->http_handle);
    context->http_handle = nullptr;
    context->socket = -1;
}

void empty_line_buffer(stratum_context* context)
{
    if (context->line_buffer) context->line_buffer[0] = '\0';
}

// Sends under socket_lock without the protocol dump; false when there is no connection.
bool send_locked(stratum_context* context, char* text)
{
    std::lock_guard<std::mutex> hold(context->socket_lock);
    if (context->socket < 0) return false;
    return send_whole_line(context->socket, text);
}

// Appends chunk to the line buffer, growing it in steps of 2048 bytes; false when memory runs
// out.
bool append_chunk(stratum_context* context, const char* chunk)
{
    const size_t old_length = strlen(context->line_buffer);
    const size_t new_length = strlen(chunk);
    if (old_length + new_length + 1 >= context->line_buffer_size) {
        const size_t size = (old_length + new_length + 1) / line_buffer_step * line_buffer_step + line_buffer_step;
        char* grown = static_cast<char*>(realloc(context->line_buffer, size));
        if (!grown) return false;
        context->line_buffer = grown;
        context->line_buffer_size = size;
    }
    memcpy(context->line_buffer + old_length, chunk, new_length + 1);
    return true;
}

enum read_result { read_line_end, read_time_out, read_failed };

// Receives into the line buffer until it holds a newline or line_time_limit seconds have
// passed since start.
read_result receive_until_newline(stratum_context* context, time_t start)
{
    char chunk[receive_chunk];
    do {
        memset(chunk, 0, sizeof chunk);
        const ssize_t n = recv(context->socket, chunk, receive_most, MSG_DONTWAIT);
        if (n == 0) return read_failed;
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) return read_failed;
            if (!wait_readable(context->socket, 1)) return read_failed;
            continue;
        }
        if (!append_chunk(context, chunk)) {
            log_message(LOG_ERR, "stratum_recv_line: out of memory");
            return read_failed;
        }
    } while (time(nullptr) - start < line_time_limit && !strchr(context->line_buffer, '\n'));
    return strchr(context->line_buffer, '\n') ? read_line_end : read_time_out;
}

// Drops the newlines at the front of the line buffer: each stands for an empty line.
void skip_empty_lines(stratum_context* context)
{
    const size_t skip = strspn(context->line_buffer, "\n");
    if (skip) memmove(context->line_buffer, context->line_buffer + skip, strlen(context->line_buffer + skip) + 1);
}

// Takes the first line (up to the newline, or all of the buffer when there is none) out of the
// line buffer, together with the empty lines right behind it, so that a buffer left holding
// only newlines never counts as a line ready to read.
char* take_line(stratum_context* context)
{
    char* buffer = context->line_buffer;
    const size_t length = strcspn(buffer, "\n");
    char* line = strndup(buffer, length);
    if (!line) {
        log_message(LOG_ERR, "stratum_recv_line: out of memory");
        return nullptr;
    }
    const char* rest = buffer + length;
    if (*rest == '\n') rest += strspn(rest, "\n");
    memmove(buffer, rest, strlen(rest) + 1);
    return line;
}

// The dump of an authorize line, the password shown as asterisks.
void dump_masked_authorize(const char* user)
{
    log_message(LOG_INFO, "> {\"id\": 2, \"method\": \"mining.authorize\", \"params\": [\"%s\", \"********\"]}", user);
}

// The subscribe request of an attempt; malloc'ed, null when memory runs out. The pool's session
// id goes in as a JSON string, so that it reaches the pool as it was given.
char* subscribe_request(const char* session_id, bool retry)
{
    if (retry) return strdup("{\"id\": 1, \"method\": \"mining.subscribe\", \"params\": []}");
    if (!session_id) return strdup("{\"id\": 1, \"method\": \"mining.subscribe\", \"params\": [\"veltrum/2.4-vdl\"]}");
    char* id = json_escape(session_id);
    if (!id) return nullptr;
    const size_t size = strlen(id) + 128;
    char* text = static_cast<char*>(malloc(size));
    if (text)
        snprintf(text, size, "{\"id\": 1, \"method\": \"mining.subscribe\", \"params\": [\"veltrum/2.4-vdl\", \"%s\"]}", id);
    free(id);
    return text;
}

// What a subscribe reply gives.
struct subscription {
    const char* session_id = nullptr;  // points into the reply
    const char* extranonce1_hex = nullptr;
    json_int_t extranonce2_size = 0;
};

// Reads the subscription from an accepted reply's result; false (logged) when it lacks what a
// session needs or its extranonces cannot fit the nonce field.
bool read_subscription(json_t* result, subscription* out)
{
    out->session_id = find_notify_session_id(result);
    if (!out->session_id && opt.debug) log_message(LOG_DEBUG, "Failed to get Stratum session id");
    out->extranonce1_hex = json_string_value(json_array_get(result, 1));
    if (!out->extranonce1_hex) {
        log_message(LOG_ERR, "Failed to get extranonce1");
        return false;
    }
    json_t* size = json_array_get(result, 2);
    out->extranonce2_size = json_is_integer(size) ? json_integer_value(size) : 0;
    if (out->extranonce2_size <= 0) {
        log_message(LOG_ERR, "Failed to get extranonce2_size");
        return false;
    }
    // Both extranonces go into the header's 8-byte nonce field; a larger pair would make every
    // share one the pool cannot check.
    const size_t extranonce1_size = strlen(out->extranonce1_hex) / 2;
    if (extranonce1_size > nonce_field_size || size_t(out->extranonce2_size) > nonce_field_size - extranonce1_size) {
        log_message(LOG_ERR, "Stratum subscription refused: extranonce1 of %zu bytes and extranonce2 of %lld bytes do not fit the 8-byte nonce",
                    extranonce1_size, (long long)out->extranonce2_size);
        return false;
    }
    return true;
}

// Stores the subscription under work_lock; false (nothing changed) when memory runs out.
bool store_subscription(stratum_context* context, const subscription& s)
{
    const size_t extranonce1_size = strlen(s.extranonce1_hex) / 2;
    char* session_id = s.session_id ? strdup(s.session_id) : nullptr;
    uint8_t* extranonce1 = static_cast<uint8_t*>(calloc(extranonce1_size ? extranonce1_size : 1, 1));
    if ((s.session_id && !session_id) || !extranonce1) {
        free(session_id);
        free(extranonce1);
        log_message(LOG_ERR, "stratum_subscribe: out of memory");
        return false;
    }
    // A malformed extranonce1 is logged by hex2bin and used as far as it decoded.
    hex2bin(extranonce1, s.extranonce1_hex, extranonce1_size);
    std::lock_guard<std::mutex> hold(context->work_lock);
    free(context->session_id);
    context->session_id = session_id;
    free(context->extranonce1);
    context->extranonce1 = extranonce1;
    context->extranonce1_size = extranonce1_size;
    context->extranonce2_size = size_t(s.extranonce2_size);
    context->pending_difficulty = 1.0;
    // A new subscription is a new session in the pool's eyes: no job of the last one counts.
    live_jobs_clear(&context->live_jobs);
    return true;
}

enum attempt_result { attempt_ok, attempt_failed_after_line, attempt_failed };

// Judges one subscribe reply line.
attempt_result judge_subscribe_reply(stratum_context* context, const char* line, bool retry)
{
    json_error_t error;
    json_t* reply = json_loads(line, 0, &error);
    if (!reply) {
        log_message(LOG_INFO, "JSON decode failed(%d): %s", error.line, peer_text(error.text).c_str());
        return attempt_failed_after_line;
    }
    json_t* result = json_object_get(reply, "result");
    json_t* fault = json_object_get(reply, "error");
    attempt_result outcome = attempt_failed_after_line;
    if (!result || json_is_null(result) || (fault && !json_is_null(fault))) {
        if (opt.debug || retry) {
            char* text = fault && !json_is_null(fault) ? json_dumps(fault, JSON_INDENT(3) | JSON_ENCODE_ANY) : nullptr;
            log_message(LOG_ERR, "JSON-RPC call failed: %s", text ? peer_lines(text).c_str() : "(unknown reason)");
            free(text);
        }
    } else {
        subscription s;
        if (read_subscription(result, &s) && store_subscription(context, s)) {
            if (opt.debug && s.session_id) log_message(LOG_DEBUG, "Stratum session id: %s", peer_text(s.session_id).c_str());
            outcome = attempt_ok;
        }
    }
    json_decref(reply);
    return outcome;
}

attempt_result subscribe_attempt(stratum_context* context, bool retry)
{
    char* request;
    {
        std::lock_guard<std::mutex> hold(context->work_lock);
        request = subscribe_request(context->session_id, retry);
    }
    if (!request) {
        log_message(LOG_ERR, "stratum_subscribe: out of memory");
        return attempt_failed;
    }
    if (opt.protocol_dump) log_message(LOG_INFO, "> %s", request);
    const bool sent = send_locked(context, request);
    free(request);
    if (!sent) {
        log_message(LOG_ERR, "stratum_subscribe send failed");
        return attempt_failed;
    }
    if (!wait_readable(context->socket, subscribe_wait)) {
        log_message(LOG_ERR, "stratum_subscribe timed out");
        return attempt_failed;
    }
    char* line = stratum_recv_line(context);
    if (!line) return attempt_failed;
    const attempt_result outcome = judge_subscribe_reply(context, line, retry);
    free(line);
    return outcome;
}

}  // namespace

bool stratum_open_connection(stratum_context* context, const char* url)
{
    {
        std::lock_guard<std::mutex> hold(context->socket_lock);
        if (context->http_handle) curl_easy_cleanup(context->http_handle);
        context->socket = -1;
        context->http_handle = curl_easy_init();
        if (!context->http_handle) {
            log_message(LOG_ERR, "CURL initialization failed");
            return false;
        }
        if (!context->line_buffer) {
            context->line_buffer = static_cast<char*>(calloc(line_buffer_step, 1));
            if (!context->line_buffer) {
                log_message(LOG_ERR, "stratum_open_connection: out of memory");
                curl_easy_cleanup(context->http_handle);
                context->http_handle = nullptr;
                return false;
            }
            context->line_buffer_size = line_buffer_step;
        }
        empty_line_buffer(context);
    }

    if (url != context->url) {
        char* copy = strdup(url);
        if (!copy) {
            abandon_handle(context);
            return false;
        }
        free(context->url);
        context->url = copy;
    }
    free(context->connect_url);
    context->connect_url = make_connect_url(context->url);
    if (!context->connect_url) {
        log_message(LOG_ERR, "Stratum connection failed: bad URL %s", context->url);
        abandon_handle(context);
        return false;
    }

    // The socket is noted apart and published under socket_lock once the connection stands, so
    // that a share sent meanwhile never goes to a half-open socket.
    int opened_socket = -1;
    context->error_text[0] = '\0';
    CURL* handle = context->http_handle;
    if (!set_options(context, handle, &opened_socket) || curl_easy_perform(handle) != CURLE_OK) {
        log_message(LOG_ERR, "Stratum connection failed: %s", peer_text(context->error_text).c_str());
        abandon_handle(context);
        return false;
    }
    curl_socket_t active = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &active) == CURLE_OK && active != CURL_SOCKET_BAD)
        opened_socket = int(active);
    std::lock_guard<std::mutex> hold(context->socket_lock);
    context->socket = opened_socket;
    return true;
}

void stratum_drop_connection(stratum_context* context)
{
    std::lock_guard<std::mutex> hold(context->socket_lock);
    if (!context->http_handle) return;
    curl_easy_cleanup(context->http_handle);
    context->http_handle = nullptr;
    context->socket = -1;
    empty_line_buffer(context);
}

bool stratum_send_line(stratum_context* context, char* text)
{
    if (opt.protocol_dump) log_message(LOG_INFO, "> %s", text);
    return send_locked(context, text);
}

bool send_whole_line(int socket, char* text)
{
    const size_t length = strlen(text);
    text[length] = '\n';
    size_t sent = 0;
    while (sent < length + 1) {
        pollfd p = {socket, POLLOUT, 0};
        if (poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return false;
        // MSG_NOSIGNAL: a pool that has gone away must cost a failed send, not the process.
        const ssize_t n = send(socket, text + sent, length + 1 - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            continue;
        }
        sent += size_t(n);
    }
    return true;
}

bool wait_readable(int socket, int seconds)
{
    if (socket < 0) return false;
    pollfd p = {socket, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, seconds * 1000);
    } while (ready < 0 && errno == EINTR);
    return ready == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

bool stratum_line_ready(stratum_context* context, int seconds)
{
    if (context->line_buffer && context->line_buffer[0]) return true;
    return wait_readable(context->socket, seconds);
}

char* stratum_recv_line(stratum_context* context)
{
    if (!context->line_buffer) return nullptr;
    for (;;) {
        bool timed_out = false;
        if (!strchr(context->line_buffer, '\n')) {
            const time_t start = time(nullptr);
            if (!wait_readable(context->socket, line_time_limit)) {
                log_message(LOG_ERR, "stratum_recv_line timed out");
                return nullptr;
            }
            const read_result r = receive_until_newline(context, start);
            if (r == read_failed) {
                log_message(LOG_ERR, "stratum_recv_line failed");
                return nullptr;
            }
            timed_out = r == read_time_out;
            skip_empty_lines(context);
            if (!context->line_buffer[0] && timed_out) {
                log_message(LOG_ERR, "stratum_recv_line failed to parse a newline-terminated string");
                return nullptr;
            }
        } else {
            skip_empty_lines(context);
        }
        // Nothing but empty lines came: they are no line, so the wait goes on. The newline that
        // ended the receiving may have been one of those ("\n\n{..." with the rest still on its
        // way): what is left is a line only once its own newline is in, or when time is up.
        if (context->line_buffer[0] && (timed_out || strchr(context->line_buffer, '\n'))) break;
    }
    char* line = take_line(context);
    if (line && opt.protocol_dump) log_message(LOG_INFO, "< %s", peer_text(line).c_str());
    return line;
}

const char* find_notify_session_id(json_t* result)
{
    json_t* pairs = json_array_get(result, 0);
    if (!json_is_array(pairs)) return nullptr;
    for (size_t i = 0; i < json_array_size(pairs); i++) {
        json_t* pair = json_array_get(pairs, i);
        if (!json_is_array(pair)) return nullptr;
        const char* method = json_string_value(json_array_get(pair, 0));
        if (!method) continue;
        if (strcasecmp(method, "mining.notify") == 0) return json_string_value(json_array_get(pair, 1));
    }
    return nullptr;
}

bool stratum_subscribe(stratum_context* context)
{
    const attempt_result first = subscribe_attempt(context, false);
    if (first == attempt_ok) return true;
    if (first == attempt_failed) return false;
    return subscribe_attempt(context, true) == attempt_ok;
}

bool stratum_log_in(stratum_context* context, const char* user, const char* password)
{
    // Both go in as JSON strings: a quote or backslash in them must reach the pool as part of
    // the value, not change the line.
    char* user_text = json_escape(user);
    char* password_text = json_escape(password);
    char* request = nullptr;
    if (user_text && password_text) {
        const size_t size = strlen(user_text) + strlen(password_text) + 80;
        request = static_cast<char*>(malloc(size));
        if (request)
            snprintf(request, size, "{\"id\": 2, \"method\": \"mining.authorize\", \"params\": [\"%s\", \"%s\"]}", user_text,
                     password_text);
    }
    if (request && opt.protocol_dump) dump_masked_authorize(user_text);
    free(user_text);
    free(password_text);
    if (!request) {
        log_message(LOG_ERR, "stratum_log_in: out of memory");
        return false;
    }
    const bool sent = send_locked(context, request);
    free(request);
    if (!sent) return false;

    char* line;
    for (;;) {
        line = stratum_recv_line(context);
        if (!line) return false;
        if (!stratum_dispatch_call(context, line)) break;
        free(line);
    }
    json_error_t error;
    json_t* reply = json_loads(line, 0, &error);
    free(line);
    if (!reply) {
        log_message(LOG_INFO, "JSON decode failed(%d): %s", error.line, peer_text(error.text).c_str());
        return false;
    }
    json_t* result = json_object_get(reply, "result");
    json_t* fault = json_object_get(reply, "error");
    const bool refused = !result || json_is_false(result) || (fault && !json_is_null(fault));
    json_decref(reply);
    if (refused) {
        log_message(LOG_ERR, "Stratum authentication failed");
        return false;
    }
    return true;
}
