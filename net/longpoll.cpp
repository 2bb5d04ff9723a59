#include "net/longpoll.h"

#include <curl/curl.h>
#include <jansson.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/log.h"
#include "base/peer_text.h"
#include "base/queue.h"
#include "base/state.h"
#include "net/getwork.h"
#include "net/http_client.h"
#include "net/pool_list.h"

char* long_poll_url(const char* url, const char* path)
{
    if (std::strstr(path, "://")) return strdup(path);
    if (*path == '/') path++;
    const size_t url_length = std::strlen(url);
    const char* slash = url_length && url[url_length - 1] == '/' ? "" : "/";
    const size_t size = url_length + std::strlen(slash) + std::strlen(path) + 1;
    char* joined = static_cast<char*>(std::malloc(size));
    if (joined) std::snprintf(joined, size, "%s%s%s", url, slash, path);
    return joined;
}

namespace {

// Installs the work a long poll brought. A reply that does not decode leaves current_work
// possibly half written, but neither its time nor the miners are touched.
void install_pushed_work(const json_t* reply, const pool_upstream& pool)
{
    log_message(LOG_INFO, "LONGPOLL pushed new work");
    const json_t* result = json_object_get(reply, "result");
    old_work_accepted = json_is_true(json_object_get(result, "submitold"));
    std::lock_guard<std::mutex> guard(current_work_lock);
    const bool decoded = decode_getwork(result, &current_work);
    current_work.pool = pool.pool;
    current_work.pool_serial = pool.serial;
    publish_current_work_head();
    if (decoded) {
        current_work_time = time(nullptr);
        restart_all_miners();
    }
}

// Makes the miners' work look 60 seconds older, so that they fetch at their next check.
void age_current_work()
{
    std::lock_guard<std::mutex> guard(current_work_lock);
    current_work_time = current_work_time - 60;
}

enum poll_end { stratum_took_over, poll_failed, pool_left };

// Polls url (on pool's node) until a request fails for another reason than its time limit,
// Stratum takes over, or the miner moves to another pool.
poll_end poll(CURL* handle, const char* url, pool_upstream pool)
{
    pool.url = url;
    for (;;) {
        int code = 0;
        json_t* reply = pool_rpc_call(handle, pool, getwork_request, &code, true, true);
        if (stratum_active) {
            json_decref(reply);
            return stratum_took_over;
        }
        if (pool.serial != pool_serial()) {
            json_decref(reply);
            return pool_left;
        }
        if (reply) {
            install_pushed_work(reply, pool);
            json_decref(reply);
            continue;
        }
        age_current_work();
        if (code != CURLE_OPERATION_TIMEDOUT) return poll_failed;
        restart_all_miners();
    }
}

}  // namespace

void* longpoll_thread(void* record)
{
    auto* self = static_cast<thread_record*>(record);
    CURL* handle = curl_easy_init();
    if (!handle) {
        log_message(LOG_ERR, "CURL initialization failed");
        queue_freeze(self->queue);
        return nullptr;
    }
    while (char* path = static_cast<char*>(queue_pop(self->queue, nullptr))) {
        const pool_upstream pool = pool_current_upstream();
        char* url = long_poll_url(pool.url, path);
        free(path);
        if (!url) break;
        log_message(LOG_INFO, "Long-polling activated for %s", peer_text(url).c_str());
        const poll_end end = poll(handle, url, pool);
        free(url);
        // With backup pools a later getwork pool may advertise long polling again.
        if (pool_count() > 1 && end != poll_failed) {
            long_poll_active = false;
            continue;
        }
        if (end == stratum_took_over) break;
        // Silent until a later getwork reply advertises long polling again.
        long_poll_active = false;
        restart_all_miners();
        sleep(unsigned(opt.retry_pause));
    }
    queue_freeze(self->queue);
    curl_easy_cleanup(handle);
    return nullptr;
}
