// A loopback HTTP server for the client's tests: answers each request with the next of a list
// of raw replies and keeps every request it read. One connection at a time, closed after each
// reply; every wait is bounded, and the destructor stops the server.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A raw HTTP/1.1 reply with Content-Length and "Connection: close"; extra_headers are whole
// lines without their line end.
std::string http_reply(int status, const std::string& body, const std::vector<std::string>& extra_headers = {});

// A reply that never comes: the server reads the request and holds the connection open until
// the client gives up (or the server stops).
extern const std::string http_hold;

// A chunked reply that never ends: a status 200 head, then chunks of white space after an
// opening {"result": until the client hangs up (or the server stops).
extern const std::string http_endless;

class http_test_server {
public:
    explicit http_test_server(std::vector<std::string> replies);
    ~http_test_server();
    http_test_server(const http_test_server&) = delete;
    http_test_server& operator=(const http_test_server&) = delete;

    std::string url() const;  // http://127.0.0.1:PORT/
    int port() const { return port_; }
    // The requests read so far (head and body), waiting up to 10 seconds for count of them.
    std::vector<std::string> requests(size_t count = 0);

private:
    void serve();
    bool read_request(int connection, std::string* request);
    void send_endless(int connection);

    std::vector<std::string> replies_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::vector<std::string> requests_;
    std::thread thread_;
};
