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

// One getwork attempt into w: true when w holds new work, or when the reply switched the
// miner to Stratum (w then all zero).
bool fetch_once(CURL* handle, work* w)
{
    const time_value start = wall_clock();
    json_t* reply = json_rpc_call(handle, opt.url, opt.userpass, getwork_request, nullptr, false);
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
        const bool fetched = fetch_once(handle, w);
        if (!stratum_active) snapshot_getwork_fetched(fetched, w->target);
        if (fetched) break;
        if (!pause_for_retry(&failures, "json_rpc_call failed, ")) {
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
    while (!submit_upstream_work(handle, request->work))
        if (!pause_for_retry(&failures, "...")) return false;
    return true;
}

void* workio_thread(void* record)
{
    auto* self = static_cast<thread_record*>(record);
    CURL* handle = curl_easy_init();
    if (!handle) {
        log_message(LOG_ERR, "CURL initialization failed");
        return nullptr;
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
    return nullptr;
}
