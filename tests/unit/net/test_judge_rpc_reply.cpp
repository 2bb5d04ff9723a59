// The reply step of json_rpc_call on its own, as the fuzz target drives it: a body and the
// steering headers in, the reply json_rpc_call would return out.
#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "tests/unit/support/test_data.h"

namespace {

struct judged {
    std::string reply;  // the reply dumped compactly with sorted keys, "<null>" for none
    std::vector<std::string> log;
};

judged judge(const std::string& text, const char* reject_reason)
{
    reply_body body{text.empty() ? nullptr : strdup(text.c_str()), text.size()};
    reply_headers headers{nullptr, reject_reason ? strdup(reject_reason) : nullptr, nullptr};
    json_t* reply = nullptr;
    judged out;
    out.log = log_messages(capture_stderr([&] { reply = judge_rpc_reply(body, headers); }));
    char* dumped = reply ? json_dumps(reply, JSON_COMPACT | JSON_SORT_KEYS) : nullptr;
    out.reply = dumped ? dumped : "<null>";
    free(dumped);
    json_decref(reply);
    free(body.buffer);
    release_reply_headers(&headers);
    return out;
}

}  // namespace

TEST(JudgeRpcReply, DecodesWidensJudgesAndAddsTheRejectReason)
{
    const struct {
        std::string body;
        const char* reject_reason;
        std::string reply;
        std::vector<std::string> log;
    } cases[] = {
        {R"({"result": 3000000000, "error": null})", nullptr, R"({"error":null,"result":3000000000.0})", {}},
        {R"({"result": false, "error": null})", "high-hash", R"({"error":null,"reject-reason":"high-hash","result":false})",
         {}},
        // The header's reason replaces one the body brings.
        {R"({"result": false, "reject-reason": "body"})", "header", R"({"reject-reason":"header","result":false})", {}},
        {R"({"result": true, "error": "busy"})", "stale", "<null>", {"JSON-RPC call failed: \"busy\""}},
        {R"({"id": 0})", nullptr, "<null>", {"JSON-RPC call failed: (unknown reason)"}},
        {"", "stale", "<null>", {"Empty data received in json_rpc_call."}},
        {"{\"result\": ", nullptr, "<null>", {"JSON decode failed(1): unexpected token near end of file"}},
    };
    for (const auto& c : cases) {
        const judged j = judge(c.body, c.reject_reason);
        EXPECT_EQ(j.reply, c.reply) << c.body;
        EXPECT_EQ(j.log, c.log) << c.body;
    }
}
