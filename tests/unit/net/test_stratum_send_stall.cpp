// A line the pool takes slowly: a send that has begun is finished, not left half on the wire.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/stratum_connection.h"
#include "tests/unit/net/test_stratum_peer.h"
#include "tests/unit/support/test_data.h"

TEST(StratumSendStall, ALineLongerThanTheBuffersIsFinishedWhenThePoolReadsAgain)
{
    stratum_peer peer;
    const int size = 4096;
    ASSERT_EQ(setsockopt(peer.context()->socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
    std::string text(1 << 20, 'x');
    text = "{\"id\": \"" + text + "\"}";
    std::vector<char> line(text.begin(), text.end());
    line.push_back('\0');
    // The pool reads nothing for half a second, then everything.
    std::string received;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (received.size() < text.size() + 1 && std::chrono::steady_clock::now() < deadline) {
            const std::string more = peer.drain();
            if (more.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            received += more;
        }
    });
    bool sent = false;
    const std::string err = capture_stderr([&] { sent = stratum_send_line(peer.context(), line.data()); });
    reader.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(log_messages(err), std::vector<std::string>{});
    EXPECT_TRUE(received == text + "\n") << received.size() << " bytes received of " << text.size() + 1;
}
