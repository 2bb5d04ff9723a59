#include "net/stratum_methods.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <string>

#include "base/log.h"
#include "base/peer_text.h"
#include "base/state.h"
#include "base/time.h"
#include "net/hex.h"
#include "net/stratum_connection.h"
#include "net/stratum_url.h"
#include "net/stratum_work.h"

namespace {

constexpr const char* client_version = "veltrum/2.4-vdl";

// Below this Stratum difficulty one hash in 16 or more is a share (at 2^-16 every hash is).
constexpr double implausible_difficulty = 0x1p-12;

// The text of a notify element when it is a string of exactly length characters, else null.
const char* hex_field(json_t* params, size_t index, size_t length)
{
    json_t* value = json_array_get(params, index);
    if (!json_is_string(value) || json_string_length(value) != length) return nullptr;
    return json_string_value(value);
}

// Everything a notify carries, checked before the job changes.
struct notify_fields {
    const char* job_id;
    const char* hdr_a;
    const char* hdr_b;
    const char* hdr_c;
    json_int_t hdr_e;
    const char* hdr_f;
    const char* hdr_d;
    bool clean;
};

bool read_notify(json_t* params, notify_fields* f)
{
    f->job_id = json_string_value(json_array_get(params, 0));
    f->hdr_a = hex_field(params, 1, 64);
    f->hdr_b = hex_field(params, 2, 64);
    f->hdr_c = hex_field(params, 3, 64);
    json_t* e = json_array_get(params, 4);
    f->hdr_e = json_is_integer(e) ? json_integer_value(e) : 0;
    f->hdr_f = hex_field(params, 5, 4);
    f->hdr_d = hex_field(params, 6, 16);
    f->clean = json_is_true(json_array_get(params, 7));
    return f->job_id && f->hdr_a && f->hdr_b && f->hdr_c && f->hdr_e != 0 && f->hdr_f && f->hdr_d;
}

// hdr_e holds the pool's integer as a signed 64-bit number, most significant byte first; an
// integer of the 32-bit range is thereby sign-extended.
void store_big_endian(uint8_t out[8], json_int_t value)
{
    const uint64_t v = uint64_t(value);
    for (int i = 0; i < 8; i++) out[i] = uint8_t(v >> (8 * (7 - i)));
}

// The header fields of a notify, decoded before the job changes.
struct job_content {
    uint8_t hdr_a[32], hdr_b[32], hdr_c[32], hdr_e[8], hdr_d[8], hdr_f[2];
};

bool same_job_content(const stratum_job& job, const job_content& c)
{
    return memcmp(job.hdr_a, c.hdr_a, 32) == 0 && memcmp(job.hdr_b, c.hdr_b, 32) == 0 &&
           memcmp(job.hdr_c, c.hdr_c, 32) == 0 && memcmp(job.hdr_e, c.hdr_e, 8) == 0 &&
           memcmp(job.hdr_d, c.hdr_d, 8) == 0 && memcmp(job.hdr_f, c.hdr_f, 2) == 0;
}

void store_job_content(stratum_job* job, const job_content& c)
{
    memcpy(job->hdr_a, c.hdr_a, 32);
    memcpy(job->hdr_b, c.hdr_b, 32);
    memcpy(job->hdr_c, c.hdr_c, 32);
    memcpy(job->hdr_e, c.hdr_e, 8);
    memcpy(job->hdr_d, c.hdr_d, 8);
    memcpy(job->hdr_f, c.hdr_f, 2);
}

// The host of a reconnection request as it goes into a URL: a host name or IPv4 address as it
// is, an IPv6 address in brackets. Null for anything else: the pool names a place to connect to,
// not a URL, so a text that would add a path, user or port of its own is refused.
char* url_host(const char* host)
{
    const size_t length = strlen(host);
    if (length == 0 || length > 255) return nullptr;
    if (strspn(host, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") == length) return strdup(host);
    const char* address = host;
    size_t address_length = length;
    if (host[0] == '[' && host[length - 1] == ']') {
        address++;
        address_length -= 2;
    }
    if (address_length == 0 || strspn(address, "0123456789abcdefABCDEF:.") < address_length ||
        !memchr(address, ':', address_length))
        return nullptr;
    const size_t size = address_length + 3;
    char* text = static_cast<char*>(malloc(size));
    if (text) snprintf(text, size, "[%.*s]", int(address_length), address);
    return text;
}

// The port: an integer, or a string read for its leading decimal digits; 0 when neither.
long reconnect_port(json_t* value)
{
    if (json_is_integer(value)) {
        const json_int_t port = json_integer_value(value);
        return port < 0 || port > 65535 ? -1 : long(port);
    }
    const char* text = json_string_value(value);
    if (!text) return 0;
    const long port = strtol(text, nullptr, 10);
    return port < 0 || port > 65535 ? -1 : port;
}

// Sends {"id": id, "error": null, "result": result} as one line; takes result.
bool send_reply(stratum_context* context, json_t* id, json_t* result)
{
    json_t* reply = json_object();
    bool sent = false;
    if (reply && json_object_set(reply, "id", id) == 0 && json_object_set_new(reply, "error", json_null()) == 0 &&
        json_object_set_new(reply, "result", result) == 0) {
        char* text = json_dumps(reply, 0);
        if (text) sent = stratum_send_line(context, text);
        free(text);
    } else {
        json_decref(result);
    }
    json_decref(reply);
    return sent;
}

// A server's message as it goes into the log (peer_text: it cannot forge log lines or drive
// the terminal); a message that is not a string is shown as JSON.
std::string printable_message(json_t* value)
{
    if (json_is_string(value)) return peer_text(json_string_value(value), json_string_length(value));
    char* text = json_dumps(value, JSON_ENCODE_ANY);
    std::string safe = peer_text(text);
    free(text);
    return safe;
}

}  // namespace

bool on_notify(stratum_context* context, json_t* params)
{
    notify_fields f;
    if (!read_notify(params, &f)) {
        log_message(LOG_ERR, "Stratum (M7) notify: invalid parameters");
        return false;
    }
    // A malformed pair is logged by hex2bin; the notify still counts.
    job_content content;
    hex2bin(content.hdr_a, f.hdr_a, sizeof content.hdr_a);
    hex2bin(content.hdr_b, f.hdr_b, sizeof content.hdr_b);
    hex2bin(content.hdr_c, f.hdr_c, sizeof content.hdr_c);
    hex2bin(content.hdr_f, f.hdr_f, sizeof content.hdr_f);
    hex2bin(content.hdr_d, f.hdr_d, sizeof content.hdr_d);
    store_big_endian(content.hdr_e, f.hdr_e);
    char* job_id = strdup(f.job_id);
    char* live_id = strdup(f.job_id);  // the job table's own copy
    const int64_t now = monotonic_clock().seconds;
    if (!job_id || !live_id) {
        free(job_id);
        free(live_id);
        log_message(LOG_ERR, "Stratum (M7) notify: out of memory");
        return false;
    }
    std::lock_guard<std::mutex> hold(context->work_lock);
    stratum_job& job = context->job;
    const bool same_id = job.job_id && strcmp(job.job_id, f.job_id) == 0;
    const bool same_size = job.extranonce2_size == context->extranonce2_size;
    // One counter serves every job of the pool session: pools send jobs again (job 7, then 8,
    // then 7 with the same content), and a counter started again for a job id would hand out
    // headers already scanned, whose shares the pool refuses as duplicates. It starts again
    // only when a new subscription changed its size: work built from the job must never read
    // past the counter.
    if (!same_size) {
        const size_t size = context->extranonce2_size;
        uint8_t* counter = static_cast<uint8_t*>(calloc(size ? size : 1, 1));
        if (!counter) {
            free(job_id);
            free(live_id);
            log_message(LOG_ERR, "Stratum (M7) notify: out of memory");
            return false;
        }
        free(job.extranonce2);
        job.extranonce2 = counter;
        job.extranonce2_size = size;
    }
    // A pool that restarts, or counts its job ids in few digits, sends an id again with new
    // content: that is a new job, whose old content the pool no longer takes.
    const bool same_content = same_id && same_job_content(job, content);
    const bool same_difficulty = same_id && job.difficulty == context->pending_difficulty;
    free(job.job_id);
    job.job_id = job_id;
    store_job_content(&job, content);
    job.difficulty = context->pending_difficulty;
    job.clean = f.clean;
    // Shares of this job go out from now on, judged at this difficulty and against this
    // content; a clean job voids every other one.
    uint8_t layout[m7_header_size];
    stratum_job_layout(&job, layout);
    const live_jobs_change change = live_jobs_note(&context->live_jobs, live_id, job.difficulty, job.clean, layout, now);
    if (!same_content || !same_difficulty || !same_size) job.rebuild = true;
    if (job.clean) job.restart |= restart_clean;
    if (same_id && !same_content) job.restart |= restart_content;
    if (same_content && !same_difficulty) job.restart |= restart_target;
    if (change.evicted) job.restart |= restart_evicted;
    return true;
}

bool on_set_difficulty(stratum_context* context, json_t* params)
{
    // Zero, a negative difficulty or one that is no number would give a target that takes
    // nearly every hash, and the pool would be flooded with invalid shares.
    json_t* value = json_array_get(params, 0);
    const double difficulty = json_number_value(value);
    if (!(difficulty > 0)) {
        if (opt.debug)
            log_message(LOG_DEBUG, "DEBUG: Stratum difficulty %s ignored: not a number above zero",
                        value ? printable_message(value).c_str() : "(none)");
        return false;
    }
    // Taken all the same (every share of it is valid for the pool), but no pool means it: at
    // such a difficulty a share is found every few hashes, far more than any pool takes.
    if (difficulty < implausible_difficulty)
        log_message(LOG_WARNING,
                    "Stratum difficulty %g is implausibly low: nearly every hash is a share (a fault at the pool?)",
                    difficulty);
    {
        std::lock_guard<std::mutex> hold(context->work_lock);
        context->pending_difficulty = difficulty;
    }
    if (opt.debug) log_message(LOG_DEBUG, "Stratum difficulty set to %g", difficulty);
    return true;
}

bool on_reconnect(stratum_context* context, json_t* params)
{
    const char* host = json_string_value(json_array_get(params, 0));
    const long port = reconnect_port(json_array_get(params, 1));
    if (!host || port == 0) return false;
    char* host_text = url_host(host);
    if (!host_text || port < 0) {
        free(host_text);
        log_message(LOG_ERR, "Stratum reconnect request refused: not a host and port");
        return false;
    }
    // A connection inside TLS stays inside TLS: the pool may name another host, never a plain
    // connection (whoever can inject the call could otherwise read and re-route the session).
    // The TLS scheme is kept as the user wrote it.
    const bool tls = stratum_url_transport(context->url) == stratum_transport::tls;
    const int scheme_length = tls ? int(stratum_scheme_length(context->url)) : 14;
    const char* scheme = tls ? context->url : "stratum+tcp://";
    const size_t size = strlen(host_text) + size_t(scheme_length) + 32;
    char* url = static_cast<char*>(malloc(size));
    if (url) snprintf(url, size, "%.*s%s:%d", scheme_length, scheme, host_text, int(port));
    free(host_text);
    if (!url) return false;
    if (!redirect_allowed) {
        log_message(LOG_INFO, "Ignoring request to reconnect to %s", url);
        free(url);
        return true;
    }
    log_message(LOG_INFO, "Server requested reconnection to %s", url);
    free(context->url);
    context->url = url;
    stratum_drop_connection(context);
    return true;
}

bool on_get_version(stratum_context* context, json_t* id)
{
    if (!id || json_is_null(id)) return false;
    return send_reply(context, id, json_string(client_version));
}

bool on_show_message(stratum_context* context, json_t* id, json_t* params)
{
    json_t* message = json_array_get(params, 0);
    if (message) {
        log_message(LOG_INFO, "MESSAGE FROM SERVER: %s", printable_message(message).c_str());
    }
    if (!id || json_is_null(id)) return true;
    return send_reply(context, id, json_true());
}

bool stratum_dispatch_call(stratum_context* context, const char* line)
{
    json_error_t error;
    json_t* call = json_loads(line, 0, &error);
    if (!call) {
        log_message(LOG_INFO, "JSON decode failed(%d): %s", error.line, peer_text(error.text).c_str());
        return false;
    }
    const char* method = json_string_value(json_object_get(call, "method"));
    json_t* id = json_object_get(call, "id");
    json_t* params = json_object_get(call, "params");
    bool handled = false;
    if (!method)
        handled = false;
    else if (strcasecmp(method, "mining.notify") == 0)
        handled = on_notify(context, params);
    else if (strcasecmp(method, "mining.set_difficulty") == 0)
        handled = on_set_difficulty(context, params);
    else if (strcasecmp(method, "client.reconnect") == 0)
        handled = on_reconnect(context, params);
    else if (strcasecmp(method, "client.get_version") == 0)
        handled = on_get_version(context, id);
    else if (strcasecmp(method, "client.show_message") == 0)
        handled = on_show_message(context, id, params);
    json_decref(call);
    return handled;
}
