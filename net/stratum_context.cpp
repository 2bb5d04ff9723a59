#include "net/stratum_context.h"

#include <cstdlib>
#include <cstring>

#include "gpu/m7_header.h"

// constinit: the record and its locks are ready before any other static initialiser could
// reach them.
constinit stratum_context stratum;

namespace {

stratum_live_job* entry(stratum_job_table* table, size_t index)
{
    return &table->entries[(table->first + index) % stratum_live_job_limit];
}

// Removes entry index, keeping the others in the order of their notifies.
void remove_entry(stratum_job_table* table, size_t index)
{
    stratum_live_job* gone = entry(table, index);
    table->id_bytes -= strlen(gone->job_id);
    free(gone->job_id);
    if (index == 0) {
        *gone = stratum_live_job{};
        table->first = (table->first + 1) % stratum_live_job_limit;
    } else {
        for (size_t i = index + 1; i < table->count; i++) *entry(table, i - 1) = *entry(table, i);
        *entry(table, table->count - 1) = stratum_live_job{};
    }
    table->count--;
}

// Forgets the jobs that newer ones replaced stratum_live_job_keep seconds ago or more: entry 0
// was replaced when entry 1 was notified.
void forget_old_jobs(stratum_job_table* table, int64_t now)
{
    while (table->count > 1 && now - entry(table, 1)->notified >= stratum_live_job_keep) remove_entry(table, 0);
}

// Pushes out the oldest jobs until a new one of id_length bytes fits the bounds; true when a
// job went that was replaced too recently for every miner to have left it.
bool make_room(stratum_job_table* table, size_t id_length, int64_t now)
{
    bool evicted = false;
    while (table->count > 0 &&
           (table->count == stratum_live_job_limit || table->id_bytes + id_length > stratum_live_job_id_bytes)) {
        const int64_t replaced = table->count > 1 ? entry(table, 1)->notified : now;
        if (now - replaced < stratum_live_job_keep) evicted = true;
        remove_entry(table, 0);
    }
    return evicted;
}

}  // namespace

void live_jobs_clear(stratum_job_table* table)
{
    while (table->count > 0) remove_entry(table, 0);
    table->first = 0;
    table->id_bytes = 0;
}

const stratum_live_job* live_jobs_at(const stratum_job_table* table, size_t index)
{
    return &table->entries[(table->first + index) % stratum_live_job_limit];
}

const stratum_live_job* live_jobs_find(const stratum_job_table* table, const char* job_id)
{
    if (!job_id) return nullptr;
    for (size_t i = 0; i < table->count; i++) {
        const stratum_live_job* e = live_jobs_at(table, i);
        if (strcmp(e->job_id, job_id) == 0) return e;
    }
    return nullptr;
}

live_jobs_change live_jobs_note(stratum_job_table* table, char* job_id, double difficulty, bool clean,
                                const uint8_t layout[m7_header_size], int64_t now)
{
    live_jobs_change change;
    // First, while the job's own entry still tells when the one before it was replaced.
    forget_old_jobs(table, now);
    for (size_t i = 0; i < table->count; i++) {
        if (strcmp(live_jobs_at(table, i)->job_id, job_id) == 0) {
            remove_entry(table, i);
            break;
        }
    }
    if (clean && table->count > 0) {
        change.voided = true;
        live_jobs_clear(table);
    }
    const size_t id_length = strlen(job_id);
    change.evicted = make_room(table, id_length, now);
    stratum_live_job* added = entry(table, table->count++);
    added->job_id = job_id;
    added->difficulty = difficulty;
    added->notified = now;
    memcpy(added->layout, layout, m7_header_size);
    table->id_bytes += id_length;
    return change;
}

void stratum_forget_session(stratum_context* context, int pool, uint32_t serial)
{
    std::lock_guard<std::mutex> hold(context->work_lock);
    live_jobs_clear(&context->live_jobs);
    free(context->job.job_id);
    free(context->job.extranonce2);
    context->job = stratum_job{};
    free(context->session_id);
    context->session_id = nullptr;
    free(context->extranonce1);
    context->extranonce1 = nullptr;
    context->extranonce1_size = 0;
    context->pending_difficulty = 1.0;
    context->pool = pool;
    context->pool_serial = serial;
}

bool stratum_share_is_live(stratum_context* context, const work* w, double* difficulty)
{
    std::lock_guard<std::mutex> hold(context->work_lock);
    const stratum_live_job* job = live_jobs_find(&context->live_jobs, w->job_id);
    if (!job) return false;
    // The pool rebuilds the header from the job it holds under the id and the share's fields:
    // a share of other content (the id used again), of an earlier subscription's extranonce1 or
    // of another extranonce2 size would be worthless to it.
    if (memcmp(w->data, job->layout, m7_nonce_offset) != 0) return false;
    if (memcmp(w->data + m7_hdr_f_offset, job->layout + m7_hdr_f_offset, m7_header_size - m7_hdr_f_offset) != 0)
        return false;
    const size_t size = context->extranonce1_size;
    if (size > m7_hdr_f_offset - m7_nonce_offset) return false;
    if (size && memcmp(w->data + m7_nonce_offset, context->extranonce1, size) != 0) return false;
    if (w->extranonce2_size != context->extranonce2_size) return false;
    *difficulty = job->difficulty;
    return true;
}
