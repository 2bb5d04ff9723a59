#include "work/workio.h"

#include <jansson.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/queue.h"
#include "base/snapshot.h"
#include "base/state.h"
#include "base/time.h"
#include "net/getwork.h"
#include "net/http_client.h"
#include "net/pool_list.h"
#include "work/submit.h"

namespace {

// After the failure of attempt failures + 1: true when retries remain, after the pause; false
// (with the end logged) when they are used up. prefix begins both messages.
bool pause_for_retry(int* failures, const char* prefix)
{
    if (opt.retries >= 0 && *failures + 1 > opt.retries) {
        log_message(LOG_ERR, "%sterminating workio thread", prefix);
        return false;
    }
    ++*failures;
    log_message(LOG_ERR, "%sretry after %d seconds", prefix, opt.retry_pause);
    sleep(unsigned(opt.retry_pause));
    return true;
}

// With backup pools a failed exchange is a failed attempt on the pool, which the stratum
// thread counts to decide a switch: the pause is cut short by a switch (the next attempt goes
// to the new pool at once), and the thread ends only once every pool has failed its rounds.
bool pause_between_pools(uint32_t serial, const char* prefix)
{
    pool_note_fetch(serial, false);
    if (pool_list_given_up()) return false;
    log_message(LOG_ERR, "%sretry after %d seconds", prefix, opt.retry_pause);
    for (int i = 0; i < opt.retry_pause && pool_serial() == serial && !pool_list_given_up(); i++) sleep(1);
    return !pool_list_given_up();
}

bool several_pools() { return pool_count() > 1; }

// One getwork attempt into w: true when w holds new work, or when the reply switched the
// miner to Stratum (w then all zero). The work carries the pool session it was fetched in.
bool fetch_once(CURL* handle, work* w, const pool_upstream& pool)
{
    // A switch to a Stratum pool among backups: the node is not asked at all.
    if (stratum_active && several_pools()) {
        memset(w, 0, sizeof *w);
        return true;
    }
    const time_value start = wall_clock();
    json_t* reply = pool_rpc_call(handle, pool, getwork_request, nullptr, false, true);
    const time_value end = wall_clock();

    // Checked first: a reply that names a Stratum server switches even with getwork off.
    if (stratum_active) {
        json_decref(reply);
        // An earlier attempt may have decoded part of a header before it failed.
        memset(w, 0, sizeof *w);
        return true;
    }
    if (!getwork_enabled) {
        log_message(LOG_ERR, "No usable protocol");
        json_decref(reply);
        return false;
    }
    if (!reply) return false;
    const bool decoded = decode_getwork(json_object_get(reply, "result"), w);
    w->pool = pool.pool;
    w->pool_serial = pool.serial;
    if (decoded && opt.debug) {
        const time_value took = elapsed_time(end, start);
        log_message(LOG_DEBUG, "DEBUG: got new work in %d ms", took.seconds * 1000 + took.microseconds / 1000);
    }
    json_decref(reply);
    return decoded;
}

}  // namespace

bool fetch_upstream_work(const workio_request* request, CURL* handle)
{
    work* w = static_cast<work*>(calloc(1, sizeof(work)));
    if (!w) return false;
    int failures = 0;
    for (;;) {
        const pool_upstream pool = pool_current_upstream();
        const bool fetched = fetch_once(handle, w, pool);
        // A fetch of a session that ended meanwhile says nothing of the pool shown now.
        if (!stratum_active && pool.serial == pool_serial()) snapshot_getwork_fetched(fetched, w->target);
        if (fetched) {
            if (!several_pools() || stratum_active) break;
            pool_note_fetch(pool.serial, true);
            // Work of a session that ended meanwhile would only be mined for nothing.
            if (pool.serial == pool_serial()) break;
            continue;
        }
        const bool again = several_pools() ? pause_between_pools(pool.serial, "json_rpc_call failed, ")
                                           : pause_for_retry(&failures, "json_rpc_call failed, ");
        if (!again) {
            free(w);
            return false;
        }
    }
    // A fetched work has no owned parts, so a refused push frees the record alone.
    if (!queue_push(request->requester->queue, w)) free(w);
    return true;
}

bool submit_with_retries(const workio_request* request, CURL* handle)
{
    int failures = 0;
    while (!submit_upstream_work(handle, request->work)) {
        const bool again = several_pools() ? pause_between_pools(request->work->pool_serial, "...")
                                           : pause_for_retry(&failures, "...");
        if (!again) return false;
    }
    return true;
}

void* workio_thread(void* record)
{
    auto* self = static_cast<thread_record*>(record);
    CURL* handle = curl_easy_init();
    if (!handle) {
        log_message(LOG_ERR, "CURL initialization failed");
        return workio_result(exit_start_failed);
    }
    while (auto* request = static_cast<workio_request*>(queue_pop(self->queue, nullptr))) {
        bool ok = false;
        if (request->kind == fetch)
            ok = fetch_upstream_work(request, handle);
        else if (request->kind == submit)
            ok = submit_with_retries(request, handle);
        free_workio_request(request);
        if (!ok) break;
    }
    queue_freeze(self->queue);
    curl_easy_cleanup(handle);
    // Nothing asks this thread to end: it ends when a request used up its retries or the
    // stratum thread gave up its reconnections (its null item), both because the upstream failed.
    return workio_result(exit_upstream_failed);
}
