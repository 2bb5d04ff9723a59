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
           stratum_log_in(context, opt.user, opt.pass, stratum_dispatch_call);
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

// What the notifies since the last refresh ask for (the job's rebuild and restart marks), and
// whether current_work is usable at all (a reconnection leaves it unusable, the same job may
// come again). Caller holds current_work_lock.
struct refresh_request {
    bool rebuild = false;
    unsigned restart = 0;
};
refresh_request pending_refresh(stratum_context* context)
{
    std::lock_guard<std::mutex> hold(context->work_lock);
    refresh_request r;
    if (!context->job.job_id) return r;
    r.rebuild = context->job.rebuild || current_work_time == 0 || !current_work.job_id;
    r.restart = context->job.restart;
    return r;
}

void clear_refresh(stratum_context* context)
{
    std::lock_guard<std::mutex> hold(context->work_lock);
    context->job.rebuild = false;
    context->job.restart = 0;
}

// Every miner drops its scan at the end of the batch; the pool's own request says so, the
// other reasons only with debug on.
void restart_for(unsigned reasons)
{
    if (!reasons) return;
    if (reasons & restart_clean) {
        log_message(LOG_INFO, "Stratum requested work restart");
    } else if (opt.debug) {
        const char* why = reasons & restart_content  ? "job sent again with new content"
                          : reasons & restart_target ? "job difficulty changed"
                                                     : "a job miners may hold left the job table";
        log_message(LOG_DEBUG, "DEBUG: %s, restarting miners", why);
    }
    restart_all_miners();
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
        if (!stratum_dispatch_call(context, line)) judge_stratum_reply(line, context->pool);
        free(line);
    }
}

}  // namespace

bool stratum_refresh_work(stratum_context* context)
{
    refresh_request r;
    {
        std::lock_guard<std::mutex> hold(current_work_lock);
        r = pending_refresh(context);
        if (r.rebuild) {
            // On failure the marks stay, and the next line tries again.
            if (!stratum_gen_work(context, &current_work)) return false;
            publish_current_work_head();
            current_work_time = time(nullptr);
            std::lock_guard<std::mutex> job_hold(context->work_lock);
            snapshot_pool_difficulty(context->job.difficulty);
        }
        clear_refresh(context);
    }
    restart_for(r.restart);
    return r.rebuild;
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
