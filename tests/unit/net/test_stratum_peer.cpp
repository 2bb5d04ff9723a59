#include "tests/unit/net/test_stratum_peer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

stratum_peer::stratum_peer()
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
    // Only the miner's end is non-blocking; the pool's end blocks, so write() waits when the
    // socket is full.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    context_->socket = fds[0];
    pool_fd_ = fds[1];
    context_->line_buffer = static_cast<char*>(calloc(2048, 1));
    context_->line_buffer_size = 2048;
}

stratum_peer::~stratum_peer()
{
    // The thread uses pool_fd_, so it must end before the descriptors are closed.
    if (responder_.joinable()) responder_.join();
    if (context_->socket >= 0) close(context_->socket);
    if (pool_fd_ >= 0) close(pool_fd_);
    stratum_context* c = context_.get();
    free(c->url);
    free(c->connect_url);
    free(c->line_buffer);
    free(c->session_id);
    free(c->extranonce1);
    free(c->job.job_id);
    free(c->job.extranonce2);
    live_jobs_clear(&c->live_jobs);
}

void stratum_peer::write(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(pool_fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("peer write");
        done += size_t(n);
    }
}

void stratum_peer::close_pool_side()
{
    // Bytes already written can still be received, and the pool's end can still read.
    shutdown(pool_fd_, SHUT_WR);
}

void stratum_peer::close_pool()
{
    close(pool_fd_);
    // Keeps the destructor from closing the same number twice.
    pool_fd_ = -1;
}

std::string stratum_peer::read_line(double limit)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    for (;;) {
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return "<none>";
        pollfd p = {pool_fd_, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) != 1) return "<none>";
        char chunk[4096];
        const ssize_t n = recv(pool_fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return "<none>";
        pending_.append(chunk, size_t(n));
    }
}

std::string stratum_peer::drain()
{
    // What read_line() took beyond its last line comes first, which keeps the order sent.
    std::string text = pending_;
    pending_.clear();
    char chunk[4096];
    ssize_t n;
    while ((n = recv(pool_fd_, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) text.append(chunk, size_t(n));
    return text;
}

void stratum_peer::answer(std::vector<std::string> replies)
{
    responder_ = std::thread([this, replies = std::move(replies)] {
        for (const std::string& reply : replies) {
            const std::string request = read_line();
            // A missing request ends the script, so the remaining replies are not sent.
            if (request == "<none>") return;
            requests_.push_back(request);
            write(reply + "\n");
        }
    });
}

std::vector<std::string> stratum_peer::finish()
{
    if (responder_.joinable()) responder_.join();
    return requests_;
}

option_flags::option_flags(bool debug, bool protocol_dump) : debug_(opt.debug), protocol_dump_(opt.protocol_dump)
{
    opt.debug = debug;
    opt.protocol_dump = protocol_dump;
}

option_flags::~option_flags()
{
    opt.debug = debug_;
    opt.protocol_dump = protocol_dump_;
}

silent_listener::silent_listener()
{
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close(fd);
        throw std::runtime_error("loopback listener failed");
    }
    port = ntohs(address.sin_port);
}

silent_listener::~silent_listener() { close(fd); }
