#include "net/share_result.h"

#include <jansson.h>

#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "base/peer_text.h"
#include "base/snapshot.h"
#include "base/state.h"
#include "net/pool_list.h"
#include "net/rpc_error.h"

void report_share_result(bool accepted, const char* reason)
{
    double rate = 0;
    uint32_t accepted_count, rejected_count;
    {
        std::lock_guard<std::mutex> guard(meter_lock);
        for (int i = 0; i < opt.threads; i++) rate += hash_rates[i];
        if (accepted)
            shares_accepted++;
        else
            shares_rejected++;
        accepted_count = shares_accepted;
        rejected_count = shares_rejected;
    }
    // Before the console line: once it says A/T, a reader of the snapshot sees at least that.
    snapshot_share_answered(accepted, reason);

    // Whole khash/s from a million hashes per second on, two decimals below.
    char rate_text[64];
    std::snprintf(rate_text, sizeof rate_text, rate >= 1e6 ? "%.0f" : "%.2f", rate * 0.001);
    const unsigned long total = (unsigned long)accepted_count + rejected_count;
    log_message(LOG_INFO, "accepted: %lu/%lu (%.2f%%), %s khash/s %s", (unsigned long)accepted_count, total,
                100.0 * double(accepted_count) / double(total), rate_text, accepted ? "(yay!!!)" : "(booooo)");
    if (opt.debug && reason) log_message(LOG_DEBUG, "DEBUG: reject reason: %s", peer_text(reason).c_str());
}

void judge_stratum_reply(const char* line, int pool)
{
    json_error_t error;
    json_t* reply = json_loads(line, 0, &error);
    if (!reply) {
        log_message(LOG_INFO, "JSON decode failed(%d): %s", error.line, peer_text(error.text).c_str());
        return;
    }
    json_t* result = json_object_get(reply, "result");
    json_t* fault = json_object_get(reply, "error");
    json_t* id = json_object_get(reply, "id");
    if (id && !json_is_null(id)) {
        // Pools and proxies speaking JSON-RPC 2.0 leave "result" out of an error reply; an
        // error, in whatever shape, refuses the share.
        if (fault && !json_is_null(fault)) {
            char* reason = rpc_error_message(fault);
            report_share_result(false, reason);
            free(reason);
            if (pool >= 0) pool_count_verdict(pool, false);
        } else if (result) {
            report_share_result(json_is_true(result), nullptr);
            if (pool >= 0) pool_count_verdict(pool, json_is_true(result));
        }
    }
    json_decref(reply);
}
