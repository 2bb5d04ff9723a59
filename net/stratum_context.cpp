#include "net/stratum_context.h"

#include <cstdlib>
#include <cstring>

#include "gpu/m7_header.h"

// constinit: the record and its locks are ready before any other static initialiser could
// reach them.
constinit stratum_context stratum;

namespace {

// Removes entry index, keeping the others in the order of their notifies.
void remove_entry(stratum_job_table* table, size_t index)
{
    free(table->entries[index].job_id);
    for (size_t i = index + 1; i < table->count; i++) table->entries[i - 1] = table->entries[i];
    table->count--;
    table->entries[table->count] = stratum_live_job{};
}

}  // namespace

void live_jobs_clear(stratum_job_table* table)
{
    for (size_t i = 0; i < table->count; i++) free(table->entries[i].job_id);
    *table = stratum_job_table{};
}

const stratum_live_job* live_jobs_find(const stratum_job_table* table, const char* job_id)
{
    if (!job_id) return nullptr;
    for (size_t i = 0; i < table->count; i++)
        if (strcmp(table->entries[i].job_id, job_id) == 0) return &table->entries[i];
    return nullptr;
}

void live_jobs_note(stratum_job_table* table, char* job_id, double difficulty, bool clean)
{
    if (clean) live_jobs_clear(table);
    if (const stratum_live_job* known = live_jobs_find(table, job_id)) remove_entry(table, size_t(known - table->entries));
    if (table->count == stratum_live_job_limit) remove_entry(table, 0);
    table->entries[table->count++] = {job_id, difficulty};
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
    // Work of an earlier subscription carries that subscription's extranonce1; the pool
    // would rebuild another header from the share and find it worthless.
    const size_t size = context->extranonce1_size;
    if (size > m7_hdr_f_offset - m7_nonce_offset) return false;
    if (size && memcmp(w->data + m7_nonce_offset, context->extranonce1, size) != 0) return false;
    *difficulty = job->difficulty;
    return true;
}
