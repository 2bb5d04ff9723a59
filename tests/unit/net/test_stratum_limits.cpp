// What a hostile or broken pool may make the Stratum client hold or wait for: a line that never
// ends, a line cut by a pause, a zero byte in a line, an authorize that is never answered, a
// plain server behind a TLS URL, and pool text echoed in our own lines of the protocol dump.
// Each case is played by the test as the pool, over the socketpair of stratum_peer or a
// listening socket of its own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/stratum_connection.h"
#include "net/stratum_methods.h"
#include "tests/unit/net/test_stratum_peer.h"
#include "tests/unit/support/test_data.h"

namespace {

std::string next_line(stratum_context* context)
{
    char* line = stratum_recv_line(context);
    if (!line) return "<null>";
    std::string text = line;
    free(line);
    return text;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

constexpr size_t small_limit = 10000;  // bytes: several receives of 2044
const char* const too_long_message =
    "Stratum line longer than 10000 bytes without a newline: dropping the connection";

}  // namespace

TEST(StratumLineLimit, ALineAtTheLimitIsTakenOnePastItDropsTheConnection)
{
    const struct {
        std::string bytes;  // what the pool sends, then it stays connected and silent
        std::vector<std::string> lines;  // what comes out before the end
        bool refused;
    } cases[] = {
        {std::string(small_limit, 'a') + "\nnext\n", {std::string(small_limit, 'a'), "next"}, false},
        {"\n\n" + std::string(small_limit, 'b') + "\n", {std::string(small_limit, 'b')}, false},
        // The newline comes, but one byte late.
        {std::string(small_limit + 1, 'c') + "\nnext\n", {}, true},
        // No newline at all: the receive ends at the limit, not after the line's 60 seconds.
        {std::string(5 * small_limit, 'd'), {}, true},
        // A line of its own first, then the endless one.
        {"{\"id\": 4}\n" + std::string(3 * small_limit, 'e'), {"{\"id\": 4}"}, true},
    };
    for (const auto& c : cases) {
        stratum_peer peer;
        peer.context()->limits.line_bytes = small_limit;
        std::thread pool([&] { peer.write(c.bytes); });
        std::vector<std::string> got;
        const std::string err = capture_stderr([&] {
            for (size_t i = 0; i < c.lines.size(); i++) got.push_back(next_line(peer.context()));
            if (c.refused) got.push_back(next_line(peer.context()));
        });
        pool.join();
        std::vector<std::string> expected = c.lines;
        if (c.refused) expected.push_back("<null>");
        EXPECT_EQ(got, expected) << c.bytes.substr(0, 40);
        EXPECT_EQ(log_messages(err), c.refused ? std::vector<std::string>{too_long_message} : std::vector<std::string>{})
            << c.bytes.substr(0, 40);
        // What the refused line took is given back at once.
        if (c.refused) EXPECT_EQ(peer.context()->line_buffer_size, 2048u);
        if (c.refused) EXPECT_EQ(peer.context()->line_buffer_length, 0u);
    }
}

TEST(StratumLineLimit, AHugeValidNotifyIsTakenAndItsBufferGivenBack)
{
    // A 10 MB job id: far from what pools send, still a valid notify under the default limit.
    const std::string job_id(10 << 20, 'j');
    const std::string h64(64, '1');
    const std::string notify = "{\"id\": null, \"method\": \"mining.notify\", \"params\": [\"" + job_id + "\", \"" + h64 +
                               "\", \"" + h64 + "\", \"" + h64 + "\", 7, \"0001\", \"0000000000000001\", true]}";
    stratum_peer peer;
    peer.context()->extranonce2_size = 4;
    std::thread pool([&] { peer.write(notify + "\n{\"id\": 4}\n"); });
    char* line = stratum_recv_line(peer.context());
    pool.join();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(strlen(line), notify.size());
    EXPECT_TRUE(stratum_dispatch_call(peer.context(), line));
    free(line);
    EXPECT_EQ(strlen(peer.context()->job.job_id), job_id.size());
    // The 10 MB the line took are not kept for the small lines that follow.
    EXPECT_LE(peer.context()->line_buffer_size, 4096u);
    EXPECT_EQ(next_line(peer.context()), "{\"id\": 4}");
}

TEST(StratumRecvLine, ALinePausedForMoreThanASecondIsWaitedFor)
{
    // One lost segment on a plain TCP link: the rest of the line comes 1.5 s later. That is a
    // slow line, not a dead connection.
    const struct {
        std::string first, second;
    } cases[] = {
        {"{\"id\": 1, ", "\"result\": true}\n"},
        {"{\"id\": 2}\n{\"id\": 3, ", "\"result\": true}\n"},
    };
    for (const auto& c : cases) {
        stratum_peer peer;
        peer.write(c.first);
        std::thread rest([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            peer.write(c.second);
        });
        std::vector<std::string> got;
        const std::string err = capture_stderr([&] {
            got.push_back(next_line(peer.context()));
            if (c.first.find('\n') != std::string::npos) got.push_back(next_line(peer.context()));
        });
        rest.join();
        const std::string whole = c.first + c.second;
        std::vector<std::string> expected;
        for (size_t start = 0, end; (end = whole.find('\n', start)) != std::string::npos; start = end + 1)
            expected.push_back(whole.substr(start, end - start));
        EXPECT_EQ(got, expected) << c.first;
        EXPECT_EQ(err, "") << c.first;
    }
}

TEST(StratumRecvLine, ALineWithAZeroByteIsSkippedTheRestKept)
{
    using namespace std::string_literals;
    const struct {
        std::vector<std::string> chunks;  // sent with a short pause between them
        std::vector<std::string> lines;
        std::string logged;
    } cases[] = {
        {{"{\"id\": 1}\n{\"a\"\0: 1}\n{\"id\": 2}\n"s}, {"{\"id\": 1}", "{\"id\": 2}"},
         "Stratum line with a zero byte skipped: {\"a\"\\x00: 1}"},
        // The zero byte ends a receive's chunk, and the line goes on in the next one.
        {{"\0{\"x\""s, ": 1}\n{\"id\": 3}\n"}, {"{\"id\": 3}"}, "Stratum line with a zero byte skipped: \\x00{\"x\": 1}"},
        // Behind a zero byte in the same chunk, a whole notify must not be lost.
        {{"\0\n{\"id\": null, \"method\": \"x\"}\n"s}, {"{\"id\": null, \"method\": \"x\"}"},
         "Stratum line with a zero byte skipped: \\x00"},
    };
    for (const auto& c : cases) {
        stratum_peer peer;
        std::thread pool([&] {
            for (const std::string& chunk : c.chunks) {
                peer.write(chunk);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        std::vector<std::string> got;
        const std::string err = capture_stderr([&] {
            for (size_t i = 0; i < c.lines.size(); i++) got.push_back(next_line(peer.context()));
        });
        pool.join();
        EXPECT_EQ(got, c.lines) << c.logged;
        EXPECT_EQ(log_messages(err), std::vector<std::string>{c.logged});
    }
}

TEST(StratumLogIn, AnAuthorizeNeverAnsweredGivesUpWhileJobsKeepComing)
{
    // The pool sends a difficulty every 200 ms, each of them a line that once restarted the
    // wait, and never answers mining.authorize. It gives up after 20 s, so that the test ends
    // either way.
    stratum_peer peer;
    peer.context()->limits.log_in_seconds = 2;
    std::atomic<bool> done{false};
    std::thread pool([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < end) {
            peer.write("{\"id\": null, \"method\": \"mining.set_difficulty\", \"params\": [2]}\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        peer.close_pool_side();
    });
    bool ok = true;
    const std::string err = capture_stderr([&] { ok = stratum_log_in(peer.context(), "u", "p", stratum_dispatch_call); });
    done = true;
    pool.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(log_messages(err),
              std::vector<std::string>{"Stratum authentication timed out: no answer to mining.authorize in 2 seconds"});
    EXPECT_EQ(peer.read_line(), "{\"id\": 2, \"method\": \"mining.authorize\", \"params\": [\"u\", \"p\"]}");
}

TEST(StratumOpenConnection, APlainServerSilentOnATlsUrlGetsTheTlsPortHint)
{
    // The server takes the connection (the system's backlog does) and says nothing, as a plain
    // Stratum port does to a TLS client's hello.
    const silent_listener server;
    const std::string url = "stratum+ssl://127.0.0.1:" + std::to_string(server.port);

    auto context = std::make_unique<stratum_context>();
    context->limits.connect_seconds = 2;
    bool opened = true;
    const std::string err = capture_stderr([&] { opened = stratum_open_connection(context.get(), url.c_str()); });
    EXPECT_FALSE(opened);
    const std::vector<std::string> messages = log_messages(err);
    ASSERT_EQ(messages.size(), 1u) << err;
    EXPECT_TRUE(contains(messages[0], "Stratum TLS: handshake with 127.0.0.1 failed (is it a TLS port?): ")) << err;
    free(context->url);
    free(context->connect_url);
    free(context->line_buffer);
}

TEST(StratumSendLine, TheDumpOfOurOwnLinesShowsPoolTextMadeVisible)
{
    // Our reply echoes the pool's request id; the JSON writer leaves DEL and C1 controls raw, so
    // the id below would put a control sequence (CSI, "erase the screen") on the console.
    option_flags flags(false, true);
    stratum_peer peer;
    std::string err = capture_stderr([&] {
        EXPECT_TRUE(stratum_dispatch_call(peer.context(),
                                          "{\"id\": \"\\u009b2J\\u007f\", \"method\": \"client.show_message\", \"params\": [\"x\"]}"));
    });
    const std::vector<std::string> messages = log_messages(err);
    ASSERT_EQ(messages.size(), 2u) << err;
    EXPECT_EQ(messages[0], "MESSAGE FROM SERVER: x");
    EXPECT_TRUE(messages[1].rfind("> {", 0) == 0) << messages[1];
    EXPECT_TRUE(contains(messages[1], "\\u009b2J\\x7f")) << messages[1];
    EXPECT_FALSE(contains(err, "\xc2\x9b")) << err;
    EXPECT_FALSE(contains(err, "\x7f")) << err;
    // The pool gets its id back as it was.
    EXPECT_TRUE(contains(peer.read_line(), "\"\xc2\x9b" "2J\x7f\"")) ;
}
