/*
 * Checks how a long-poll URL is built and how the long-poll thread treats the replies it gets from
 * a local HTTP server with canned answers. Each thread test sets the server's URL, hands a path to
 * the thread through the queue of record 2 and joins the thread before it looks at anything. The
 * results are read from shared globals: current_work, its time stamp, the restart flag in slot 0
 * and the flags for old work and for polling. The canned replies are used in order, so the last
 * one decides how the thread ends.
 */
#include "net/longpoll.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "base/queue.h"
#include "base/state.h"
#include "tests/unit/net/http_test_server.h"
#include "tests/unit/net/network_state.h"
#include "tests/unit/support/test_data.h"

namespace {

// Byte i is seed * 3 + i, cut to 8 bits: seed 1 gives 03 04 05 and so on, seed 2 gives 06 07 08.
// Two seeds used here differ at every position, so a header left over from an earlier reply cannot
// pass for the expected one.
std::string header_of(uint8_t seed)
{
    std::vector<uint8_t> bytes(122);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(seed * 3 + i);
    return to_hex(bytes);
}

// The text in extra goes in unchanged right after the target, still inside the result object, so
// it must bring its own leading comma.
std::string pushed_work(const std::string& header, const std::string& extra = "")
{
    return http_reply(200, R"({"result": {"data": ")" + header + R"(", "target": ")" + std::string(64, '0') + "\"" +
                               extra + R"(}, "error": null, "id": 0})");
}

// The joined URL comes back as a heap string that the caller frees. A null result is turned into
// text first, since a std::string cannot be built from a null pointer.
std::string joined(const char* url, const char* path)
{
    char* text = long_poll_url(url, path);
    std::string result = text ? text : "(null)";
    std::free(text);
    return result;
}

}  // namespace

TEST(LongPollUrl, JoinsWithOneSlashUnlessThePathIsAUrl)
{
    EXPECT_EQ(joined("http://h:8332", "/LP"), "http://h:8332/LP");
    EXPECT_EQ(joined("http://h:8332/", "LP"), "http://h:8332/LP");
    EXPECT_EQ(joined("http://h:8332/", "/LP"), "http://h:8332/LP");
    EXPECT_EQ(joined("http://h:8332", "LP"), "http://h:8332/LP");
    // A path in the base URL is kept, and the long-poll path is appended to it rather than put in
    // its place.
    EXPECT_EQ(joined("http://h:8332/rpc", "lp?id=1"), "http://h:8332/rpc/lp?id=1");
    EXPECT_EQ(joined("http://h:8332", "//LP"), "http://h:8332//LP");  // only one slash is dropped
    EXPECT_EQ(joined("http://h:8332/", "http://other:9/lp"), "http://other:9/lp");
    EXPECT_EQ(joined("http://h:8332/", "https://other/x://y"), "https://other/x://y");
}

class LongpollThread : public network_state_test {
protected:
    void SetUp() override
    {
        network_state_test::SetUp();
        // No pause after a failed poll, so the tests that poll again do not wait.
        opt.retry_pause = 0;
        // A fixed stamp makes the ageing countable: each failed poll takes 60 off, so two of them
        // leave 999880.
        current_work_time = 1000000;
        long_poll_active = true;  // as the HTTP client leaves it when it hands on a path
    }

    // Runs the thread on record 2 with path; the queue is frozen at once, so after its first
    // failure the thread ends instead of waiting for another path.
    std::string run(const http_test_server& server, const std::string& path)
    {
        set_text(&opt.url, server.url());
        return capture_stderr([&] {
            std::thread thread(longpoll_thread, &records[2]);
            queue_push(queue(2), strdup(path.c_str()));
            // The push has to come before the freeze, because a frozen queue refuses new entries.
            // The path queued earlier still reaches the thread.
            queue_freeze(queue(2));
            // Joined inside the capture, so the thread's last messages are caught and the globals
            // are at rest when the test reads them.
            thread.join();
        });
    }

    std::string current_header() const { return to_hex(current_work.data, 122); }
    std::string published_head() const
    {
        uint8_t head[current_work_head_bytes];
        current_work_head(head);
        return to_hex(head, sizeof head);
    }
};

TEST_F(LongpollThread, InstallsPushedWorkRestartsTheMinersAndStopsAfterAFailure)
{
    http_test_server server({pushed_work(header_of(1), R"(, "submitold": true)"), pushed_work(header_of(2)),
                             http_reply(404, "{}")});
    const time_t before = time(nullptr);
    const std::string logged = run(server, "/LP");
    EXPECT_EQ(log_messages(logged),
              (std::vector<std::string>{"Long-polling activated for " + server.url() + "LP", "LONGPOLL pushed new work",
                                        "LONGPOLL pushed new work",
                                        "HTTP request failed: The requested URL returned error: 404"}));
    EXPECT_EQ(current_header(), header_of(2));
    // 192 hex digits are the first 96 bytes of the header, the part that is published to the
    // miners.
    EXPECT_EQ(published_head(), header_of(2).substr(0, 192));
    EXPECT_EQ(to_hex(current_work.target, 32), std::string(64, '0'));
    // Stamped when the work came, then aged by 60 seconds when the poll failed.
    EXPECT_GE(current_work_time + 60, before);
    EXPECT_LE(current_work_time + 60, time(nullptr));
    EXPECT_NE(slots[0].flag, 0u);
    EXPECT_FALSE(old_work_accepted);  // the last reply had no submitold
    // SetUp left this true, so a false here is the thread's own doing.
    EXPECT_FALSE(long_poll_active);
    // Each poll was the getwork request on the long-poll URL.
    const std::vector<std::string> received = server.requests(3);
    ASSERT_EQ(received.size(), 3u);
    for (const std::string& request : received) {
        // rfind with position 0 matches at the start of the text alone, which makes this a prefix
        // test.
        EXPECT_EQ(request.rfind("POST /LP HTTP/1.1\r\n", 0), 0u) << request;
        EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), "{\"method\": \"getwork\", \"params\": [], \"id\":0}\r\n");
    }
}

TEST_F(LongpollThread, SubmitoldAllowsOldWork)
{
    // The failed second poll ends the run but leaves the permission from the first reply in place.
    http_test_server server({pushed_work(header_of(3), R"(, "submitold": true)"), http_reply(500, "{}")});
    run(server, "LP");
    EXPECT_TRUE(old_work_accepted);
    EXPECT_EQ(current_header(), header_of(3));
}

TEST_F(LongpollThread, TimeOutIsSilentAndPollsAgain)
{
    opt.timeout = 1;
    // The held request runs into the short timeout and the second is refused at once, so the run
    // holds one silent failure and one logged failure.
    http_test_server server({http_hold, http_reply(404, "{}")});
    const std::string logged = run(server, "/LP");
    EXPECT_EQ(log_messages(logged), (std::vector<std::string>{"Long-polling activated for " + server.url() + "LP",
                                                              "HTTP request failed: The requested URL returned error: 404"}));
    EXPECT_EQ(current_work_time, 1000000 - 120);  // aged once per failed poll
    EXPECT_NE(slots[0].flag, 0u);
    EXPECT_EQ(server.requests(2).size(), 2u);
}

TEST_F(LongpollThread, WorkThatDoesNotDecodeNeitherStampsNorRestarts)
{
    http_test_server server({http_reply(200, R"({"result": {"target": "00"}, "error": null})"), http_reply(404, "{}")});
    const std::string logged = run(server, "/LP");
    const std::vector<std::string> lines = log_messages(logged);
    ASSERT_EQ(lines.size(), 5u) << logged;
    // This message is logged before the work is decoded, so it does not show that the work was
    // installed.
    EXPECT_EQ(lines[1], "LONGPOLL pushed new work");
    EXPECT_EQ(lines[2], "JSON key 'data' not found");
    EXPECT_EQ(lines[3], "JSON invalid data");
    EXPECT_EQ(current_work_time, 1000000 - 60);  // only the failed poll aged it
}

TEST_F(LongpollThread, StratumSwitchEndsTheThread)
{
    http_test_server server({pushed_work(header_of(4)), http_reply(200, "{}", {"X-Stratum: stratum+tcp://h:1"})});
    // Not frozen by the test: the thread ends by itself after the switch.
    set_text(&opt.url, server.url());
    const std::string logged = capture_stderr([&] {
        std::thread thread(longpoll_thread, &records[2]);
        // A full URL is passed as the path, so it is polled as it stands and not joined to
        // opt.url.
        queue_push(queue(2), strdup(("http://127.0.0.1:" + std::to_string(server.port()) + "/full").c_str()));
        thread.join();
    });
    const std::vector<std::string> lines = log_messages(logged);
    ASSERT_GE(lines.size(), 2u) << logged;
    EXPECT_EQ(lines[0], "Long-polling activated for http://127.0.0.1:" + std::to_string(server.port()) + "/full");
    EXPECT_TRUE(stratum_active);
    EXPECT_FALSE(queue_push(queue(2), nullptr));  // frozen on the way out
    // The thread hands the Stratum URL on through queue 3, as a heap string that the receiver
    // frees.
    char* url = static_cast<char*>(pop(3));
    ASSERT_NE(url, nullptr);
    EXPECT_STREQ(url, "stratum+tcp://h:1");
    std::free(url);
}
