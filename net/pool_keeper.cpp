#include "net/pool_keeper.h"

#include <pthread.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "base/log.h"
#include "base/peer_text.h"
#include "base/queue.h"
#include "base/snapshot.h"
#include "net/getwork.h"
#include "net/http_client.h"
#include "net/share_result.h"
#include "net/stratum_connection.h"
#include "net/stratum_methods.h"
#include "net/stratum_thread.h"
#include "net/stratum_url.h"

namespace {

constexpr int silence_limit = 120;  // seconds without a line, or without a first job
constexpr int answer_wait = 5;      // seconds the old connection is read for its last answers

// Raised by the probe thread once the first pool gave work again; taken by the keeper.
std::atomic<bool> first_pool_back{false};
// When the probe thread tries the first pool next (calendar seconds); set at each switch.
std::atomic<time_t> next_probe{0};

// A connection record of the probe's own: the mining connection is never touched by a try.
constinit stratum_context probe_context;

// Whether the first pool, a Stratum pool, gives a job: connect, subscribe, authorize, then
// its lines until a job came (or 120 seconds passed).
bool stratum_pool_gives_work(const pool_entry& pool)
{
    stratum_context* probe = &probe_context;
    stratum_forget_session(probe, 0, 0);
    probe->route = {pool.proxy, pool.proxy_kind, pool.cert};
    bool job = false;
    if (stratum_open_connection(probe, pool.url) && stratum_subscribe(probe) &&
        stratum_log_in(probe, pool.user, pool.pass, stratum_dispatch_call)) {
        const time_t deadline = time(nullptr) + silence_limit;
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(probe->work_lock);
                job = probe->job.job_id != nullptr;
            }
            const time_t left = deadline - time(nullptr);
            if (job || left <= 0 || !stratum_line_ready(probe, int(left))) break;
            char* line = stratum_recv_line(probe);
            if (!line) break;
            stratum_dispatch_call(probe, line);
            free(line);
        }
    }
    stratum_drop_connection(probe);
    return job;
}

// Whether the first pool, a getwork node, gives work: one fetch, whose headers steer nothing.
bool getwork_pool_gives_work(CURL* handle)
{
    json_t* reply = pool_rpc_call(handle, pool_upstream_of(0), getwork_request, nullptr, false, false);
    work scratch{};
    const bool decoded = reply && decode_getwork(json_object_get(reply, "result"), &scratch);
    json_decref(reply);
    return decoded;
}

// The probe thread: while a backup is mined on, tries the first pool when next_probe is due.
void probe_first_pool()
{
    CURL* handle = curl_easy_init();
    for (;;) {
        sleep(1);
        if (pool_current() == 0 || first_pool_back || time(nullptr) < next_probe) continue;
        const pool_entry& first = pool_at(0);
        const bool back = first.stratum ? stratum_pool_gives_work(first) : handle && getwork_pool_gives_work(handle);
        next_probe = time(nullptr) + opt.failover_return;
        if (back && pool_current() != 0) first_pool_back = true;
    }
}

void start_probe()
{
    std::thread probe(probe_first_pool);
    pthread_setname_np(probe.native_handle(), "pool probe");
    probe.detach();
}

enum class turn_end {
    failed,      // an attempt failed
    lost,        // a connection that gave work ended (or was redirected): try again at once
    first_back,  // the first pool gave work again
    redirected,  // a getwork pool named a Stratum URL (X-Stratum)
};

struct keeper {
    thread_record* self;
    stratum_context* context;
    int failures = 0;              // failed attempts in a row on the current pool
    int pools_failed = 0;          // pools in a row that used up their attempts since work came
    char* stratum_url = nullptr;   // the current getwork pool's X-Stratum URL, once it named one
};

std::string pool_text(int index) { return peer_text(pool_at(index).url); }

bool serving_stratum(const keeper& k) { return k.stratum_url || pool_at(pool_current()).stratum; }

// What the monitoring snapshot shows of the pool served now: reached at url, over Stratum or
// getwork. Said at each connection, and at each new session (a switch, an X-Stratum URL) with no
// connection and no difficulty yet; a getwork node's fetches then say whether it answers.
void show_pool(const char* url, bool stratum, bool connected)
{
    const bool tls = stratum_url_transport(url) == stratum_transport::tls || strncasecmp(url, "https:", 6) == 0;
    if (!connected) {
        snapshot_pool_connected(false);
        snapshot_pool_difficulty(0);
    }
    snapshot_pool_set(url, stratum ? "stratum" : "getwork", tls);
    if (connected) snapshot_pool_connected(true);
}

// No miner goes on with work of a session or connection that is gone.
void void_current_work()
{
    current_work_time = 0;
    restart_all_miners();
}

void gave_work(keeper* k)
{
    k->failures = 0;
    k->pools_failed = 0;
}

// What was left on the keeper's queue (an X-Stratum URL of the pool left behind) is no longer
// meant for the pool now mined on.
void empty_queue(keeper* k)
{
    const timespec now{time(nullptr), 0};
    while (void* item = queue_pop(k->self->queue, &now)) free(item);
}

// Reads the old connection for the answers to shares still unanswered, judging each for pool;
// the old pool's calls no longer matter (its jobs are void).
void read_last_answers(stratum_context* context, int pool)
{
    const time_t end = time(nullptr) + answer_wait;
    while (context->http_handle && pool_unanswered(pool) > 0 && time(nullptr) < end) {
        if (!stratum_line_ready(context, 1)) continue;
        char* line = stratum_recv_line(context);
        if (!line) break;
        judge_stratum_reply(line, pool);
        free(line);
    }
}

// Starts a new session on pool index (the same pool after an X-Stratum URL).
void begin_session(keeper* k, int index)
{
    const int old = pool_current();
    const uint32_t serial = pool_list_switch(index);
    stratum_active = k->stratum_url || pool_at(index).stratum;
    // The next getwork pool advertises its own long polling; the longpoll thread leaves the
    // old one's as soon as its poll returns.
    long_poll_active = false;
    void_current_work();
    read_last_answers(k->context, old);
    stratum_drop_connection(k->context);
    stratum_forget_session(k->context, index, serial);
    const pool_entry& pool = pool_at(index);
    k->context->route = {pool.proxy, pool.proxy_kind, pool.cert};
    char* url = strdup(k->stratum_url ? k->stratum_url : pool.url);
    if (url) {
        free(k->context->url);
        k->context->url = url;
    }
    show_pool(k->context->url, stratum_active, false);
    k->failures = 0;
    first_pool_back = false;
    next_probe = time(nullptr) + opt.failover_return;
}

void switch_to(keeper* k, int index)
{
    free(k->stratum_url);
    k->stratum_url = nullptr;
    empty_queue(k);
    begin_session(k, index);
    if (pool_at(index).stratum) log_message(LOG_INFO, "Starting Stratum on %s", pool_text(index).c_str());
}

// One attempt on a Stratum pool and, when it stands, the pool's lines until the connection
// ends or the first pool is back.
turn_end stratum_turn(keeper* k)
{
    stratum_context* context = k->context;
    const int index = pool_current();
    const pool_entry& pool = pool_at(index);
    void_current_work();
    pool_forget_unanswered(index);
    if (!stratum_open_connection(context, context->url) || !stratum_subscribe(context) ||
        !stratum_log_in(context, pool.user, pool.pass, stratum_dispatch_call)) {
        stratum_drop_connection(context);
        return turn_end::failed;
    }
    // The URL may be a client.reconnect's since the last connection.
    show_pool(context->url, true, true);
    const time_t start = time(nullptr);
    time_t last_line = start;
    bool work_given = false;
    while (context->http_handle) {
        if (stratum_refresh_work(context) && !work_given) {
            work_given = true;
            gave_work(k);
        }
        if (index != 0 && first_pool_back) return turn_end::first_back;
        const time_t now = time(nullptr);
        if (!work_given && now - start >= silence_limit) {
            log_message(LOG_ERR, "Stratum: no job from the pool within %d seconds", silence_limit);
            break;
        }
        if (!stratum_line_ready(context, 1)) {
            if (now - last_line < silence_limit) continue;
            log_message(LOG_ERR, "Stratum connection timed out");
            break;
        }
        char* line = stratum_recv_line(context);
        if (!line) break;
        last_line = time(nullptr);
        if (!stratum_dispatch_call(context, line)) judge_stratum_reply(line, index);
        free(line);
    }
    // A client.reconnect drops the connection itself, and is followed at once.
    const bool redirected = !context->http_handle;
    stratum_drop_connection(context);
    snapshot_pool_connected(false);
    if (!redirected) log_message(LOG_ERR, "Stratum connection interrupted");
    return work_given || redirected ? turn_end::lost : turn_end::failed;
}

// A getwork pool: the workio thread fetches; this thread watches its failures and its own
// queue, in steps of a second.
turn_end getwork_turn(keeper* k)
{
    const int index = pool_current();
    for (;;) {
        if (index != 0 && first_pool_back) return turn_end::first_back;
        const int failed = pool_failed_fetches();
        if (failed == 0 && pool_session_gave_work()) gave_work(k);
        if (failed > k->failures) return turn_end::failed;
        const timespec deadline{time(nullptr) + 1, 0};
        if (char* url = static_cast<char*>(queue_pop(k->self->queue, &deadline))) {
            free(k->stratum_url);
            k->stratum_url = url;
            return turn_end::redirected;
        }
    }
}

// The pause after a failed attempt. The workio thread has said it already for a getwork pool.
void pause_after_failure(const keeper& k)
{
    if (serving_stratum(k)) log_message(LOG_ERR, "...retry after %d seconds", opt.retry_pause);
    sleep(unsigned(opt.retry_pause));
}

// After a failed attempt: the pause, then the next pool once this one used up its attempts.
// False when every pool has failed its rounds.
bool after_failure(keeper* k)
{
    const int count = pool_count();
    if (++k->failures < opt.failover_retries) {
        pause_after_failure(*k);
        return true;
    }
    ++k->pools_failed;
    const int rounds = opt.retries > 1 ? opt.retries : 1;
    if (opt.retries >= 0 && k->pools_failed >= rounds * count) {
        log_message(LOG_ERR, "every pool failed %d round%s in a row, terminating workio thread", rounds,
                    rounds == 1 ? "" : "s");
        return false;
    }
    pause_after_failure(*k);
    const int next = (pool_current() + 1) % count;
    log_message(LOG_INFO, "switching to pool %d of %d: %s", next + 1, count, pool_text(next).c_str());
    switch_to(k, next);
    return true;
}

}  // namespace

void* keep_pools(thread_record* self, stratum_context* context)
{
    keeper k{self, context};
    // The first pool's session is the program's first: serial 0, as every work record starts.
    stratum_forget_session(context, 0, pool_serial());
    const pool_entry& first = pool_at(0);
    context->route = {first.proxy, first.proxy_kind, first.cert};
    context->url = strdup(first.url);
    if (!context->url) return nullptr;
    if (first.stratum) log_message(LOG_INFO, "Starting Stratum on %s", pool_text(0).c_str());
    show_pool(context->url, first.stratum, false);
    start_probe();

    for (;;) {
        const turn_end end = serving_stratum(k) ? stratum_turn(&k) : getwork_turn(&k);
        if (end == turn_end::first_back) {
            log_message(LOG_INFO, "pool 1 is back, switching to it");
            switch_to(&k, 0);
        } else if (end == turn_end::redirected) {
            // The same pool, over Stratum from now on: a new session, so that no getwork share
            // of it goes out over the Stratum connection.
            begin_session(&k, pool_current());
            log_message(LOG_INFO, "Starting Stratum on %s", peer_text(k.stratum_url).c_str());
        } else if (end == turn_end::failed && !after_failure(&k)) {
            pool_list_give_up();
            // The end of the workio thread ends the program.
            queue_push(thread_records[workio_index].queue, nullptr);
            return nullptr;
        }
    }
}

void* pool_keeper_thread(void* record)
{
    return keep_pools(static_cast<thread_record*>(record), &stratum);
}
