// A line whose receive began with the newlines of empty lines: the newline that ended the
// receive belonged to those, so the rest of the line is still on its way and must be waited
// for, not handed out as a line of its own (found by the stratum_lines fuzz target: the first
// part went to the JSON decoder as a line, the second after it as another).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/stratum_connection.h"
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

}  // namespace

TEST(StratumRecvLineSplit, TheRestOfALineAfterEmptyLinesIsWaitedFor)
{
    const struct {
        std::string before;  // lines already taken when the split line starts
        std::string first, second;
    } cases[] = {
        {"", "\n\n{\"id\": 1, ", "\"result\": true}\n"},
        // The fuzzer's input, reduced: a whole line, then empty lines and half a notify.
        {"{\"id\": 4, \"result\": true}\n", "\n\n{\"id\": null, \"method\": \"mining.notify\", ", "\"params\": []}\n"},
    };
    for (const auto& c : cases) {
        stratum_peer peer;
        std::string err;
        if (!c.before.empty()) {
            peer.write(c.before);
            err = capture_stderr([&] { EXPECT_EQ(next_line(peer.context()), c.before.substr(0, c.before.size() - 1)); });
        }
        peer.write(c.first);
        std::thread rest([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            peer.write(c.second);
        });
        std::string line;
        err += capture_stderr([&] { line = next_line(peer.context()); });
        rest.join();
        const std::string whole = c.first.substr(c.first.find_first_not_of('\n')) + c.second;
        EXPECT_EQ(line, whole.substr(0, whole.size() - 1)) << c.first;
        EXPECT_EQ(err, "") << c.first;
        EXPECT_STREQ(peer.context()->line_buffer, "") << c.first;
    }
}
