#include "work/submit.h"

#include <jansson.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/snapshot.h"
#include "base/state.h"
#include "gpu/m7_header.h"
#include "gpu/m7_reference.h"
#include "net/hex.h"
#include "net/http_client.h"
#include "net/json_text.h"
#include "net/pool_list.h"
#include "net/rpc_error.h"
#include "net/share_result.h"
#include "net/stratum_connection.h"
#include "net/stratum_context.h"
#include "work/miner.h"

namespace {

// The little-endian field of width bytes at data, as hex digits most significant byte first.
void big_endian_hex(char* out, const uint8_t* data, size_t width)
{
    uint8_t reversed[8];
    for (size_t i = 0; i < width; i++) reversed[i] = data[width - 1 - i];
    bytes_to_hex(out, reversed, width);
}

// Work built from a Stratum job carries its job id; getwork work has none. The share goes back
// the way its work came, whatever the miner uses now.
bool is_stratum_share(const work* w)
{
    return w->job_id != nullptr;
}

// A share found on work the upstream has since replaced is worth nothing to it. Over getwork
// that is work whose bytes 0..95 are no longer the current work's (unless the last long poll
// allowed old work); the head is read from its own copy, because a miner may hold
// current_work_lock while it waits for this thread. Over Stratum the pool says itself which
// shares it still takes: those of the jobs it has not voided (by a clean job or a new
// connection), whatever newer jobs it has sent meanwhile; *difficulty is then the one the pool
// last attached to the job. Without Stratum no pool takes a Stratum share.
bool is_stale(const work* w, double* difficulty)
{
    if (is_stratum_share(w)) return !stratum_active || !stratum_share_is_live(&stratum, w, difficulty);
    if (old_work_accepted) return false;
    uint8_t head[current_work_head_bytes];
    current_work_head(head);
    return std::memcmp(w->data, head, current_work_head_bytes) != 0;
}

// Whether the header still meets the job's difficulty: the pool may have raised it since the
// miner took its target, and a share below it would only be rejected.
bool meets_difficulty(const work* w, double difficulty)
{
    uint8_t target[32];
    target_from_difficulty(target, difficulty / 65536);
    return m7_header_meets_target(w->data, target);
}

char* formatted(const char* format, const char* a, const char* b, const char* c, const char* d, const char* e)
{
    const int size = std::snprintf(nullptr, 0, format, a, b, c, d, e);
    if (size < 0) return nullptr;
    char* text = static_cast<char*>(std::malloc(size_t(size) + 1));
    if (text) std::snprintf(text, size_t(size) + 1, format, a, b, c, d, e);
    return text;
}

// The device that found the share, for the monitoring snapshot.
int share_device(const work* w)
{
    return nonce_owner(work_nonce_hi(w), opt.threads);
}

bool submit_over_stratum(const work* w, const pool_upstream& pool)
{
    char* line = stratum_submit_line(pool.user, w);
    if (!line) return false;
    // Noted before the line goes: the pool's answer may come before the send returns.
    snapshot_share_sent(share_device(w), snapshot_clock());
    const bool sent = stratum_send_line(&stratum, line);
    std::free(line);
    if (!sent) {
        snapshot_share_unsent();
        log_message(LOG_ERR, "submit_upstream_work stratum_send_line failed");
    }
    if (sent) pool_count_sent(w->pool);
    return sent;
}

// The verdict of a node's answer to a share: accepted only by a "result" of true with no error
// and no error status. The reason is the error's message, else the X-Reject-Reason header's,
// else the refusing HTTP status. Malloc'ed or null.
char* getwork_reject_reason(const json_t* reply, long http_status, bool* accepted)
{
    const json_t* error = json_object_get(reply, "error");
    const bool refused = (error && !json_is_null(error)) || http_status >= 400;
    *accepted = !refused && json_is_true(json_object_get(reply, "result"));
    char* reason = rpc_error_message(error);
    if (reason) return reason;
    const char* header_reason = json_string_value(json_object_get(reply, "reject-reason"));
    if (header_reason) return strdup(header_reason);
    if (http_status < 400) return nullptr;
    char status_text[32];
    std::snprintf(status_text, sizeof status_text, "HTTP status %ld", http_status);
    return strdup(status_text);
}

// Every answer of the node is the share's verdict, reported once; only a share that got no
// answer is sent again (the workio thread's retries). A node that refuses a share with an error
// would otherwise get it again and again while no new work is fetched.
bool submit_over_getwork(CURL* handle, const work* w, const pool_upstream& pool)
{
    char* request = getwork_submit_request(w);
    if (!request) return false;
    long http_status = 0;
    const double sent_at = snapshot_clock();
    json_t* reply = pool_rpc_submit(handle, pool, request, &http_status);
    std::free(request);
    if (!reply) {
        log_message(LOG_ERR, "submit_upstream_work json_rpc_call failed");
        return false;
    }
    snapshot_share_sent(share_device(w), sent_at);
    bool accepted;
    char* reason = getwork_reject_reason(reply, http_status, &accepted);
    report_share_result(accepted, reason);
    pool_count_verdict(w->pool, accepted);
    std::free(reason);
    json_decref(reply);
    return true;
}

}  // namespace

char* stratum_submit_line(const char* user, const work* w)
{
    char time_text[17], nonce_text[9];
    big_endian_hex(time_text, w->data + m7_hdr_d_offset, 8);
    big_endian_hex(nonce_text, w->data + m7_nonce_hi_offset, 4);
    // Both come from outside (the command line, the pool): escaped, a quote in either cannot
    // end its string early and add members to the line.
    char* user_text = json_escape(user ? user : "");
    char* job_text = json_escape(w->job_id ? w->job_id : "");
    char* extranonce2_text = bytes_to_hex_alloc(w->extranonce2, w->extranonce2 ? w->extranonce2_size : 0);
    char* line = nullptr;
    if (user_text && job_text && extranonce2_text)
        line = formatted("{\"method\": \"mining.submit\", \"params\": [\"%s\", \"%s\", \"%s\", \"%s\", \"%s\"], "
                         "\"id\":4}",
                         user_text, job_text, extranonce2_text, time_text, nonce_text);
    std::free(user_text);
    std::free(job_text);
    std::free(extranonce2_text);
    return line;
}

char* getwork_submit_request(const work* w)
{
    char header_text[2 * m7_header_size + 1];
    bytes_to_hex(header_text, w->data, m7_header_size);
    const char format[] = "{\"method\": \"getwork\", \"params\": [ \"%s\" ], \"id\":1}\r\n";
    const size_t size = sizeof format + sizeof header_text;
    char* request = static_cast<char*>(std::malloc(size));
    if (request) std::snprintf(request, size, format, header_text);
    return request;
}

bool submit_upstream_work(CURL* handle, const work* w)
{
    // Held from the checks to the end of a Stratum send: a pool switch between them would put
    // the share on the next pool's connection.
    std::unique_lock<std::mutex> session(pool_switch_lock);
    double difficulty = 0;
    if (w->pool_serial != pool_serial() || is_stale(w, &difficulty)) {
        pool_count_stale(w->pool);
        snapshot_share_stale();
        if (opt.debug) log_message(LOG_DEBUG, "DEBUG: stale work detected, discarding");
        return true;
    }
    // The pool that issued the work, and no other, gets its share.
    const pool_upstream pool = pool_upstream_of(w->pool);
    if (is_stratum_share(w)) {
        if (!meets_difficulty(w, difficulty)) {
            snapshot_share_stale();
            if (opt.debug) log_message(LOG_DEBUG, "DEBUG: share below the job's difficulty %g, discarding", difficulty);
            return true;
        }
        return submit_over_stratum(w, pool);
    }
    // A getwork share goes to the node that issued its work, also when that node has just sent
    // the miner to Stratum (X-Stratum): the pool there never issued it. A getwork exchange may
    // take long; it goes to the work's own pool whatever comes meanwhile.
    const bool moved_to_stratum = stratum_active;
    session.unlock();
    if (submit_over_getwork(handle, w, pool)) return true;
    if (!moved_to_stratum) return false;
    // No retries: they would hold the Stratum shares behind this one, and used up they would
    // end the program, which mines on over Stratum.
    pool_count_stale(w->pool);
    log_message(LOG_ERR, "the getwork node that issued the share has not answered since the switch to Stratum: "
                         "share dropped as stale");
    return true;
}
