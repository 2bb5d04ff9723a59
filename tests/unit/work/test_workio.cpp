/*
 * Runs the real workio thread against a local HTTP server and checks what it logs, sends and hands
 * back. A test queues fetch or submit requests on record 1; fetched work comes back through the
 * requester's queue 0, and a Stratum address through queue 3. The thread ends on a null item or
 * when one request has used up its retries, and it freezes its queue on the way out. A run
 * therefore has to contain one of these two endings, and a test that runs the thread again calls
 * SetUp in between.
 */
#include "work/workio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/queue.h"
#include "base/state.h"
#include "tests/unit/net/http_test_server.h"
#include "tests/unit/net/network_state.h"
#include "tests/unit/support/test_data.h"

namespace {

// The seed makes headers distinguishable, so a test can tell which reply the work came from: seed
// 1 gives the bytes 01 to 7a, seed 2 gives 02 to 7b.
std::string header_of(uint8_t seed)
{
    std::vector<uint8_t> bytes(122);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(seed + i);
    return to_hex(bytes);
}

const std::string easy_target(64, 'f');

std::string getwork_reply(const std::string& header)
{
    return http_reply(200, R"({"result": {"data": ")" + header + R"(", "target": ")" + easy_target +
                               R"("}, "error": null, "id": 0})");
}

bool matches_got_new_work(const std::string& line)
{
    // The time varies from run to run, so the line is matched by pattern.
    return std::regex_match(line, std::regex("DEBUG: got new work in [0-9]+ ms"));
}

// Builds a heap request that belongs to the thread once it is queued. solved is duplicated, so
// several requests can be made from one record and each owns its work; without it the zeroed work
// pointer stays null, as for a fetch.
workio_request* new_request(int kind, thread_record* requester, const work* solved = nullptr)
{
    auto* request = static_cast<workio_request*>(calloc(1, sizeof(workio_request)));
    request->kind = kind;
    request->requester = requester;
    if (solved) {
        request->work = static_cast<work*>(calloc(1, sizeof(work)));
        duplicate_work(request->work, solved);
    }
    return request;
}

}  // namespace

class WorkioThread : public network_state_test {
protected:
    void SetUp() override
    {
        network_state_test::SetUp();
        // Retries follow at once, which is also why the expected lines say 0 seconds.
        opt.retry_pause = 0;
    }

    // Runs the workio thread on record 1 with the given requests (a null ends it, unless it
    // ends itself first) and returns what it logged.
    std::string run(const std::string& url, const std::vector<workio_request*>& requests)
    {
        // Set before the thread starts, so its first request already goes to this server.
        set_text(&opt.url, url);
        return capture_stderr([&] {
            std::thread thread(workio_thread, &records[1]);
            for (workio_request* request : requests)
                if (!queue_push(queue(1), request)) free_workio_request(request);
            // Joined inside the capture, so the log is complete when it is returned. This waits
            // forever if the requests give the thread no reason to end.
            thread.join();
        });
    }
};

TEST_F(WorkioThread, FetchHandsTheDecodedWorkToTheRequester)
{
    opt.debug = true;
    http_test_server server({getwork_reply(header_of(1))});
    const std::string logged = run(server.url(), {new_request(fetch, &records[0]), nullptr});
    const std::vector<std::string> lines = log_messages(logged);
    ASSERT_EQ(lines.size(), 1u) << logged;
    EXPECT_TRUE(matches_got_new_work(lines[0])) << lines[0];
    auto* fetched = static_cast<work*>(pop(0));
    ASSERT_NE(fetched, nullptr);
    EXPECT_EQ(to_hex(fetched->data, 122), header_of(1));
    EXPECT_EQ(to_hex(fetched->target, 32), easy_target);
    EXPECT_EQ(fetched->job_id, nullptr);
    free(fetched);
    // The request went to the url option with the fixed getwork request.
    const std::vector<std::string> received = server.requests(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].substr(received[0].find("\r\n\r\n") + 4), "{\"method\": \"getwork\", \"params\": [], \"id\":0}\r\n");
    // A null item ended the thread, which froze its queue.
    EXPECT_FALSE(queue_push(queue(1), nullptr));
}

TEST_F(WorkioThread, RetriesCountAfterTheFirstAttempt)
{
    const struct {
        int retries;
        int failures;  // replies that fail before one succeeds (or the end)
        bool ends;
    } cases[] = {{0, 1, true}, {2, 3, true}, {2, 2, false}, {-1, 3, false}};
    // With 2 retries there are 3 attempts in all: three failures end the thread, while after two
    // the third attempt succeeds. With -1 the failures have no limit.
    for (const auto& c : cases) {
        opt.retries = c.retries;
        std::vector<std::string> replies(size_t(c.failures), http_reply(500, "{}"));
        replies.push_back(getwork_reply(header_of(2)));
        http_test_server server(replies);
        std::vector<workio_request*> requests{new_request(fetch, &records[0])};
        // A thread that runs out of retries ends by itself and needs no null item.
        if (!c.ends) requests.push_back(nullptr);
        const std::vector<std::string> lines = log_messages(run(server.url(), requests));

        std::vector<std::string> expected;
        for (int i = 0; i < c.failures; i++) {
            expected.push_back("HTTP request failed: The requested URL returned error: 500");
            const bool last = c.ends && i == c.failures - 1;
            expected.push_back(last ? "json_rpc_call failed, terminating workio thread"
                                    : "json_rpc_call failed, retry after 0 seconds");
        }
        EXPECT_EQ(lines, expected) << "retries " << c.retries;
        // One request per failure, plus the successful one if the thread lives on: 3 for the
        // second case as well as for the third.
        EXPECT_EQ(server.requests(size_t(c.failures + (c.ends ? 0 : 1))).size(), size_t(c.failures + (c.ends ? 0 : 1)));
        auto* fetched = static_cast<work*>(pop(0, c.ends ? 50 : 1000));
        EXPECT_EQ(fetched != nullptr, !c.ends) << "retries " << c.retries;
        free(fetched);
        EXPECT_FALSE(queue_push(queue(1), nullptr));  // the thread froze its queue on the way out
        // The thread has frozen queue 1, and the next case needs one that accepts requests again.
        SetUp();
        opt.retries = -1;
    }
}

TEST_F(WorkioThread, NoGetworkFailsEveryAttemptUnlessTheReplySwitchesToStratum)
{
    getwork_enabled = false;
    opt.retries = 1;
    {
        http_test_server server({getwork_reply(header_of(3)), getwork_reply(header_of(3))});
        EXPECT_EQ(log_messages(run(server.url(), {new_request(fetch, &records[0])})),
                  (std::vector<std::string>{"No usable protocol", "json_rpc_call failed, retry after 0 seconds",
                                            "No usable protocol", "json_rpc_call failed, terminating workio thread"}));
        // Both replies held valid work, so the failures come from getwork being switched off and
        // not from the exchange.
        EXPECT_EQ(server.requests(2).size(), 2u);  // the request is sent all the same
    }
    SetUp();
    getwork_enabled = false;
    http_test_server stratum_reply({http_reply(200, R"({"result": null})", {"X-Stratum: stratum+tcp://127.0.0.1:3333"})});
    const std::string logged = run(stratum_reply.url(), {new_request(fetch, &records[0]), nullptr});
    EXPECT_EQ(logged, "");
    EXPECT_TRUE(stratum_active);
    auto* fetched = static_cast<work*>(pop(0));
    ASSERT_NE(fetched, nullptr);
    // The switch to Stratum counts as a successful fetch, but the work handed over is all zero.
    // The miner's work selection checks stratum_active after a fetch and does not use it.
    work zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(fetched, &zero, sizeof zero), 0);
    free(fetched);
    char* url = static_cast<char*>(pop(3));
    ASSERT_NE(url, nullptr);
    EXPECT_STREQ(url, "stratum+tcp://127.0.0.1:3333");
    free(url);
}

TEST_F(WorkioThread, FailedDecodeIsAFailedAttempt)
{
    opt.retries = 1;
    // The first reply decodes to 1 byte where the header needs 122. That uses up the first
    // attempt, and the single retry brings the good work.
    http_test_server server({http_reply(200, R"({"result": {"data": "00", "target": "00"}})"),
                             getwork_reply(header_of(4))});
    EXPECT_EQ(log_messages(run(server.url(), {new_request(fetch, &records[0]), nullptr})),
              (std::vector<std::string>{"JSON invalid data", "json_rpc_call failed, retry after 0 seconds"}));
    auto* fetched = static_cast<work*>(pop(0));
    ASSERT_NE(fetched, nullptr);
    EXPECT_EQ(to_hex(fetched->data, 122), header_of(4));
    free(fetched);
}

TEST_F(WorkioThread, SubmissionIsRetriedOnlyWhenTheExchangeFails)
{
    work solved;
    std::memset(&solved, 0, sizeof solved);
    publish_current_work_head();  // the same work as the current one
    // First share: a failure, a reply without result, a rejection. Second share: three
    // failures, the last of which uses up its own two retries.
    http_test_server server({http_reply(500, "{}"), http_reply(200, "{}"), http_reply(200, R"({"result": false})"),
                             http_reply(500, "{}"), http_reply(500, "{}"), http_reply(500, "{}")});
    // The count starts anew with each request. The first share fails twice and is answered on its
    // third attempt; if those failures carried over, the second share would end the thread at its
    // first failure.
    opt.retries = 2;
    const std::vector<std::string> lines = log_messages(
        run(server.url(), {new_request(submit, &records[0], &solved), new_request(submit, &records[0], &solved)}));
    const std::string failed = "HTTP request failed: The requested URL returned error: 500";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         failed, "submit_upstream_work json_rpc_call failed", "...retry after 0 seconds",
                         "JSON-RPC call failed: (unknown reason)", "submit_upstream_work json_rpc_call failed",
                         "...retry after 0 seconds",
                         "accepted: 0/1 (0.00%), 0.00 khash/s (booooo)",
                         failed, "submit_upstream_work json_rpc_call failed", "...retry after 0 seconds",
                         failed, "submit_upstream_work json_rpc_call failed", "...retry after 0 seconds",
                         failed, "submit_upstream_work json_rpc_call failed", "...terminating workio thread",
                     }));
}

TEST_F(WorkioThread, SubmissionEndsTheThreadOnceItsRetriesAreUsedUp)
{
    work solved;
    std::memset(&solved, 0, sizeof solved);
    // No retries, so the first failed exchange ends the thread without a null item. A 404 whose
    // body has neither result nor error is such a failure, not a rejection.
    opt.retries = 0;
    http_test_server server({http_reply(404, "{}")});
    EXPECT_EQ(log_messages(run(server.url(), {new_request(submit, &records[0], &solved)})),
              (std::vector<std::string>{"HTTP request failed: The requested URL returned error: 404",
                                        "submit_upstream_work json_rpc_call failed", "...terminating workio thread"}));
}
