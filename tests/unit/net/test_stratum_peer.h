// A Stratum connection without a network, for the connection and method tests: a socketpair
// whose one end stands in for the pool's connection in a stratum_context (non-blocking, as
// libcurl leaves its sockets), and whose other end the test reads and writes as the pool.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/state.h"
#include "net/stratum_context.h"

class stratum_peer {
public:
    stratum_peer();
    ~stratum_peer();
    stratum_peer(const stratum_peer&) = delete;
    stratum_peer& operator=(const stratum_peer&) = delete;

    stratum_context* context() { return context_.get(); }

    // Writes bytes to the miner's end, as the pool.
    void write(const std::string& bytes);
    // Ends the pool's side: the miner's next receive sees the connection closed.
    void close_pool_side();
    // Closes the pool's end altogether: sends to it fail.
    void close_pool();
    // The next line the miner sent (without its newline), or "<none>" after limit seconds.
    std::string read_line(double limit = 5.0);
    // Everything the miner sent that is there now.
    std::string drain();

    // Answers lines in the background: for each reply, reads one line from the miner (kept in
    // requests()), then writes the reply plus a newline. Joined by the destructor or by
    // finish(), which returns the lines read.
    void answer(std::vector<std::string> replies);
    std::vector<std::string> finish();

private:
    std::unique_ptr<stratum_context> context_ = std::make_unique<stratum_context>();
    int pool_fd_ = -1;
    std::string pending_;
    std::thread responder_;
    std::vector<std::string> requests_;
};

// Sets the debug and protocol-dump options for a scope.
class option_flags {
public:
    option_flags(bool debug, bool protocol_dump);
    ~option_flags();

private:
    bool debug_, protocol_dump_;
};

// A TCP listener on 127.0.0.1 at a free port that accepts nothing: the system's backlog takes a
// connection and nobody speaks (a silent server). fd is the socket (closed with the object),
// port its port.
struct silent_listener {
    silent_listener();
    ~silent_listener();
    silent_listener(const silent_listener&) = delete;
    silent_listener& operator=(const silent_listener&) = delete;
    int fd = -1;
    int port = 0;
};
