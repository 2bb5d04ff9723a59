// mining.subscribe and mining.authorize against a scripted pool on a socketpair.
#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/stratum_connection.h"
#include "net/stratum_methods.h"
#include "tests/unit/net/test_stratum_peer.h"
#include "tests/unit/support/test_data.h"

namespace {

// The first attempt and its retry share id 1 and differ in their params: the retry drops them, so
// a pool that rejects the client name gets a plain request.
const std::string subscribe_first = R"({"id": 1, "method": "mining.subscribe", "params": ["veltrum/2.4-vdl"]})";
const std::string subscribe_retry = R"({"id": 1, "method": "mining.subscribe", "params": []})";
// A reply that fits exactly: "08000002" is 4 bytes of extranonce1, and with 4 bytes of extranonce2
// that makes the 8 bytes of the nonce.
const std::string two_pairs =
    R"({"id": 1, "error": null, "result": [[["mining.set_difficulty", "a"], ["mining.notify", "b"]], "08000002", 4]})";
const std::string error_reply = R"({"id": 1, "result": null, "error": [20, "busy", null]})";

// Extranonce1 is kept as raw bytes with a separate size and may hold zero bytes, so it is compared
// as hex and not as a C string.
std::string extranonce1_of(stratum_context* c)
{
    return to_hex(c->extranonce1, c->extranonce1_size);
}

// What one subscribe left behind: its verdict, the lines the pool read and the messages logged.
struct subscribe_run {
    bool ok;
    std::vector<std::string> requests;
    std::vector<std::string> log;
};

// The script has to run before the call, because stratum_subscribe() waits on this thread for its
// reply. finish() joins the responder, so the requests are complete when they are copied. Give one
// reply for each request expected: with one too many, the responder waits out the 5 seconds of
// read_line() before finish() returns.
subscribe_run run_subscribe(stratum_peer& peer, std::vector<std::string> replies)
{
    subscribe_run run;
    peer.answer(std::move(replies));
    const std::string err = capture_stderr([&] { run.ok = stratum_subscribe(peer.context()); });
    run.requests = peer.finish();
    run.log = log_messages(err);
    return run;
}

}  // namespace

TEST(StratumSubscribe, TwoPairsGiveTheNotifySessionIdAndTheExtranonces)
{
    option_flags flags(true, false);
    stratum_peer peer;
    // A value other than the expected 1.0, so the check below passes only if subscribing resets
    // the difficulty.
    peer.context()->pending_difficulty = 8;
    const subscribe_run run = run_subscribe(peer, {two_pairs});
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.requests, std::vector<std::string>{subscribe_first});
    stratum_context* c = peer.context();
    ASSERT_NE(c->session_id, nullptr);
    // The id comes from the pair named mining.notify, though the mining.set_difficulty pair with
    // "a" stands before it.
    EXPECT_STREQ(c->session_id, "b");
    EXPECT_EQ(extranonce1_of(c), "08000002");
    EXPECT_EQ(c->extranonce2_size, 4u);
    EXPECT_EQ(c->pending_difficulty, 1.0);
    EXPECT_EQ(run.log, std::vector<std::string>{"Stratum session id: b"});
}

TEST(StratumSubscribe, ASessionIdIsOfferedAgainOnTheNextSubscribe)
{
    stratum_peer peer;
    // Allocated with strdup because the context owns the id: the peer's destructor frees whatever
    // is there at the end, and by then the subscribe has put "b" in its place.
    peer.context()->session_id = strdup("b\"7");
    const subscribe_run run = run_subscribe(peer, {two_pairs});
    ASSERT_TRUE(run.ok);
    // A quote in the pool's id stays part of the value.
    EXPECT_EQ(run.requests,
              std::vector<std::string>{R"({"id": 1, "method": "mining.subscribe", "params": ["veltrum/2.4-vdl", "b\"7"]})"});
    EXPECT_STREQ(peer.context()->session_id, "b");
}

// A subscription without a session id still succeeds. These cases vary element 0 of the result,
// from which the id is taken, while the extranonces stay usable, so ok is true throughout and only
// the id and the debug message change.
TEST(StratumSubscribe, ReplyForms)
{
    const struct {
        const char* name;
        std::string reply;
        bool ok;
        const char* session_id;  // null: none
        std::vector<std::string> log;  // with debug on
    } cases[] = {
        {"the single pair directly as element 0 is no list of pairs",
         R"({"id": 1, "error": null, "result": [["mining.notify", "b"], "08000002", 4]})", true, nullptr,
         {"Failed to get Stratum session id"}},
        {"method names are compared ignoring case",
         R"({"id": 1, "error": null, "result": [[["Mining.Notify", "c"]], "0800", 2]})", true, "c", {"Stratum session id: c"}},
        {"a pair without a string method is skipped",
         R"({"id": 1, "error": null, "result": [[[1, "x"], ["mining.notify", "d"]], "0800", 2]})", true, "d",
         {"Stratum session id: d"}},
        {"the walk stops at an element that is not a pair",
         R"({"id": 1, "error": null, "result": [["x", ["mining.notify", "d"]], "0800", 2]})", true, nullptr,
         {"Failed to get Stratum session id"}},
    };
    for (const auto& c : cases) {
        // The session id messages appear only with debug on; without it, a successful subscribe
        // logs nothing.
        option_flags flags(true, false);
        // A new peer for each case, since an id left from the case before would be offered in the
        // request and would hide a missing one.
        stratum_peer peer;
        const subscribe_run run = run_subscribe(peer, {c.reply});
        EXPECT_EQ(run.ok, c.ok) << c.name;
        if (c.session_id) {
            ASSERT_NE(peer.context()->session_id, nullptr) << c.name;
            EXPECT_STREQ(peer.context()->session_id, c.session_id) << c.name;
        } else {
            EXPECT_EQ(peer.context()->session_id, nullptr) << c.name;
        }
        EXPECT_EQ(run.log, c.log) << c.name;
    }
}

// A reply that decodes but can't be used is treated like an error from the pool: the request goes
// out again without params, and the second failure is final. The size limit counts both
// extranonces: "0800000201" is 5 bytes, and 5 + 4 = 9 exceeds 8, while an empty extranonce1 with 9
// bytes fails on extranonce2 alone.
TEST(StratumSubscribe, UnusableRepliesFailTheAttemptAndTheRetryIsSentOnce)
{
    const struct {
        const char* name;
        std::string reply;
        std::string message;
    } cases[] = {
        {"extranonce2 size 0", R"({"id": 1, "error": null, "result": [[], "08000002", 0]})", "Failed to get extranonce2_size"},
        {"extranonce2 size not an integer", R"({"id": 1, "error": null, "result": [[], "08000002", "4"]})",
         "Failed to get extranonce2_size"},
        {"extranonce2 size negative", R"({"id": 1, "error": null, "result": [[], "08000002", -4]})",
         "Failed to get extranonce2_size"},
        {"extranonce1 not a string", R"({"id": 1, "error": null, "result": [[], 8000002, 4]})", "Failed to get extranonce1"},
        {"extranonces larger than the nonce field", R"({"id": 1, "error": null, "result": [[], "0800000201", 4]})",
         "Stratum subscription refused: extranonce1 of 5 bytes and extranonce2 of 4 bytes do not fit the 8-byte nonce"},
        {"an extranonce2 larger than the nonce field", R"({"id": 1, "error": null, "result": [[], "", 9]})",
         "Stratum subscription refused: extranonce1 of 0 bytes and extranonce2 of 9 bytes do not fit the 8-byte nonce"},
    };
    for (const auto& c : cases) {
        stratum_peer peer;
        // Stands for the size from an earlier subscription. It must survive both refusals, so the
        // new values may be stored only after the checks have passed.
        peer.context()->extranonce2_size = 2;
        // The same bad reply twice, once for the first request and once for the retry, which is
        // why the message is expected twice.
        const subscribe_run run = run_subscribe(peer, {c.reply, c.reply});
        EXPECT_FALSE(run.ok) << c.name;
        EXPECT_EQ(run.requests, (std::vector<std::string>{subscribe_first, subscribe_retry})) << c.name;
        EXPECT_EQ(run.log, (std::vector<std::string>{c.message, c.message})) << c.name;
        // Nothing of the refused subscription is kept.
        EXPECT_EQ(peer.context()->extranonce2_size, 2u) << c.name;
        EXPECT_EQ(peer.context()->extranonce1, nullptr) << c.name;
    }
}

// The first reply carries a pool error, the second is good. The result must come from the second
// one, and the error leaves no trace in the log because debug is off.
TEST(StratumSubscribe, AnErrorIsAnsweredByTheSingleRetry)
{
    stratum_peer peer;
    const subscribe_run run = run_subscribe(peer, {error_reply, two_pairs});
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.requests, (std::vector<std::string>{subscribe_first, subscribe_retry}));
    // Without debug only the retry's failure would be logged.
    EXPECT_EQ(run.log, std::vector<std::string>{});
    EXPECT_EQ(extranonce1_of(peer.context()), "08000002");
}

// Debug decides whether the first attempt's error is logged; the retry's error is logged either
// way. So the same two replies give the message once without debug and twice with it. The error
// array is printed over five lines, indented by three spaces.
TEST(StratumSubscribe, TwoErrorsFailAndTheRetrysErrorIsLoggedIndented)
{
    const struct {
        bool debug;
        std::vector<std::string> log;
    } cases[] = {
        {false, {"JSON-RPC call failed: [", "   20,", "   \"busy\",", "   null", "]"}},
        {true, {"JSON-RPC call failed: [", "   20,", "   \"busy\",", "   null", "]", "JSON-RPC call failed: [", "   20,",
                "   \"busy\",", "   null", "]"}},
    };
    for (const auto& c : cases) {
        option_flags flags(c.debug, false);
        stratum_peer peer;
        const subscribe_run run = run_subscribe(peer, {error_reply, error_reply});
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.requests.size(), 2u);
        // The indented text's later lines carry no stamp of their own.
        std::vector<std::string> log;
        // log_messages() marks a line without a stamp with "unstamped: ", which is 11 characters.
        // Cutting it off leaves the text as the JSON printer laid it out.
        for (const std::string& line : run.log) log.push_back(line.rfind("unstamped: ", 0) == 0 ? line.substr(11) : line);
        EXPECT_EQ(log, c.log) << c.debug;
    }
}

// The two replies fail in different ways. The first is not JSON, and its decode error is logged
// even without debug, unlike an error sent by the pool. The second decodes and has a null error
// but no result, so there is no reason to print.
TEST(StratumSubscribe, AnUndecodableReplyIsRetriedAndAReplyWithoutResultIsUnknown)
{
    stratum_peer peer;
    const subscribe_run run = run_subscribe(peer, {"{nonsense", R"({"id": 1, "error": null})"});
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.requests.size(), 2u);
    ASSERT_EQ(run.log.size(), 2u);
    EXPECT_EQ(run.log[0].rfind("JSON decode failed(1): ", 0), 0u) << run.log[0];
    EXPECT_EQ(run.log[1], "JSON-RPC call failed: (unknown reason)");
}

// A retry makes sense only on a connection that still answers. After the end of the stream the
// call gives up, and the drained text holds one request and not two.
TEST(StratumSubscribe, NoAnswerAtAllIsNotRetried)
{
    stratum_peer peer;
    // The log message names the host alone: the scheme and the port 3333 are cut from this URL.
    // The destructor frees the copy.
    peer.context()->connect_url = strdup("http://pool.example:3333");
    // Only the sending side is shut, so the request can still be written and drained below. With
    // close_pool() the send itself would fail and another message would be logged.
    peer.close_pool_side();
    // Starts as true so that the false checked below must come from the call.
    bool ok = true;
    const std::string err = capture_stderr([&] { ok = stratum_subscribe(peer.context()); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(peer.drain(), subscribe_first + "\n");
    // A pool that ends the connection at once is most often a TLS port given a plain client.
    EXPECT_EQ(log_messages(err), (std::vector<std::string>{
                                     "stratum_recv_line failed",
                                     "Stratum: the connection to pool.example ended before any answer to "
                                     "mining.subscribe (is it a TLS port? then use stratum+ssl://)"}));
}

TEST(StratumSubscribe, WithoutAConnectionTheSendFails)
{
    stratum_peer peer;
    peer.context()->socket = -1;
    bool ok = true;
    const std::string err = capture_stderr([&] { ok = stratum_subscribe(peer.context()); });
    EXPECT_FALSE(ok);
    // One message and no hint about TLS: the failure is in sending, before there is an answer to
    // wait for.
    EXPECT_EQ(log_messages(err), std::vector<std::string>{"stratum_subscribe send failed"});
}

namespace {

// The same three results for one authorize call.
struct log_in_run {
    bool ok;
    std::vector<std::string> requests;
    std::vector<std::string> log;
};

log_in_run run_log_in(stratum_peer& peer, const char* user, const char* password, std::vector<std::string> lines)
{
    log_in_run run;
    // The pool sends all its lines after the request: server calls, then the reply.
    std::string all;
    for (const std::string& line : lines) all += (all.empty() ? "" : "\n") + line;
    peer.answer({all});
    const std::string err =
        capture_stderr([&] { run.ok = stratum_log_in(peer.context(), user, password, stratum_dispatch_call); });
    run.requests = peer.finish();
    run.log = log_messages(err);
    return run;
}

}  // namespace

TEST(StratumLogIn, TheAuthorizeLineByteForByte)
{
    const struct {
        const char* user;
        const char* password;
        std::string line;
    } cases[] = {
        {"worker1", "x", R"({"id": 2, "method": "mining.authorize", "params": ["worker1", "x"]})"},
        {"", "", R"({"id": 2, "method": "mining.authorize", "params": ["", ""]})"},
        {"w.1-ü", "p a:ß", R"({"id": 2, "method": "mining.authorize", "params": ["w.1-ü", "p a:ß"]})"},
        // Characters that would change the line go in escaped.
        {"a\"b", "c\\d\n", R"({"id": 2, "method": "mining.authorize", "params": ["a\"b", "c\\d\u000a"]})"},
    };
    for (const auto& c : cases) {
        stratum_peer peer;
        const log_in_run run = run_log_in(peer, c.user, c.password, {R"({"id": 2, "result": true, "error": null})"});
        EXPECT_TRUE(run.ok) << c.line;
        EXPECT_EQ(run.requests, std::vector<std::string>{c.line});
        // The pool reads back exactly the user and password given.
        json_error_t error;
        // Parsing undoes the escaping, so this catches a line that looks right but means something
        // else.
        json_t* sent = json_loads(run.requests.at(0).c_str(), 0, &error);
        ASSERT_NE(sent, nullptr) << error.text;
        EXPECT_STREQ(json_string_value(json_array_get(json_object_get(sent, "params"), 0)), c.user);
        EXPECT_STREQ(json_string_value(json_array_get(json_object_get(sent, "params"), 1)), c.password);
        // Releases the tree last, because the strings compared above belong to it.
        json_decref(sent);
    }
}

// The mask applies to the dump and not to the line sent, which must carry the real password. It
// has eight stars for the six letters of "s3cret", so it doesn't show the length.
TEST(StratumLogIn, TheProtocolDumpMasksThePassword)
{
    option_flags flags(false, true);
    stratum_peer peer;
    const log_in_run run = run_log_in(peer, "worker1", "s3cret", {R"({"id": 2, "result": true, "error": null})"});
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.requests.at(0), R"({"id": 2, "method": "mining.authorize", "params": ["worker1", "s3cret"]})");
    EXPECT_EQ(run.log, (std::vector<std::string>{
                           R"(> {"id": 2, "method": "mining.authorize", "params": ["worker1", "********"]})",
                           R"(< {"id": 2, "result": true, "error": null})"}));
}

// Three lines arrive together after the authorize request. The difficulty is stored as pending,
// the version call is answered under its own id 9, and only the third line, which has no method,
// decides the login.
TEST(StratumLogIn, ServerCallsBeforeTheReplyAreHandledFirst)
{
    option_flags flags(true, false);
    stratum_peer peer;
    const log_in_run run = run_log_in(peer, "u", "p",
                                      {R"({"id": null, "method": "mining.set_difficulty", "params": [8]})",
                                       R"({"id": 9, "method": "client.get_version", "params": []})",
                                       R"({"id": 2, "result": true, "error": null})"});
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(peer.context()->pending_difficulty, 8.0);
    EXPECT_EQ(run.log, std::vector<std::string>{"Stratum difficulty set to 8"});
    // The responder took just the authorize line, so the version answer is still unread here. It
    // was sent before the login returned, so drain() finds it without waiting.
    EXPECT_EQ(peer.drain(), "{\"id\": 9, \"error\": null, \"result\": \"veltrum/2.4-vdl\"}\n");
}

// A login fails on a false or missing result, or on an error that is not null. A null result with
// a null error passes, and so does a true result with no error field.
TEST(StratumLogIn, Verdicts)
{
    const struct {
        std::string reply;
        bool ok;
        std::vector<std::string> log;
    } cases[] = {
        {R"({"id": 2, "result": true, "error": null})", true, {}},
        {R"({"id": 2, "result": true})", true, {}},
        {R"({"id": 2, "result": null, "error": null})", true, {}},
        {R"({"id": 2, "result": false, "error": null})", false, {"Stratum authentication failed"}},
        {R"({"id": 2, "error": null})", false, {"Stratum authentication failed"}},
        {R"({"id": 2, "result": true, "error": [24, "unauthorized", null]})", false, {"Stratum authentication failed"}},
        // The first line that is no server call is the reply, whatever its id.
        {R"({"id": 7, "result": false})", false, {"Stratum authentication failed"}},
    };
    for (const auto& c : cases) {
        stratum_peer peer;
        const log_in_run run = run_log_in(peer, "u", "p", {c.reply});
        EXPECT_EQ(run.ok, c.ok) << c.reply;
        EXPECT_EQ(run.log, c.log) << c.reply;
    }
}

TEST(StratumLogIn, AnUndecodableReplyOrNoneFails)
{
    stratum_peer peer;
    log_in_run run = run_log_in(peer, "u", "p", {"[1, 2"});
    EXPECT_FALSE(run.ok);
    // The dispatcher tries it first, then the reply is judged: both say why.
    ASSERT_EQ(run.log.size(), 2u);
    for (const std::string& line : run.log) EXPECT_EQ(line.rfind("JSON decode failed(1): ", 0), 0u) << line;

    stratum_peer closed;
    closed.close_pool_side();
    bool ok = true;
    const std::string err =
        capture_stderr([&] { ok = stratum_log_in(closed.context(), "u", "p", stratum_dispatch_call); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(log_messages(err), std::vector<std::string>{"stratum_recv_line failed"});
}

// Calls the search directly on a parsed result. In the second case the first entry of element 0 is
// the string "mining.notify" and not a pair, so the walk ends there. An id that is the number 5
// counts as none, and where two pairs match, "e" wins as the first, whatever its case. A result
// that is an object gives null too.
TEST(FindNotifySessionId, ElementZeroMustBeAListOfPairs)
{
    const struct {
        const char* result;
        const char* id;
    } cases[] = {
        {R"([[["mining.set_difficulty", "a"], ["mining.notify", "b"]], "00", 1])", "b"},
        {R"([["mining.notify", "b"], "00", 1])", nullptr},
        {R"(["x", "00", 1])", nullptr},
        {R"([[["mining.notify", 5]], "00", 1])", nullptr},
        {R"([[], "00", 1])", nullptr},
        {R"([[["MINING.NOTIFY", "e"], ["mining.notify", "f"]]])", "e"},
        {R"({"a": 1})", nullptr},
    };
    for (const auto& c : cases) {
        json_error_t error;
        json_t* result = json_loads(c.result, 0, &error);
        ASSERT_NE(result, nullptr) << c.result;
        const char* id = find_notify_session_id(result);
        if (c.id)
            EXPECT_STREQ(id, c.id) << c.result;
        else
            EXPECT_EQ(id, nullptr) << c.result;
        // Comes after the comparison, so the test doesn't need the id to outlive the tree.
        json_decref(result);
    }
}
