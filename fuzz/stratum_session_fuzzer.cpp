// A Stratum session as the stratum thread runs one once the connection stands: mining.subscribe
// (its reply parsing and the retry), mining.authorize (server calls before its reply go to
// stratum_dispatch_call), then the lines of the serve loop, through stratum_dispatch_call and
// judge_stratum_reply, with the new-job step before each.
//
// Input: the bytes the pool sends, cut into receives at each 0xFF byte (see fake_pool.h); the
// context starts without a subscription.
//
// Besides the sanitizers, each run checks what a subscription leaves: extranonce1 and
// extranonce2 together within the 8-byte nonce field, difficulty 1 until a set_difficulty, and
// a job only from a notify.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/state.h"
#include "base/work.h"
#include "fuzz/fake_pool.h"
#include "fuzz/fuzz_support.h"
#include "net/share_result.h"
#include "net/stratum_connection.h"
#include "net/stratum_methods.h"
#include "net/stratum_thread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    reset_options();
    free(opt.user);
    opt.user = strdup("worker");
    opt.debug = true;
    fake_pool pool;
    fake_pool_open(&pool, pool_chunks(data, size), false);
    stratum_context* context = pool.context;

    if (stratum_subscribe(context)) {
        FUZZ_CHECK(context->extranonce1 && context->extranonce1_size <= 8);
        FUZZ_CHECK(context->extranonce2_size >= 1 && context->extranonce2_size <= 8 - context->extranonce1_size);
        FUZZ_CHECK(context->pending_difficulty == 1.0);
        if (stratum_log_in(context, opt.user, opt.pass, stratum_dispatch_call)) {
            while (context->http_handle) {
                stratum_refresh_work(context);
                char* line = stratum_recv_line(context);
                if (!line) break;
                if (!stratum_dispatch_call(context, line)) judge_stratum_reply(line);
                free(line);
            }
        }
    } else {
        FUZZ_CHECK(!context->extranonce1 && context->extranonce2_size == 0);
    }
    FUZZ_CHECK(context->pending_difficulty >= 0);
    FUZZ_CHECK(!context->job.job_id || context->job.extranonce2);

    fake_pool_close(&pool);
    release_work(&current_work);
    current_work_time = 0;
    return 0;
}
