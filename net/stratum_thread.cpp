#include "net/stratum_thread.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/log.h"
#include "base/peer_text.h"
#include "base/queue.h"
#include "base/snapshot.h"
#include "base/state.h"
#include "net/hex.h"
#include "net/share_result.h"
#include "net/stratum_connection.h"
#include "net/stratum_context.h"
#include "net/stratum_methods.h"
#include "net/stratum_url.h"
#include "net/stratum_work.h"

namespace {

constexpr int silence_limit = 120;  // seconds without a line before the connection counts as dead

// No miner may go on with work of a connection that is gone: current_work stops being usable
// (miners wait for new stratum work) and every scan is abandoned.
void invalidate_work()
{
    {
        std::lock_guard<std::mutex> hold(current_work_lock);
        current_work_time = 0;
    }
    restart_all_miners();
}

bool connect_and_log_in(stratum_context* context)
{
    return stratum_open_connection(context, context->url) && stratum_subscribe(context) &&
           stratum_log_in(context, opt.user, opt.pass);
}

// Connects until it works; false when the retries are used up.
bool reconnect(stratum_context* context)
{
    int failures = 0;
    while (!context->http_handle) {
        invalidate_work();
        if (connect_and_log_in(context)) {
            snapshot_pool_set(context->url, "stratum", stratum_url_transport(context->url) == stratum_transport::tls);
            snapshot_pool_connected(true);
            break;
        }
        stratum_drop_connection(context);
        if (opt.retries >= 0 && ++failures > opt.retries) {
            log_message(LOG_ERR, "...terminating workio thread");
            return false;
        }
        log_message(LOG_ERR, "...retry after %d seconds", opt.retry_pause);
        sleep(unsigned(opt.retry_pause));
    }
    return true;
}

// True when the job should become current_work: there is a job, and current_work is not
// usable, belongs to another job, or has another target than the job's difficulty gives (a
// pool may raise the difficulty and send the job again under the same id). Caller holds
// current_work_lock.
bool job_is_new(stratum_context* context)
{
    std::lock_guard<std::mutex> hold(context->work_lock);
    if (!context->job.job_id) return false;
    if (current_work_time == 0 || !current_work.job_id) return true;
    if (strcmp(context->job.job_id, current_work.job_id) != 0) return true;
    uint8_t target[sizeof current_work.target];
    target_from_difficulty(target, context->job.difficulty / 65536);
    return memcmp(target, current_work.target, sizeof target) != 0;
}

// The next line, or null when the connection went silent or broke.
char* next_line(stratum_context* context)
{
    if (!stratum_line_ready(context, silence_limit)) {
        log_message(LOG_ERR, "Stratum connection timed out");
        return nullptr;
    }
    return stratum_recv_line(context);
}

// Serves the pool until the connection ends (silence, failure, or a reconnection request).
void serve(stratum_context* context)
{
    while (context->http_handle) {
        stratum_refresh_work(context);
        char* line = next_line(context);
        if (!line) {
            stratum_drop_connection(context);
            log_message(LOG_ERR, "Stratum connection interrupted");
            return;
        }
        if (!stratum_dispatch_call(context, line)) judge_stratum_reply(line);
        free(line);
    }
}

}  // namespace

bool stratum_refresh_work(stratum_context* context)
{
    bool clean, harder;
    {
        std::lock_guard<std::mutex> hold(current_work_lock);
        if (!job_is_new(context)) return false;
        uint8_t old_target[sizeof current_work.target];
        memcpy(old_target, current_work.target, sizeof old_target);
        if (!stratum_gen_work(context, &current_work)) return false;
        publish_current_work_head();
        current_work_time = time(nullptr);
        harder = target_is_harder(current_work.target, old_target);
        std::lock_guard<std::mutex> job_hold(context->work_lock);
        clean = context->job.clean;
        snapshot_pool_difficulty(context->job.difficulty);
    }
    if (clean) {
        log_message(LOG_INFO, "Stratum requested work restart");
        restart_all_miners();
    } else if (harder) {
        // Candidates of the easier target are worth nothing to the pool now: miners take the
        // new one at the end of their batch instead of scanning on with the old.
        if (opt.debug) log_message(LOG_DEBUG, "DEBUG: job difficulty raised, restarting miners");
        restart_all_miners();
    }
    return true;
}

void* stratum_thread(void* record)
{
    auto* self = static_cast<thread_record*>(record);
    stratum_context* context = &stratum;
    char* url = static_cast<char*>(queue_pop(self->queue, nullptr));
    if (!url) return nullptr;
    free(context->url);
    context->url = url;
    log_message(LOG_INFO, "Starting Stratum on %s", peer_text(context->url).c_str());

    for (;;) {
        if (!reconnect(context)) {
            // The end of the workio thread ends the program.
            queue_push(thread_records[workio_index].queue, nullptr);
            return nullptr;
        }
        serve(context);
        snapshot_pool_connected(false);
    }
}
