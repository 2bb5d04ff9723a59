#include "work/submit.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "base/state.h"
#include "gpu/m7_reference.h"
#include "net/hex.h"
#include "net/pool_list.h"
#include "net/stratum_context.h"
#include "tests/unit/net/http_test_server.h"
#include "tests/unit/net/network_state.h"
#include "tests/unit/support/test_data.h"

namespace {

// A work with every header byte distinct, hdr_d 0x0102030405060708, nonce_hi 0xdeadbeef.
work solved_work()
{
    work w;
    std::memset(&w, 0, sizeof w);
    for (int i = 0; i < 122; i++) w.data[i] = uint8_t(i + 1);
    // Stored backwards, so the bytes 08 07 .. 01 read as 0x0102030405060708 in little-endian
    // order. The Stratum line prints that number with its highest digit first, which a plain dump
    // of the bytes would not give.
    for (int i = 0; i < 8; i++) w.data[96 + i] = uint8_t(8 - i);
    const uint8_t nonce_hi[4] = {0xef, 0xbe, 0xad, 0xde};
    std::memcpy(w.data + 116, nonce_hi, 4);
    return w;
}

// The work comes by value, so the caller's record stays as it is, but the copy shares the job_id
// and extranonce2 pointers and must not release them. A null line becomes the text (null), since a
// std::string cannot be built from a null pointer.
std::string submit_line(const char* user, work w)
{
    char* line = stratum_submit_line(user, &w);
    std::string text = line ? line : "(null)";
    std::free(line);
    return text;
}

}  // namespace

TEST(StratumSubmitLine, IsTheFixedTemplateWithTheWorksFields)
{
    work w = solved_work();
    w.job_id = const_cast<char*>("1b4e");
    // The bytes 00 and 01 show that small values keep their leading zero: the text must be
    // 0001abff. The work merely points at this stack array.
    uint8_t extranonce2[4] = {0x00, 0x01, 0xab, 0xff};
    w.extranonce2 = extranonce2;
    w.extranonce2_size = 4;
    EXPECT_EQ(submit_line("worker.1", w),
              "{\"method\": \"mining.submit\", \"params\": [\"worker.1\", \"1b4e\", \"0001abff\", "
              "\"0102030405060708\", \"deadbeef\"], \"id\":4}");

    // Without an extranonce2 or a job id, their texts are empty.
    w.extranonce2 = nullptr;
    w.extranonce2_size = 0;
    w.job_id = nullptr;
    EXPECT_EQ(submit_line("", w),
              "{\"method\": \"mining.submit\", \"params\": [\"\", \"\", \"\", \"0102030405060708\", \"deadbeef\"], "
              "\"id\":4}");
}

TEST(StratumSubmitLine, QuotesInUserOrJobIdCannotAddMembers)
{
    work w = solved_work();
    // Written out raw, this id would close params after two entries and add the members id and x
    // to the request.
    const std::string job = "j\"], \"id\":9, \"x\": [\"";
    w.job_id = const_cast<char*>(job.c_str());
    const std::string user = "al\\ice\"";
    const std::string line = submit_line(user.c_str(), w);
    json_error_t error;
    // Parsed rather than compared as text, so the test holds for whichever valid escaping the line
    // uses.
    json_t* decoded = json_loads(line.c_str(), 0, &error);
    ASSERT_NE(decoded, nullptr) << line << ": " << error.text;
    // A borrowed reference, like the values read below, so the json_decref on decoded has to come
    // after the last check.
    const json_t* params = json_object_get(decoded, "params");
    EXPECT_EQ(json_array_size(params), 5u);
    EXPECT_STREQ(json_string_value(json_array_get(params, 0)), user.c_str());
    EXPECT_STREQ(json_string_value(json_array_get(params, 1)), job.c_str());
    EXPECT_EQ(json_integer_value(json_object_get(decoded, "id")), 4);
    EXPECT_EQ(json_object_get(decoded, "x"), nullptr);
    json_decref(decoded);
}

TEST(GetworkSubmitRequest, CarriesThe122HeaderBytesAsHex)
{
    work w = solved_work();
    w.data[122] = 0x55;  // past the header: never sent
    char* request = getwork_submit_request(&w);
    ASSERT_NE(request, nullptr);
    // 122 bytes give 244 digits. If the byte at index 122 were sent too, an extra 55 would stand
    // before the closing quote.
    EXPECT_EQ(std::string(request),
              "{\"method\": \"getwork\", \"params\": [ \"" + to_hex(w.data, 122) + "\" ], \"id\":1}\r\n");
    std::free(request);
}

// Starts from a share that counts as current, so a test has to change something before it is
// dropped as stale.
class SubmitUpstreamWork : public network_state_test {
protected:
    void SetUp() override
    {
        network_state_test::SetUp();
        handle = curl_easy_init();
        share = solved_work();
        // The current work is the same work (bytes 0..95); past them it may differ.
        std::memcpy(current_work.data, share.data, 96);
        // The stale check compares with the published head, so the bytes copied above take effect
        // only from here on.
        publish_current_work_head();
    }
    void TearDown() override
    {
        curl_easy_cleanup(handle);
        network_state_test::TearDown();
    }

    // Runs one submission against url, returns its result and leaves what it wrote to standard
    // error in logged.
    bool submit(const std::string& url, std::string* logged)
    {
        set_text(&opt.url, url);
        bool ok = false;
        *logged = capture_stderr([&] { ok = submit_upstream_work(handle, &share); });
        return ok;
    }

    CURL* handle = nullptr;
    work share;
};

TEST_F(SubmitUpstreamWork, GetworkVerdictIsReportedAtOnce)
{
    http_test_server server({http_reply(200, R"({"result": true, "error": null, "id": 1})")});
    std::string logged;
    EXPECT_TRUE(submit(server.url(), &logged));
    EXPECT_EQ(log_messages(logged), std::vector<std::string>{"accepted: 1/1 (100.00%), 0.00 khash/s (yay!!!)"});
    const std::vector<std::string> received = server.requests(1);
    ASSERT_EQ(received.size(), 1u);
    // The body starts after the blank line that ends the HTTP headers; the 4 steps over its
    // "\r\n\r\n".
    const std::string body = received[0].substr(received[0].find("\r\n\r\n") + 4);
    EXPECT_EQ(body, "{\"method\": \"getwork\", \"params\": [ \"" + to_hex(share.data, 122) + "\" ], \"id\":1}\r\n");
}

// The counters run on through the table, so the expected lines depend on the order of the cases:
// three rejections lead to 0/3, the accepted fourth share gives 1/4 (25.00%), and two more
// rejections 1/6 (16.67%).
TEST_F(SubmitUpstreamWork, GetworkRejectionsAreJudgedNotRetried)
{
    opt.debug = true;
    // A JSON true is accepted here when no error comes with it and the status is 200; the string
    // "true" is a rejection, and so is true beside an error or under status 503. The reason is
    // taken from the error first (its message, the second array element or the string itself),
    // ahead of the X-Reject-Reason header. An error without a text is reported by its HTTP status.
    const struct {
        std::string reply;
        std::vector<std::string> lines;
    } cases[] = {
        {http_reply(200, R"({"result": false, "error": null})", {"X-Reject-Reason: high-hash"}),
         {"accepted: 0/1 (0.00%), 0.00 khash/s (booooo)", "DEBUG: reject reason: high-hash"}},
        {http_reply(200, R"({"result": null})"), {"accepted: 0/2 (0.00%), 0.00 khash/s (booooo)"}},
        {http_reply(200, R"({"result": "true"})"), {"accepted: 0/3 (0.00%), 0.00 khash/s (booooo)"}},
        {http_reply(200, R"({"result": true})", {"X-Reject-Reason: but why"}),
         {"accepted: 1/4 (25.00%), 0.00 khash/s (yay!!!)", "DEBUG: reject reason: but why"}},
        // A node that refuses with an error, in any shape and with any status, has answered:
        // the share is judged once, never sent again.
        {http_reply(200, R"({"result": null, "error": {"code": -1, "message": "duplicate"}, "id": 1})"),
         {"accepted: 1/5 (20.00%), 0.00 khash/s (booooo)", "DEBUG: reject reason: duplicate"}},
        {http_reply(200, R"({"result": true, "error": [23, "low difficulty", null]})", {"X-Reject-Reason: other"}),
         {"accepted: 1/6 (16.67%), 0.00 khash/s (booooo)", "DEBUG: reject reason: low difficulty"}},
        {http_reply(500, R"({"result": null, "error": "stale-work"})"),
         {"accepted: 1/7 (14.29%), 0.00 khash/s (booooo)", "DEBUG: reject reason: stale-work"}},
        {http_reply(400, R"({"error": {"code": 5}})"),
         {"accepted: 1/8 (12.50%), 0.00 khash/s (booooo)", "DEBUG: reject reason: HTTP status 400"}},
        {http_reply(503, R"({"result": true, "error": null})"),
         {"accepted: 1/9 (11.11%), 0.00 khash/s (booooo)", "DEBUG: reject reason: HTTP status 503"}},
        {http_reply(200, R"({"error": null})"), {"accepted: 1/10 (10.00%), 0.00 khash/s (booooo)"}},
    };
    for (const auto& c : cases) {
        http_test_server server({c.reply});
        std::string logged;
        // Rejections return true as well, because false makes the workio thread send the same
        // share again.
        EXPECT_TRUE(submit(server.url(), &logged));
        EXPECT_EQ(log_messages(logged), c.lines);
    }
}

// An object with neither result nor error is no answer, under status 200 and 500 alike, whereas
// {"error": null} above was judged a rejection. The share stays uncounted and can be sent again.
TEST_F(SubmitUpstreamWork, FailedExchangeReportsFalseAndCountsNothing)
{
    const struct {
        std::string reply;
        std::string first_line;
    } cases[] = {
        // No answer: a body that says nothing, an error page, or nothing decodable.
        {http_reply(500, "{}"), "HTTP request failed: The requested URL returned error: 500"},
        {http_reply(502, "<html>Bad gateway</html>"), "HTTP request failed: The requested URL returned error: 502"},
        {http_reply(200, R"({"id": 1})"), "JSON-RPC call failed: (unknown reason)"},
        {http_reply(200, "not json"), "JSON decode failed(1): "},
    };
    for (const auto& c : cases) {
        http_test_server server({c.reply});
        std::string logged;
        EXPECT_FALSE(submit(server.url(), &logged));
        const std::vector<std::string> lines = log_messages(logged);
        ASSERT_EQ(lines.size(), 2u) << logged;
        // rfind with position 0 can match only at the start, so this is a prefix test that leaves
        // the JSON parser's own wording open.
        EXPECT_EQ(lines[0].rfind(c.first_line, 0), 0u) << logged;
        EXPECT_EQ(lines[1], "submit_upstream_work json_rpc_call failed");
    }
    EXPECT_EQ(shares_accepted + shares_rejected, 0u);
}

TEST_F(SubmitUpstreamWork, StaleWorkIsDroppedSilentlyUnlessOldWorkIsAccepted)
{
    // Samples of the compared range 0..95, including both ends. Flipping the lowest bit turns
    // current_work into another work, and the second flip at the end of the loop restores it for
    // the next byte.
    for (int byte : {0, 31, 64, 95}) {
        current_work.data[byte] ^= 1;
        publish_current_work_head();
        // Has no reply to give; it is there to show that no request arrives.
        http_test_server server({});
        std::string logged;
        opt.debug = false;
        EXPECT_TRUE(submit(server.url(), &logged)) << byte;
        EXPECT_EQ(logged, "") << byte;
        opt.debug = true;
        EXPECT_TRUE(submit(server.url(), &logged)) << byte;
        EXPECT_EQ(log_messages(logged), std::vector<std::string>{"DEBUG: stale work detected, discarding"}) << byte;
        EXPECT_TRUE(server.requests().empty()) << byte;
        current_work.data[byte] ^= 1;
        publish_current_work_head();
    }
    EXPECT_EQ(shares_accepted + shares_rejected, 0u);

    // After a long poll that allowed old work, the same share goes out.
    current_work.data[10] ^= 1;
    publish_current_work_head();
    // Byte 10 still differs from the share's, so it is this flag that lets the share through.
    old_work_accepted = true;
    http_test_server server({http_reply(200, R"({"result": true})")});
    std::string logged;
    EXPECT_TRUE(submit(server.url(), &logged));
    EXPECT_EQ(server.requests(1).size(), 1u);
    EXPECT_EQ(shares_accepted, 1u);
}

TEST_F(SubmitUpstreamWork, StaleCheckReadsThePublishedHeadNotTheLiveWork)
{
    // A writer that has not yet published (it still holds current_work_lock) is not seen
    // half-way: the check compares with the last published head.
    current_work.data[5] ^= 1;
    http_test_server server({http_reply(200, R"({"result": true})")});
    std::string logged;
    EXPECT_TRUE(submit(server.url(), &logged));
    // A check against current_work itself would have found byte 5 changed and sent nothing.
    EXPECT_EQ(server.requests(1).size(), 1u);
}

TEST_F(SubmitUpstreamWork, WorkDifferingOnlyFromByte96IsNotStale)
{
    // 96 is the first byte outside the compared range and 121 the last of the header.
    for (int byte : {96, 111, 112, 121}) current_work.data[byte] ^= 0xFF;
    publish_current_work_head();
    http_test_server server({http_reply(200, R"({"result": true})")});
    std::string logged;
    EXPECT_TRUE(submit(server.url(), &logged));
    EXPECT_EQ(shares_accepted, 1u);
}

namespace {

// The Stratum route of a submission: the process's Stratum record with extranonce1 71 72 (the
// share's bytes 112 and 113) and a socketpair standing in for the pool's connection, and a
// share whose nonce meets pool difficulty 1/256 but not 10^6. Everything goes back afterwards.
class StratumSubmission : public SubmitUpstreamWork {
protected:
    void SetUp() override
    {
        // Has to run first: it fills share, and find_share then overwrites the nonce in bytes
        // 116..119. Those lie past the 96 bytes compared, so the head need not be published again.
        SubmitUpstreamWork::SetUp();
        stratum_active = true;
        share.job_id = const_cast<char*>("j1");
        find_share(easy_difficulty, hard_difficulty);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        // received() reads until nothing is left, and on a blocking socket its last recv would
        // wait forever.
        fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
        stratum.socket = fds[0];
        pool_fd = fds[1];
        // Allocated with malloc because TearDown releases it with free. Bytes 112 and 113 of
        // solved_work hold 113 and 114, that is 0x71 and 0x72, so the share fits this extranonce1.
        stratum.extranonce1 = static_cast<uint8_t*>(std::malloc(2));
        stratum.extranonce1[0] = 0x71;
        stratum.extranonce1[1] = 0x72;
        stratum.extranonce1_size = 2;
    }
    void TearDown() override
    {
        close(stratum.socket);
        close(pool_fd);
        stratum.socket = -1;
        std::free(stratum.extranonce1);
        // The record outlives the test, so it must not keep a pointer to freed memory, nor jobs
        // that a later test would find live.
        stratum.extranonce1 = nullptr;
        stratum.extranonce1_size = 0;
        live_jobs_clear(&stratum.live_jobs);
        SubmitUpstreamWork::TearDown();
    }

    // nonce_hi of the share: the first from 0 whose header meets easy but not hard.
    void find_share(double easy, double hard)
    {
        uint8_t easy_target[32], hard_target[32];
        // target_from_difficulty takes the pool difficulty divided by 65536: a pool difficulty of
        // 10^6 is passed as about 15.26.
        target_from_difficulty(easy_target, easy / 65536);
        target_from_difficulty(hard_target, hard / 65536);
        for (uint32_t nonce = 0; nonce < 100000; nonce++) {
            std::memcpy(share.data + 116, &nonce, 4);
            if (m7_header_meets_target(share.data, easy_target) && !m7_header_meets_target(share.data, hard_target))
                return;
        }
        // FAIL can only be used in a function returning void, which is why the nonce is left in
        // share and not returned.
        FAIL() << "no share found";
    }

    // A job the pool sent, with the share's header as its content unless other_content; clean
    // voids the others.
    void notify(const char* job_id, double difficulty, bool clean, bool other_content = false)
    {
        uint8_t layout[122];
        std::memcpy(layout, share.data, sizeof layout);
        std::memset(layout + 112, 0, 8);
        if (other_content) layout[0] ^= 0xFF;
        live_jobs_note(&stratum.live_jobs, strdup(job_id), difficulty, clean, layout, 0);
    }

    // What the miner sent to the pool so far.
    std::string received()
    {
        // recv takes the bytes out of the socket, so a call returns what has arrived since the one
        // before. The loop ends when recv reports an error on the empty socket.
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = recv(pool_fd, buffer, sizeof buffer, 0)) > 0) text.append(buffer, size_t(n));
        return text;
    }

    static constexpr double easy_difficulty = 1.0 / 256;
    static constexpr double hard_difficulty = 1e6;
    int pool_fd = -1;
};

}  // namespace

TEST_F(StratumSubmission, OnlySharesOfLiveJobsAtTheirDifficultyGoOut)
{
    opt.debug = true;
    const std::string stale = "DEBUG: stale work detected, discarding";
    const struct {
        const char* name;
        std::vector<std::pair<const char*, bool>> notifies;  // job id, clean; at the easy difficulty
        double raised;         // >0: the last notify of j1 brings this difficulty; <0: new content
        uint8_t extranonce1_1; // the connection's second extranonce1 byte
        bool old_work;         // a long poll allowed old work
        bool sent;
        std::vector<std::string> log;
    } cases[] = {
        {"the current job", {{"j1", true}}, 0, 0x72, false, true, {}},
        {"an older job that newer non-clean jobs left live", {{"j1", true}, {"j2", false}, {"j3", false}}, 0, 0x72,
         false, true, {}},
        {"a job voided by a clean job", {{"j1", false}, {"j2", true}}, 0, 0x72, false, false, {stale}},
        {"a job the pool never sent on this connection", {{"j2", true}}, 0, 0x72, false, false, {stale}},
        {"work of an earlier subscription's extranonce1", {{"j1", true}}, 0, 0x73, false, false, {stale}},
        {"submitold does not revive a voided job", {{"j1", false}, {"j2", true}}, 0, 0x72, true, false, {stale}},
        {"below the difficulty the pool last attached", {{"j1", true}}, hard_difficulty, 0x72, false, false,
         {"DEBUG: share below the job's difficulty 1e+06, discarding"}},
        {"the job id sent again with new content", {{"j1", true}}, -1, 0x72, false, false, {stale}},
    };
    for (const auto& c : cases) {
        live_jobs_clear(&stratum.live_jobs);
        for (const auto& [job_id, clean] : c.notifies) notify(job_id, easy_difficulty, clean);
        if (c.raised > 0) notify("j1", c.raised, false);
        if (c.raised < 0) notify("j1", easy_difficulty, false, true);
        stratum.extranonce1[1] = c.extranonce1_1;
        old_work_accepted = c.old_work;
        // The current work is another job's: over Stratum its bytes play no part.
        current_work.data[0] ^= 0xFF;
        publish_current_work_head();
        std::string logged;
        EXPECT_TRUE(submit("http://127.0.0.1:1/", &logged)) << c.name;
        EXPECT_EQ(log_messages(logged), c.log) << c.name;
        char* line = stratum_submit_line(opt.user, &share);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(received(), c.sent ? std::string(line) + "\n" : "") << c.name;
        std::free(line);
    }
    EXPECT_EQ(shares_accepted + shares_rejected, 0u);
}

TEST_F(StratumSubmission, StratumLineThatCannotBeSentReportsFalse)
{
    // Makes the job live, so the share passes the checks and gets as far as the send.
    notify("j1", easy_difficulty, true);
    close(stratum.socket);
    // Also keeps TearDown from closing the old descriptor number a second time.
    stratum.socket = -1;  // no connection: the send fails
    std::string logged;
    EXPECT_FALSE(submit("http://127.0.0.1:1/", &logged));
    EXPECT_EQ(log_messages(logged), std::vector<std::string>{"submit_upstream_work stratum_send_line failed"});
    EXPECT_EQ(shares_accepted + shares_rejected, 0u);
}

// A pool switch ends the session whose work a share solved: the share is dropped and counted as
// stale for its own pool, and sent nowhere, over either route; a share of the new session goes
// out.
TEST_F(StratumSubmission, ShareOfAnEndedPoolSessionGoesNowhere)
{
    opt.debug = true;
    const std::vector<std::string> stale = {"DEBUG: stale work detected, discarding"};
    for (const bool over_stratum : {true, false}) {
        pool_list_reset();
        stratum_active = over_stratum;
        share.job_id = over_stratum ? const_cast<char*>("j1") : nullptr;
        notify("j1", easy_difficulty, true);
        share.pool = 0;
        share.pool_serial = pool_serial();
        const uint32_t serial = pool_list_switch(1);
        http_test_server server({http_reply(200, R"({"result": true})")});
        std::string logged;
        EXPECT_TRUE(submit(server.url(), &logged)) << over_stratum;
        EXPECT_EQ(log_messages(logged), stale) << over_stratum;
        EXPECT_EQ(received(), "") << over_stratum;
        EXPECT_TRUE(server.requests().empty()) << over_stratum;
        EXPECT_EQ(pool_list_snapshot().at(0).stale, 1u) << over_stratum;

        // Work of the session now in force is the new pool's, and its share goes out.
        share.pool = 1;
        share.pool_serial = serial;
        EXPECT_TRUE(submit(server.url(), &logged)) << over_stratum;
        if (over_stratum) {
            EXPECT_EQ(log_messages(logged), std::vector<std::string>{});
            EXPECT_NE(received().find("\"mining.submit\""), std::string::npos);
        } else {
            EXPECT_EQ(log_messages(logged), std::vector<std::string>{"accepted: 1/1 (100.00%), 0.00 khash/s (yay!!!)"});
            EXPECT_EQ(server.requests(1).size(), 1u);
        }
    }
    share.job_id = nullptr;
    pool_list_reset();
}

// A getwork node sent the miner to Stratum (X-Stratum) while shares of its work were still on
// their way: each goes to the node over getwork while its work is current there, never onto
// the Stratum connection (where it would go without a job id). When the node no longer answers,
// the share is dropped and counted stale at once: retries would hold the Stratum shares behind
// it, and using them up would end the program.
TEST_F(StratumSubmission, AGetworkShareAfterTheSwitchToStratumGoesToItsNodeOrNowhere)
{
    pool_list_reset();
    share.job_id = nullptr;
    share.pool = 0;
    share.pool_serial = pool_serial();
    notify("j1", easy_difficulty, true);
    const struct {
        const char* name;
        bool node_answers;
        bool stale;            // the current work is no longer the node's
        bool sent_to_node;
        std::vector<std::string> log;
        unsigned accepted, stale_count;
    } cases[] = {
        {"the node takes it", true, false, true, {"accepted: 1/1 (100.00%), 0.00 khash/s (yay!!!)"}, 1, 0},
        {"stale at the node", true, true, false, {"DEBUG: stale work detected, discarding"}, 1, 1},
        {"the node has gone", false, false, false, {}, 1, 2},
    };
    for (const auto& c : cases) {
        opt.debug = true;
        if (c.stale) current_work.data[0] ^= 0xFF;
        publish_current_work_head();
        http_test_server server({http_reply(200, R"({"result": true})")});
        std::string logged;
        EXPECT_TRUE(submit(c.node_answers ? server.url() : "http://127.0.0.1:1/", &logged)) << c.name;
        if (c.node_answers) {
            EXPECT_EQ(log_messages(logged), c.log) << c.name;
        } else {
            const std::vector<std::string> lines = log_messages(logged);
            ASSERT_EQ(lines.size(), 3u) << logged;
            EXPECT_EQ(lines[0].rfind("HTTP request failed: ", 0), 0u) << logged;
            EXPECT_EQ(lines[1], "submit_upstream_work json_rpc_call failed");
            EXPECT_EQ(lines[2], "the getwork node that issued the share has not answered since the switch to "
                                "Stratum: share dropped as stale");
        }
        EXPECT_EQ(server.requests(c.sent_to_node ? 1 : 0).size(), c.sent_to_node ? 1u : 0u) << c.name;
        EXPECT_EQ(received(), "") << c.name;
        EXPECT_EQ(shares_accepted, c.accepted) << c.name;
        EXPECT_EQ(pool_list_snapshot().at(0).stale, c.stale_count) << c.name;
        if (c.stale) current_work.data[0] ^= 0xFF;
    }
    pool_list_reset();
}
