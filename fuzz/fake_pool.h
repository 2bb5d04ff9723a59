// A Stratum connection without a pool, for the Stratum targets: the context's socket is one end
// of a SOCK_SEQPACKET socket pair whose other end has sent everything up front and shut down, so
// that the receiving code never waits. Each chunk goes as one message, and a receive gets exactly
// one message: the input decides how the bytes are cut up, as a network may cut them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/stratum_context.h"

// The chunks of data: it is cut at every 0xFF byte (which a Stratum line, being UTF-8 JSON, never
// holds; the byte itself is dropped). Empty chunks are left out (an empty message reads like the
// end of the connection), long ones are cut to what one receive takes, and past 64 chunks the rest
// goes in chunks of that size.
std::vector<std::string> pool_chunks(const uint8_t* data, size_t size);

// The longest line the fake pool's context takes (limits.line_bytes): far below the default, so
// that inputs of a few KiB reach lines at the limit and past it.
constexpr size_t fake_pool_line_limit = 1024;

struct fake_pool {
    int ends[2] = {-1, -1};
    stratum_context* context = nullptr;
};

// A fresh context as a connection leaves it (line buffer, url, a libcurl handle standing for the
// connection, lines of at most fake_pool_line_limit bytes) whose socket has the chunks waiting; with subscribed, also the extranonces of a
// subscription (4 bytes of extranonce1, extranonce2 of 4 bytes) and difficulty 1.
void fake_pool_open(fake_pool* pool, const std::vector<std::string>& chunks, bool subscribed);

// Releases the context, its parts and both ends.
void fake_pool_close(fake_pool* pool);
