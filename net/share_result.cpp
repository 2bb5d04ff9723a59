#include "net/share_result.h"

#include <jansson.h>

#include <cstdio>

#include "base/log.h"
#include "base/state.h"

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

    // Whole khash/s from a million hashes per second on, two decimals below.
    char rate_text[64];
    std::snprintf(rate_text, sizeof rate_text, rate >= 1e6 ? "%.0f" : "%.2f", rate * 0.001);
    const unsigned long total = (unsigned long)accepted_count + rejected_count;
    log_message(LOG_INFO, "accepted: %lu/%lu (%.2f%%), %s khash/s %s", (unsigned long)accepted_count, total,
                100.0 * double(accepted_count) / double(total), rate_text, accepted ? "(yay!!!)" : "(booooo)");
    if (opt.debug && reason) log_message(LOG_DEBUG, "DEBUG: reject reason: %s", reason);
}

void judge_stratum_reply(const char* line)
{
    json_error_t error;
    json_t* reply = json_loads(line, 0, &error);
    if (!reply) {
        log_message(LOG_INFO, "JSON decode failed(%d): %s", error.line, error.text);
        return;
    }
    json_t* result = json_object_get(reply, "result");
    json_t* fault = json_object_get(reply, "error");
    json_t* id = json_object_get(reply, "id");
    if (id && !json_is_null(id) && result) {
        const char* reason = fault ? json_string_value(json_array_get(fault, 1)) : nullptr;
        report_share_result(json_is_true(result), reason);
    }
    json_decref(reply);
}
