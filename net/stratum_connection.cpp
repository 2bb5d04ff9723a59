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
#include <string>

#include "base/log.h"
#include "base/peer_text.h"
#include "base/state.h"
#include "base/time.h"
#include "net/hex.h"
#include "net/http_client.h"
#include "net/json_text.h"
#include "net/pool_list.h"
#include "net/stratum_line_buffer.h"
#include "net/stratum_url.h"

namespace {

constexpr size_t line_buffer_step = 2048;
constexpr size_t receive_chunk = 2048;
constexpr size_t receive_most = receive_chunk - 4;  // so a chunk is always terminated
constexpr int line_time_limit = 60;                 // seconds for one line
constexpr int subscribe_wait = 30;                  // seconds for the subscribe reply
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

bool set_options(stratum_context* context, CURL* handle, int* opened_socket, bool tls)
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
    set(CURLOPT_CONNECTTIMEOUT, long(context->limits.connect_seconds));
    set(CURLOPT_ERRORBUFFER, context->error_text);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_TCP_NODELAY, 1L);
    // The pool's own route, else the options'.
    const char* proxy = context->route.proxy ? context->route.proxy : opt.proxy;
    if (proxy) {
        set(CURLOPT_PROXY, proxy);
        set(CURLOPT_PROXYTYPE, context->route.proxy ? context->route.proxy_kind : opt.proxy_kind);
    }
    set(CURLOPT_HTTPPROXYTUNNEL, 1L);
    set(CURLOPT_SOCKOPTFUNCTION, keep_alive);
    set(CURLOPT_OPENSOCKETFUNCTION, capture_socket);
    set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(opened_socket));
    set(CURLOPT_CONNECT_ONLY, 1L);
    if (tls) {
        // The pool's certificate is checked, against the system's CA store or the cert option's
        // CA file (how a user trusts a pool's self-signed certificate), and so is the host name:
        // without both, anyone on the path could take the session. Nothing turns this off.
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        const char* cert = context->route.cert ? context->route.cert : opt.cert;
        if (cert) set(CURLOPT_CAINFO, cert);
        // The session carries Stratum lines, not HTTP: offer no application protocol.
        set(CURLOPT_SSL_ENABLE_ALPN, 0L);
    }
    return ok;
}

// "http" (with tls "https") followed by the part of url from "://" on: libcurl then connects
// to the same host and port, and with https makes the TLS handshake before it stops. Null when
// url has no "://" or memory runs out.
char* make_connect_url(const char* url, bool tls)
{
    const char* rest = strstr(url, "://");
    if (!rest) return nullptr;
    const size_t size = strlen(rest) + 6;
    char* text = static_cast<char*>(malloc(size));
    if (text) snprintf(text, size, "%s%s", tls ? "https" : "http", rest);
    return text;
}

// The host of connect_url as libcurl reads it (an IPv6 address in brackets), for messages;
// the whole URL when it cannot be parsed, "the pool" when there is none.
std::string connect_host(const char* connect_url)
{
    if (!connect_url) return "the pool";
    std::string host = connect_url;
    CURLU* parts = curl_url();
    char* text = nullptr;
    if (parts && curl_url_set(parts, CURLUPART_URL, connect_url, 0) == CURLUE_OK &&
        curl_url_get(parts, CURLUPART_HOST, &text, 0) == CURLUE_OK)
        host = text;
    curl_free(text);
    curl_url_cleanup(parts);
    return host;
}

// True when the time ran out in the TLS handshake, after the TCP connection (and a proxy's
// tunnel) stood: most often a plain port, whose server waits for a line and never answers the
// client's hello. libcurl's TLS layers (OpenSSL and GnuTLS alike) say "SSL connection timeout"
// then and only then; a TCP connection or a tunnel that did not come in time reads otherwise.
bool handshake_timed_out(const stratum_context* context, CURLcode result)
{
    static const char text[] = "SSL connection timeout";
    return result == CURLE_OPERATION_TIMEDOUT && strncmp(context->error_text, text, sizeof text - 1) == 0;
}

// Logs why libcurl could not open the connection. A TLS handshake that failed or never ended,
// and above all a certificate that is not trusted, get lines of their own: they are no network
// trouble, and the user has to act (give the pool's CA file with cert, or fix the URL's scheme
// or port).
void log_open_failure(stratum_context* context, CURLcode result, bool tls)
{
    const std::string reason = peer_text(context->error_text);
    if (tls && result == CURLE_PEER_FAILED_VERIFICATION)
        log_message(LOG_ERR, "Stratum TLS: certificate of %s not trusted: %s",
                    peer_text(connect_host(context->connect_url).c_str()).c_str(), reason.c_str());
    else if (tls && (result == CURLE_SSL_CONNECT_ERROR || handshake_timed_out(context, result)))
        log_message(LOG_ERR, "Stratum TLS: handshake with %s failed (is it a TLS port?): %s",
                    peer_text(connect_host(context->connect_url).c_str()).c_str(), reason.c_str());
    else
        log_message(LOG_ERR, "Stratum connection failed: %s", reason.c_str());
}

// Releases the handle after a failed open.
void abandon_handle(stratum_context* context)
{
    std::lock_guard<std::mutex> hold(context->socket_lock);
    if (context->http_handle) curl_easy_cleanup(context->http_handle);
    context->http_handle = nullptr;
    context->socket = -1;
    context->tls = false;
}

// A send begins only when the socket takes bytes at that instant (a share is retried later);
// once bytes of a line are out, or inside TLS handed to libcurl, it must be finished: half a
// line would spoil the next one, and a TLS session that answered CURLE_AGAIN holds part of a
// record that only the same bytes, sent again, complete. So a begun line gets up to
// line_send_limit seconds, and a line that cannot be finished in that time ends the connection
// (shut down, so that the stratum thread's receive fails and it reconnects).
constexpr int line_send_limit = 10;  // seconds

bool socket_writable(int socket, int milliseconds)
{
    pollfd p = {socket, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&p, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    return ready == 1 && (p.revents & POLLOUT);
}

// The wait after a send that took nothing. A TLS session may want to read first (a
// renegotiation) while the socket stays writable: then a short pause, not a spin.
void wait_to_send_again(int socket)
{
    if (socket_writable(socket, 50)) poll(nullptr, 0, 1);
}

// True while a begun line still has time.
bool line_has_time(time_value start)
{
    return elapsed_time(monotonic_clock(), start).seconds < line_send_limit;
}

// A begun line that cannot be finished: the time is up, or a send failed (the caller says so).
bool give_up_line(int socket, bool timed_out)
{
    if (timed_out)
        log_message(LOG_ERR, "Stratum: a line could not be sent in %d seconds, dropping the connection",
                    line_send_limit);
    shutdown(socket, SHUT_RDWR);
    return false;
}

// send_whole_line inside TLS: the bytes go through libcurl, which encrypts them; CURLE_AGAIN is
// the would-block of the plain send.
bool send_whole_line_tls(CURL* handle, int socket, char* text)
{
    const size_t length = strlen(text);
    text[length] = '\n';
    if (!socket_writable(socket, 0)) return false;
    const time_value start = monotonic_clock();
    size_t sent = 0;
    while (sent < length + 1) {
        size_t n = 0;
        const CURLcode result = curl_easy_send(handle, text + sent, length + 1 - sent, &n);
        if (result == CURLE_OK) {
            sent += n;
            continue;
        }
        if (result != CURLE_AGAIN) return give_up_line(socket, false);
        if (!line_has_time(start)) return give_up_line(socket, true);
        wait_to_send_again(socket);
    }
    return true;
}

// Sends under socket_lock without the protocol dump; false when there is no connection.
bool send_locked(stratum_context* context, char* text)
{
    std::lock_guard<std::mutex> hold(context->socket_lock);
    if (context->socket < 0) return false;
    if (context->tls) return send_whole_line_tls(context->http_handle, context->socket, text);
    return send_whole_line(context->socket, text);
}

enum read_result { read_line_end, read_time_out, read_too_long, read_failed };

// Stores received bytes: read_line_end once a newline is in, read_too_long for a line over the
// limit, read_failed when memory runs out; read_time_out stands for "go on".
read_result store_received(stratum_context* context, const char* bytes, size_t count)
{
    switch (line_buffer_append(context, bytes, count)) {
    case line_append::too_long: return read_too_long;
    case line_append::no_memory:
        log_message(LOG_ERR, "stratum_recv_line: out of memory");
        return read_failed;
    case line_append::stored: break;
    }
    return line_buffer_newline(context) != no_newline ? read_line_end : read_time_out;
}

// Receives into the line buffer until it holds a newline or deadline has passed. A pause in
// the middle of a line (a lost segment, a slow link) is waited out for the time left: the
// line's time limit, not a second, as inside TLS.
read_result receive_until_newline(stratum_context* context, time_t deadline)
{
    char chunk[receive_chunk];
    for (;;) {
        const ssize_t n = recv(context->socket, chunk, receive_most, MSG_DONTWAIT);
        if (n == 0) return read_failed;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return read_failed;
            const time_t left = deadline - time(nullptr);
            if (left <= 0 || !wait_readable(context->socket, int(left))) return read_time_out;
            continue;
        }
        const read_result r = store_received(context, chunk, size_t(n));
        if (r != read_time_out) return r;
        if (time(nullptr) >= deadline) return read_time_out;
    }
}

enum tls_read { tls_data, tls_again, tls_closed, tls_failed };

// One receive inside TLS, under socket_lock: a share may be on its way out through the same
// TLS session from the workio thread.
tls_read tls_receive(stratum_context* context, char* chunk, size_t most, size_t* received)
{
    std::lock_guard<std::mutex> hold(context->socket_lock);
    if (!context->http_handle) return tls_failed;
    const CURLcode result = curl_easy_recv(context->http_handle, chunk, most, received);
    if (result == CURLE_AGAIN) return tls_again;
    if (result != CURLE_OK) return tls_failed;
    return *received == 0 ? tls_closed : tls_data;
}

enum fill_result { fill_newline, fill_drained, fill_too_long, fill_failed };

// Takes into the line buffer what the TLS session has at hand, until libcurl has nothing more
// (CURLE_AGAIN), a newline is in, the line is over the limit, or deadline has passed. This
// comes before every wait on the raw socket: libcurl may already have read, and decrypted,
// bytes that no poll of the socket would announce; and a readable socket may bring no data at
// all (a session ticket, half a record).
fill_result fill_from_tls(stratum_context* context, time_t deadline)
{
    char chunk[receive_chunk];
    for (;;) {
        size_t received = 0;
        const tls_read r = tls_receive(context, chunk, receive_most, &received);
        if (r == tls_again) return fill_drained;
        if (r != tls_data) return fill_failed;
        const read_result stored = store_received(context, chunk, received);
        if (stored == read_line_end) return fill_newline;
        if (stored == read_too_long) return fill_too_long;
        if (stored == read_failed) return fill_failed;
        if (time(nullptr) >= deadline) return fill_drained;
    }
}

// receive_until_newline inside TLS. A readable socket is no promise of data here, so each wait
// is for the time left until deadline.
read_result receive_until_newline_tls(stratum_context* context, time_t deadline)
{
    for (;;) {
        const fill_result f = fill_from_tls(context, deadline);
        if (f == fill_failed) return read_failed;
        if (f == fill_too_long) return read_too_long;
        if (f == fill_newline) return read_line_end;
        const time_t left = deadline - time(nullptr);
        if (left <= 0 || !wait_readable(context->socket, int(left))) return read_time_out;
    }
}

// stratum_line_ready inside TLS: true once data is in the line buffer, or when the session
// failed or the line is over the limit (the read that follows says so).
bool tls_line_ready(stratum_context* context, int seconds)
{
    const time_t deadline = time(nullptr) + seconds;
    for (;;) {
        const fill_result f = fill_from_tls(context, deadline);
        if (f == fill_failed || f == fill_too_long) return true;
        if (context->line_buffer_length) return true;
        const time_t left = deadline - time(nullptr);
        if (left <= 0 || !wait_readable(context->socket, int(left))) return false;
    }
}

// A line over the limit ends the connection: no real pool sends one, and keeping it would let
// a pool (or anything on the path) take the memory. The buffer is given back at once.
void refuse_long_line(stratum_context* context)
{
    log_message(LOG_ERR, "Stratum line longer than %zu bytes without a newline: dropping the connection",
                context->limits.line_bytes);
    line_buffer_empty(context);
}

enum class no_line { timed_out, too_long, failed };

// Receives until a newline is in or deadline has passed; *timed_out tells the latter. False
// (with *why) when no line can come: nothing came in time (not logged: the caller says what
// that means), the receive failed, or the line went over the limit.
bool receive_more(stratum_context* context, time_t deadline, bool* timed_out, no_line* why)
{
    const read_result r =
        context->tls ? receive_until_newline_tls(context, deadline) : receive_until_newline(context, deadline);
    *timed_out = r == read_time_out;
    if (r == read_time_out && !context->line_buffer_length) {
        *why = no_line::timed_out;
        return false;
    }
    if (r == read_failed) {
        log_message(LOG_ERR, "stratum_recv_line failed");
        *why = no_line::failed;
        return false;
    }
    if (r == read_too_long) {
        refuse_long_line(context);
        *why = no_line::too_long;
        return false;
    }
    return true;
}

// The next line from the connection, waiting until deadline at most; see stratum_recv_line.
// Without a line, *why tells the reason; everything but a time-out with nothing received is
// logged here, and the caller says what the time-out means.
char* receive_line(stratum_context* context, time_t deadline, no_line* why)
{
    *why = no_line::failed;
    if (!context->line_buffer) return nullptr;
    for (;;) {
        bool timed_out = false;
        if (line_buffer_newline(context) == no_newline && !line_buffer_over_limit(context)) {
            if (!receive_more(context, deadline, &timed_out, why)) return nullptr;
            line_buffer_skip_empty_lines(context);
            if (!context->line_buffer_length && timed_out) {
                log_message(LOG_ERR, "stratum_recv_line failed to parse a newline-terminated string");
                return nullptr;
            }
        } else {
            line_buffer_skip_empty_lines(context);
        }
        if (line_buffer_over_limit(context)) {
            refuse_long_line(context);
            *why = no_line::too_long;
            return nullptr;
        }
        // Nothing but empty lines came: they are no line, so the wait goes on. The newline that
        // ended the receiving may have been one of those ("\n\n{..." with the rest still on its
        // way): what is left is a line only once its own newline is in, or when time is up.
        if (!context->line_buffer_length || (!timed_out && line_buffer_newline(context) == no_newline)) continue;
        size_t length = 0;
        char* line = line_buffer_take(context, &length);
        if (!line) {
            log_message(LOG_ERR, "stratum_recv_line: out of memory");
            return nullptr;
        }
        // No JSON text holds a zero byte: the line is malformed, and the lines around it stand.
        if (memchr(line, '\0', length)) {
            log_message(LOG_ERR, "Stratum line with a zero byte skipped: %s", peer_text(line, length).c_str());
            free(line);
            continue;
        }
        if (opt.protocol_dump) log_message(LOG_INFO, "< %s", peer_text(line).c_str());
        return line;
    }
}

// The dump of an authorize line, the password shown as asterisks.
void dump_masked_authorize(const char* user)
{
    log_message(LOG_INFO, "> {\"id\": 2, \"method\": \"mining.authorize\", \"params\": [\"%s\", \"********\"]}",
                peer_text(user).c_str());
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
    if (opt.protocol_dump) log_message(LOG_INFO, "> %s", peer_text(request).c_str());
    const bool sent = send_locked(context, request);
    free(request);
    if (!sent) {
        log_message(LOG_ERR, "stratum_subscribe send failed");
        return attempt_failed;
    }
    // Plain TCP waits on the socket itself; inside TLS the bytes libcurl holds count too.
    const bool answered =
        context->tls ? stratum_line_ready(context, subscribe_wait) : wait_readable(context->socket, subscribe_wait);
    if (!answered) {
        log_message(LOG_ERR, "stratum_subscribe timed out");
        return attempt_failed;
    }
    no_line why;
    char* line = receive_line(context, time(nullptr) + line_time_limit, &why);
    if (!line) {
        if (why == no_line::timed_out) log_message(LOG_ERR, "stratum_recv_line timed out");
        // A TLS port drops a plain client at its first line, or answers it with a TLS alert and
        // goes: the likeliest reason a pool ends the connection without a word.
        if (!context->tls && why == no_line::failed)
            log_message(LOG_ERR, "Stratum: the connection to %s ended before any answer to mining.subscribe "
                        "(is it a TLS port? then use stratum+ssl://)",
                        peer_text(connect_host(context->connect_url).c_str()).c_str());
        return attempt_failed;
    }
    const attempt_result outcome = judge_subscribe_reply(context, line, retry);
    free(line);
    return outcome;
}

// The pool behind a new connection never issued the last one's jobs: a share of them sent on
// it would be lost, and its answer, coming before the subscribe's, would be read as that. Voided
// under pool_switch_lock, which the workio thread holds from a share's live check to the end of
// its send, so that no share checked live before goes out on the new socket.
void void_last_connections_jobs(stratum_context* context)
{
    std::lock_guard<std::mutex> session(pool_switch_lock);
    std::lock_guard<std::mutex> hold(context->work_lock);
    live_jobs_clear(&context->live_jobs);
}

}  // namespace

bool stratum_open_connection(stratum_context* context, const char* url)
{
    void_last_connections_jobs(context);
    {
        std::lock_guard<std::mutex> hold(context->socket_lock);
        if (context->http_handle) curl_easy_cleanup(context->http_handle);
        context->socket = -1;
        context->tls = false;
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
        line_buffer_empty(context);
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
    const bool tls = stratum_url_transport(context->url) == stratum_transport::tls;
    free(context->connect_url);
    context->connect_url = make_connect_url(context->url, tls);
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
    const CURLcode result = set_options(context, handle, &opened_socket, tls) ? curl_easy_perform(handle)
                                                                              : CURLE_FAILED_INIT;
    if (result != CURLE_OK) {
        log_open_failure(context, result, tls);
        abandon_handle(context);
        return false;
    }
    curl_socket_t active = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &active) == CURLE_OK && active != CURL_SOCKET_BAD)
        opened_socket = int(active);
    std::lock_guard<std::mutex> hold(context->socket_lock);
    context->socket = opened_socket;
    context->tls = tls;
    return true;
}

void stratum_drop_connection(stratum_context* context)
{
    std::lock_guard<std::mutex> hold(context->socket_lock);
    if (!context->http_handle) return;
    curl_easy_cleanup(context->http_handle);
    context->http_handle = nullptr;
    context->socket = -1;
    context->tls = false;
    line_buffer_empty(context);
}

bool stratum_send_line(stratum_context* context, char* text)
{
    // Our lines carry the pool's text too (a reply echoes its request's id), and the JSON writer
    // leaves DEL and C1 controls as they came: the dump shows them made visible.
    if (opt.protocol_dump) log_message(LOG_INFO, "> %s", peer_text(text).c_str());
    return send_locked(context, text);
}

bool send_whole_line(int socket, char* text)
{
    const size_t length = strlen(text);
    text[length] = '\n';
    if (socket < 0 || !socket_writable(socket, 0)) return false;
    const time_value start = monotonic_clock();
    size_t sent = 0;
    while (sent < length + 1) {
        // MSG_NOSIGNAL: a pool that has gone away must cost a failed send, not the process.
        const ssize_t n = send(socket, text + sent, length + 1 - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            sent += size_t(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return sent ? give_up_line(socket, false) : false;
        if (!line_has_time(start)) return give_up_line(socket, true);
        socket_writable(socket, 50);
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
    if (context->line_buffer && context->line_buffer_length) return true;
    if (context->tls && context->line_buffer && context->socket >= 0) return tls_line_ready(context, seconds);
    return wait_readable(context->socket, seconds);
}

char* stratum_recv_line(stratum_context* context)
{
    no_line why;
    char* line = receive_line(context, time(nullptr) + line_time_limit, &why);
    if (!line && why == no_line::timed_out) log_message(LOG_ERR, "stratum_recv_line timed out");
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

bool stratum_log_in(stratum_context* context, const char* user, const char* password,
                    stratum_call_handler handle_call)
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

    // The answer must come in bounded time, as the subscribe's does: a pool that keeps sending
    // jobs but never answers would otherwise hold the session for ever, with no work.
    const time_t deadline = time(nullptr) + context->limits.log_in_seconds;
    char* line;
    for (;;) {
        no_line why = no_line::timed_out;
        line = time(nullptr) < deadline ? receive_line(context, deadline, &why) : nullptr;
        if (!line) {
            if (why == no_line::timed_out)
                log_message(LOG_ERR, "Stratum authentication timed out: no answer to mining.authorize in %d seconds",
                            context->limits.log_in_seconds);
            return false;
        }
        if (!handle_call(context, line)) break;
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
