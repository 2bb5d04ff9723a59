#include "net/stratum_work.h"

#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/state.h"
#include "gpu/m7_header.h"
#include "net/hex.h"

namespace {

constexpr size_t header_size = m7_header_size;
constexpr size_t nonce_offset = m7_nonce_offset;
constexpr size_t nonce_size = m7_hdr_f_offset - m7_nonce_offset;  // the 8-byte nonce field
constexpr size_t hdr_f_offset = m7_hdr_f_offset;

// What one call allocates, all before anything changes, so that a failure leaves the work and
// the job as they were.
struct fresh_parts {
    char* job_id = nullptr;
    uint8_t* extranonce2 = nullptr;  // the work's copy; null for a size of 0
    uint8_t* counter = nullptr;      // a restarted job counter; null when the job's is kept
};

// A malloc of size bytes, or null for size 0; *failed is set when a non-empty one fails.
uint8_t* allocate_bytes(size_t size, bool* failed)
{
    if (size == 0) return nullptr;
    uint8_t* p = static_cast<uint8_t*>(malloc(size));
    if (!p) *failed = true;
    return p;
}

bool allocate_parts(const stratum_context* context, fresh_parts* parts)
{
    bool failed = false;
    parts->job_id = strdup(context->job.job_id);
    if (!parts->job_id) failed = true;
    parts->extranonce2 = allocate_bytes(context->extranonce2_size, &failed);
    if (context->job.extranonce2_size != context->extranonce2_size) {
        parts->counter = allocate_bytes(context->extranonce2_size, &failed);
        if (parts->counter) memset(parts->counter, 0, context->extranonce2_size);
    }
    if (!failed) return true;
    free(parts->job_id);
    free(parts->extranonce2);
    free(parts->counter);
    return false;
}

// A subscription changed the size since the job arrived: the counter starts again in the new
// size, as a notify would start it.
void install_counter(stratum_context* context, uint8_t* counter)
{
    if (context->job.extranonce2_size == context->extranonce2_size) return;
    free(context->job.extranonce2);
    context->job.extranonce2 = counter;
    context->job.extranonce2_size = context->extranonce2_size;
}

void advance_counter(uint8_t* counter, size_t size)
{
    for (size_t i = 0; i < size; i++)
        if (++counter[i] != 0) return;
}

void store_reversed(uint8_t* out, const uint8_t* in, size_t size)
{
    for (size_t i = 0; i < size; i++) out[i] = in[size - 1 - i];
}

// True when the extranonces fit the 8-byte nonce field. The pool picks both sizes, and hdr_f
// and the end of the header lie right behind the field.
bool extranonces_fit(const stratum_context* context)
{
    return context->extranonce1_size <= nonce_size && context->extranonce2_size <= nonce_size - context->extranonce1_size;
}

// Fills header bytes 0-121; the extranonces must fit the nonce field.
void place_header(uint8_t* data, const stratum_context* context, const work* w)
{
    stratum_job_layout(&context->job, data);
    if (context->extranonce1_size) memcpy(data + nonce_offset, context->extranonce1, context->extranonce1_size);
    if (w->extranonce2_size) memcpy(data + nonce_offset + context->extranonce1_size, w->extranonce2, w->extranonce2_size);
}

void replace_owned_parts(work* w, const fresh_parts& parts, size_t extranonce2_size)
{
    free(w->job_id);
    free(w->extranonce2);
    w->job_id = parts.job_id;
    w->extranonce2 = parts.extranonce2;
    w->extranonce2_size = extranonce2_size;
}

void log_work(const work* w)
{
    char data[2 * header_size + 1];
    char target[2 * sizeof w->target + 1];
    bytes_to_hex(data, w->data, header_size);
    bytes_to_hex(target, w->target, sizeof w->target);
    log_message(LOG_DEBUG, "DEBUG: stratum_gen_work data %s", data);
    log_message(LOG_DEBUG, "DEBUG: stratum_gen_work target %s", target);
}

}  // namespace

void stratum_job_layout(const stratum_job* job, uint8_t layout[m7_header_size])
{
    memset(layout, 0, header_size);
    memcpy(layout + m7_hdr_a_offset, job->hdr_a, m7_hdr_abc_size);
    memcpy(layout + m7_hdr_b_offset, job->hdr_b, m7_hdr_abc_size);
    memcpy(layout + m7_hdr_c_offset, job->hdr_c, m7_hdr_abc_size);
    store_reversed(layout + m7_hdr_d_offset, job->hdr_d, 8);
    store_reversed(layout + m7_hdr_e_offset, job->hdr_e, 8);
    store_reversed(layout + hdr_f_offset, job->hdr_f, 2);
}

bool stratum_gen_work(stratum_context* context, work* w)
{
    double difficulty;
    {
        std::lock_guard<std::mutex> hold(context->work_lock);
        if (!context->job.job_id) return false;
        if (!extranonces_fit(context)) {
            // Such a header cannot carry what the pool will hash: every share would be
            // invalid, and with an extranonce1 of 8 bytes every call would give the same header.
            log_message(LOG_ERR, "Stratum extranonces of %zu + %zu bytes do not fit the 8-byte nonce; no work built",
                        context->extranonce1_size, context->extranonce2_size);
            return false;
        }
        fresh_parts parts;
        if (!allocate_parts(context, &parts)) {
            log_message(LOG_ERR, "stratum_gen_work: out of memory");
            return false;
        }
        install_counter(context, parts.counter);
        replace_owned_parts(w, parts, context->extranonce2_size);
        if (w->extranonce2_size) memcpy(w->extranonce2, context->job.extranonce2, w->extranonce2_size);
        advance_counter(context->job.extranonce2, context->job.extranonce2_size);
        place_header(w->data, context, w);
        difficulty = context->job.difficulty;
        w->pool = context->pool;
        w->pool_serial = context->pool_serial;
    }
    target_from_difficulty(w->target, difficulty / 65536);
    if (opt.debug) log_work(w);
    return true;
}

bool target_is_harder(const uint8_t a[32], const uint8_t b[32])
{
    for (int i = 31; i >= 0; i--)
        if (a[i] != b[i]) return a[i] < b[i];
    return false;
}
