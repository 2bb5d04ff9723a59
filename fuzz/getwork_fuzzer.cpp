// A getwork reply as the workio and longpoll threads take it: the body through judge_rpc_reply,
// then decode_getwork on its "result".
//
// Input: the reply body.
//
// Besides the sanitizers, each run checks that decode_getwork writes nothing of the work record
// but header bytes 0-121 and the target, and that it succeeds only for a "data" of 244 and a
// "target" of 64 hex characters.
#include <jansson.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/work.h"
#include "fuzz/fuzz_support.h"
#include "net/getwork.h"
#include "net/http_client.h"

namespace {

constexpr uint8_t fill = 0xA5;

size_t hex_length(const json_t* result, const char* key)
{
    const char* text = json_string_value(json_object_get(result, key));
    return text ? strlen(text) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    reply_body body{nullptr, 0};
    if (size) FUZZ_CHECK(collect_body(const_cast<uint8_t*>(data), 1, size, &body) == size);
    reply_headers headers{nullptr, nullptr, nullptr};
    json_t* reply = judge_rpc_reply(body, headers);
    if (reply) {
        const json_t* result = json_object_get(reply, "result");
        work w;
        memset(&w, fill, sizeof w);
        w.job_id = nullptr;
        w.extranonce2 = nullptr;
        const bool decoded = decode_getwork(result, &w);
        for (size_t i = 122; i < sizeof w.data; i++) FUZZ_CHECK(w.data[i] == fill);
        size_t filled_size;
        memset(&filled_size, fill, sizeof filled_size);
        FUZZ_CHECK(!w.job_id && !w.extranonce2 && w.extranonce2_size == filled_size);
        if (decoded) FUZZ_CHECK(hex_length(result, "data") == 244 && hex_length(result, "target") == 64);
        json_decref(reply);
    }
    free(body.buffer);
    return 0;
}
