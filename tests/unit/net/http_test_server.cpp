/*
 * Plays a script of raw HTTP replies on a background thread bound to loopback. The constructor is
 * listening before it starts the thread, so a client can connect as soon as the object exists.
 * serve() takes one connection per scripted reply, stores the request in requests_ under lock_,
 * then answers; requests() polls that list from the test's thread. The poll loops recheck
 * stopping_ between 50 ms slices, which lets the destructor join without sitting out a full wait.
 */
#include "tests/unit/net/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Both markers are compared with the scripted reply by value in serve() and are not sent as they
// stand.
const std::string http_hold = "hold";
const std::string http_endless = "endless";

namespace {

constexpr int wait_limit_ms = 10000;  // no single wait of the server lasts longer

const char* reason_of(int status)
{
    switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Waits for fd to become readable, in slices so that a stop is noticed; false on time-out or
// stop.
bool wait_readable(int fd, const std::atomic<bool>& stopping)
{
    // 200 slices of 50 ms make up the limit. A hang-up also makes poll return, so the recv that
    // follows sees the end.
    for (int waited = 0; waited < wait_limit_ms && !stopping; waited += 50) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) return true;
    }
    return false;
}

// Sends all of text; false once the peer is gone (or the wait for room ran out).
bool send_all(int fd, const std::string& text, const std::atomic<bool>& stopping)
{
    // waited adds up over the whole text and is not reset by progress.
    for (size_t sent = 0, waited = 0; sent < text.size();) {
        pollfd p{fd, POLLOUT, 0};
        if (stopping || waited >= wait_limit_ms) return false;
        if (poll(&p, 1, 50) <= 0) {
            waited += 50;
            continue;
        }
        // send may take part of the text, hence the offset; MSG_NOSIGNAL turns a vanished peer
        // into an error return instead of SIGPIPE.
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

}  // namespace

void http_test_server::send_endless(int connection)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                             "Connection: close\r\n\r\n";
    const std::string opening = "{\"result\": ";
    char size_line[32];
    // Chunk sizes are in hexadecimal: the 11-byte opening gives "b", the 65536 spaces below
    // "10000".
    snprintf(size_line, sizeof size_line, "%zx\r\n", opening.size());
    if (!send_all(connection, head + size_line + opening + "\r\n", stopping_)) return;
    const std::string spaces(65536, ' ');
    snprintf(size_line, sizeof size_line, "%zx\r\n", spaces.size());
    const std::string chunk = size_line + spaces + "\r\n";
    while (send_all(connection, chunk, stopping_)) {}
}

std::string http_reply(int status, const std::string& body, const std::vector<std::string>& extra_headers)
{
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
    reply += "Content-Type: application/json\r\n";
    reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    reply += "Connection: close\r\n";
    for (const std::string& line : extra_headers) reply += line + "\r\n";
    return reply + "\r\n" + body;
}

http_test_server::http_test_server(std::vector<std::string> replies) : replies_(std::move(replies))
{
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in the zeroed address is 0, so the kernel picks a free one and getsockname reads it
    // back.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        std::abort();
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

http_test_server::~http_test_server()
{
    // The flag goes up before the join so the waits end, and the listener closes after it, when
    // the thread no longer uses it.
    stopping_ = true;
    thread_.join();
    close(listener_);
}

std::string http_test_server::url() const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::vector<std::string> http_test_server::requests(size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_limit_ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // A count of 0 returns at once; past the deadline the list may hold fewer than count.
            if (requests_.size() >= count || std::chrono::steady_clock::now() > deadline) return requests_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool http_test_server::read_request(int connection, std::string* request)
{
    size_t body_length = 0, head_end = std::string::npos;
    // Until the blank line is found the length is unknown; then a 100-byte head announcing 20
    // reads on to 120 bytes.
    while (head_end == std::string::npos || request->size() < head_end + body_length) {
        if (!wait_readable(connection, stopping_)) return false;
        char buffer[4096];
        const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        request->append(buffer, size_t(n));
        if (head_end == std::string::npos && (head_end = request->find("\r\n\r\n")) != std::string::npos) {
            head_end += 4;
            const size_t at = request->find("Content-Length: ");
            // 16 is the length of "Content-Length: "; a match past the head is body text and is
            // ignored.
            if (at != std::string::npos && at < head_end) body_length = strtoul(request->c_str() + at + 16, nullptr, 10);
        }
    }
    return true;
}

void http_test_server::serve()
{
    for (const std::string& reply : replies_) {
        if (!wait_readable(listener_, stopping_)) return;
        const int connection = accept(listener_, nullptr, nullptr);
        if (connection < 0) return;
        std::string request;
        const bool complete = read_request(connection, &request);
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Stored before the reply goes out, so a client that has its answer finds its request
            // listed, and stored even if cut short.
            requests_.push_back(request);
        }
        if (complete && reply == http_hold) {
            // Until the client hangs up (its recv then sees the end) or the server stops.
            char byte;
            while (wait_readable(connection, stopping_) && recv(connection, &byte, 1, 0) > 0) {}
        } else if (complete && reply == http_endless) {
            send_endless(connection);
        } else if (complete) {
            send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        close(connection);
    }
}
