/*
 * Plays the pool's side of a connection and checks how lines are received, waited for and sent.
 * Each test writes raw bytes through a stratum_peer or sends to it; the receive tests read lines
 * through the peer's context, and some then look at line_buffer, which holds what arrived behind
 * the last line handed out. Standard error is captured around many calls, since a failed receive
 * shows there as a log message. Where bytes must arrive in pieces, a second thread writes the
 * later ones and is joined before the peer is destroyed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "net/stratum_connection.h"
#include "tests/unit/net/test_stratum_peer.h"
#include "tests/unit/support/test_data.h"

namespace {

// The next line as a string, "<null>" when there is none.
std::string next_line(stratum_context* context)
{
    char* line = stratum_recv_line(context);
    if (!line) return "<null>";
    // The caller owns the returned line, so its text is copied before the free.
    std::string text = line;
    free(line);
    return text;
}

// Runs on a second thread, so the test can already be waiting in its receive when the bytes come;
// peer is a plain pointer and has to outlive that thread.
void write_later(stratum_peer* peer, std::string bytes, int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    peer->write(bytes);
}

}  // namespace

TEST(StratumRecvLine, LinesOfOneChunkComeOutOneByOneWithoutAnotherReceive)
{
    // Only the newline ends a line, so the carriage return of the last case stays in the text.
    const struct {
        const char* chunk;
        std::vector<std::string> lines;
    } cases[] = {
        {"first\nsecond\n", {"first", "second"}},
        {"first\n\nsecond\n", {"first", "second"}},    // an empty line between them
        {"\n\n\nfirst\n\n\nsecond\n\n", {"first", "second"}},
        {"{\"id\": 4}\r\nnext\n", {"{\"id\": 4}\r", "next"}},
    };
    for (const auto& c : cases) {
        stratum_peer peer;
        peer.write(c.chunk);
        // Once the chunk is read, the connection is closed: any further receive would fail.
        peer.close_pool_side();
        std::vector<std::string> got;
        std::string err = capture_stderr([&] {
            for (size_t i = 0; i < c.lines.size(); i++) got.push_back(next_line(peer.context()));
        });
        EXPECT_EQ(got, c.lines) << c.chunk;
        EXPECT_EQ(err, "") << c.chunk;
        // Nothing but consumed empty lines is left over, so no line counts as ready.
        EXPECT_STREQ(peer.context()->line_buffer, "") << c.chunk;
        err = capture_stderr([&] { EXPECT_EQ(next_line(peer.context()), "<null>"); });
        EXPECT_EQ(log_messages(err), std::vector<std::string>{"stratum_recv_line failed"});
    }
}

TEST(StratumRecvLine, TheBufferGrowsInSteps_4088CharactersFitIn4096Bytes)
{
    // Sizes are multiples of 2048 with room for line, newline and terminator. A length of 2043
    // needs 2045 bytes and stays at 2048; 2046 needs exactly 2048 and already moves to 4096, so a
    // buffer is not filled to its last byte.
    const struct {
        size_t length;
        size_t buffer_size;
    } cases[] = {{10, 2048}, {2043, 2048}, {2046, 4096}, {4088, 4096}, {6000, 6144}, {10000, 10240}};
    for (const auto& c : cases) {
        stratum_peer peer;
        const std::string line(c.length, 'x');
        peer.write(line + "\n");
        EXPECT_EQ(next_line(peer.context()), line);
        EXPECT_EQ(peer.context()->line_buffer_size, c.buffer_size) << c.length;
    }
}

TEST(StratumRecvLine, TwoFullChunksWithoutNewlineHold4088CharactersIn4096Bytes)
{
    // The receive takes 2044 bytes at a time; the rest of the line comes after a pause.
    stratum_peer peer;
    // Two receives of 2044 give 4088; with the z, the newline and a terminator 4091 bytes are
    // needed, which still fit in 4096.
    peer.write(std::string(4088, 'y'));
    std::thread rest(write_later, &peer, "z\n", 200);
    std::string line;
    const std::string err = capture_stderr([&] { line = next_line(peer.context()); });
    rest.join();
    EXPECT_EQ(line, std::string(4088, 'y') + "z");
    EXPECT_EQ(err, "");
    EXPECT_EQ(peer.context()->line_buffer_size, 4096u);
}

TEST(StratumRecvLine, ALineSplitOverSegmentsIsJoined)
{
    stratum_peer peer;
    peer.write("{\"id\": 1, ");
    std::thread rest(write_later, &peer, "\"result\": true}\nnext", 100);
    EXPECT_EQ(next_line(peer.context()), "{\"id\": 1, \"result\": true}");
    rest.join();
    EXPECT_STREQ(peer.context()->line_buffer, "next");
    // Buffered bytes count as ready even without their newline, so a true answer does not promise
    // that the next receive returns without waiting.
    EXPECT_TRUE(stratum_line_ready(peer.context(), 0));
}

TEST(StratumRecvLine, ChunksOfEmptyLinesAloneAreNoLineAndTheWaitGoesOn)
{
    stratum_peer peer;
    peer.write("\n\n");
    std::thread later(write_later, &peer, "\nreal\n", 100);
    std::string line;
    const std::string err = capture_stderr([&] { line = next_line(peer.context()); });
    later.join();
    EXPECT_EQ(line, "real");
    EXPECT_EQ(err, "");
}

TEST(StratumRecvLine, AClosedConnectionGivesNoLine)
{
    stratum_peer peer;
    // Bytes without a newline are not handed out as a line when the connection ends.
    peer.write("partial");
    peer.close_pool_side();
    const std::string err = capture_stderr([&] { EXPECT_EQ(next_line(peer.context()), "<null>"); });
    EXPECT_EQ(log_messages(err), std::vector<std::string>{"stratum_recv_line failed"});
}

TEST(StratumRecvLine, ProtocolDumpShowsEachLineReceived)
{
    option_flags flags(false, true);
    stratum_peer peer;
    peer.write("{\"a\": 1}\n");
    const std::string err = capture_stderr([&] { EXPECT_EQ(next_line(peer.context()), "{\"a\": 1}"); });
    EXPECT_EQ(log_messages(err), std::vector<std::string>{"< {\"a\": 1}"});
}

TEST(StratumLineReady, BufferedBytesAreReadyAtOnceAQuietSocketIsNot)
{
    stratum_peer peer;
    EXPECT_FALSE(stratum_line_ready(peer.context(), 0));
    peer.write("one\ntwo\n");
    EXPECT_TRUE(stratum_line_ready(peer.context(), 0));
    EXPECT_EQ(next_line(peer.context()), "one");
    // "two" is buffered, the socket itself has nothing more.
    EXPECT_TRUE(stratum_line_ready(peer.context(), 0));
    EXPECT_FALSE(wait_readable(peer.context()->socket, 0));
    EXPECT_EQ(next_line(peer.context()), "two");
    EXPECT_FALSE(stratum_line_ready(peer.context(), 0));
}

TEST(StratumSendLine, SendsTheTextWithANewlineInPlaceOfItsTerminator)
{
    option_flags flags(false, true);
    stratum_peer peer;
    // A writable array, because the send overwrites the terminator with the newline; afterwards
    // text is no longer a C string.
    char text[] = "{\"id\": 4, \"x\": \"y\"}";
    bool sent = false;
    const std::string err = capture_stderr([&] { sent = stratum_send_line(peer.context(), text); });
    EXPECT_TRUE(sent);
    EXPECT_EQ(peer.drain(), "{\"id\": 4, \"x\": \"y\"}\n");
    EXPECT_EQ(text[sizeof text - 1], '\n');
    EXPECT_EQ(log_messages(err), std::vector<std::string>{"> {\"id\": 4, \"x\": \"y\"}"});
}

TEST(StratumSendLine, FailsWithoutAConnectionAndOnAClosedOne)
{
    stratum_peer peer;
    // Kept aside and put back below, since the second half sends on the real descriptor.
    const int socket = peer.context()->socket;
    peer.context()->socket = -1;
    char first[] = "x";
    EXPECT_FALSE(stratum_send_line(peer.context(), first));
    peer.context()->socket = socket;

    // A pool that has gone: the send fails, and the process (no SIGPIPE) is still here.
    peer.close_pool();
    char second[] = "y";
    EXPECT_FALSE(stratum_send_line(peer.context(), second));
}
