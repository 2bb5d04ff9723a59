// The Stratum line path as the stratum thread serves a pool: stratum_recv_line over a connection
// whose bytes arrive cut up in any way, each line to stratum_dispatch_call (every handler), the
// lines it does not take to judge_stratum_reply, and the new-job step (stratum_refresh_work,
// which builds current_work) before each line.
//
// Input: the bytes the pool sends, cut into receives at each 0xFF byte (see fake_pool.h). A
// first byte 0xFE (dropped) turns redirects off, so that client.reconnect is only logged. The
// context starts subscribed (fake_pool_open).
//
// Besides the sanitizers, each run checks the lines against the bytes sent: the lines are the
// non-empty newline-separated pieces of the stream in order, none holding a newline, a piece
// holding a zero byte skipped, a last piece without newline never returned; all of them unless
// a reconnection request ended the connection or a piece longer than the context's line limit
// (fake_pool_line_limit) came, which ends the lines there and leaves the line buffer empty and
// given back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/state.h"
#include "base/work.h"
#include "fuzz/fake_pool.h"
#include "fuzz/fuzz_support.h"
#include "net/share_result.h"
#include "net/stratum_connection.h"
#include "net/stratum_methods.h"
#include "net/stratum_thread.h"

namespace {

struct expectation {
    std::vector<std::string> lines;
    bool refused = false;  // a piece over the line limit ends the lines
};

expectation expected_lines(const std::vector<std::string>& chunks)
{
    std::string stream;
    for (const std::string& chunk : chunks) stream += chunk;
    expectation e;
    size_t start = 0;
    for (size_t end; (end = stream.find('\n', start)) != std::string::npos; start = end + 1) {
        if (end - start > fake_pool_line_limit) {
            e.refused = true;
            return e;
        }
        if (end > start && stream.find('\0', start) >= end) e.lines.push_back(stream.substr(start, end - start));
    }
    e.refused = stream.size() - start > fake_pool_line_limit;
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    reset_options();
    opt.debug = true;
    opt.protocol_dump = true;
    if (size && data[0] == 0xFE) {
        redirect_allowed = false;
        data++, size--;
    }
    const std::vector<std::string> chunks = pool_chunks(data, size);
    const expectation expected = expected_lines(chunks);
    fake_pool pool;
    fake_pool_open(&pool, chunks, true);
    stratum_context* context = pool.context;

    size_t received = 0;
    bool dropped = false;
    while (context->http_handle) {
        stratum_refresh_work(context);
        char* line = stratum_recv_line(context);
        if (!line) break;
        FUZZ_CHECK(received < expected.lines.size() && expected.lines[received] == line);
        received++;
        if (!stratum_dispatch_call(context, line)) judge_stratum_reply(line);
        free(line);
        if (!context->http_handle) dropped = true;
    }
    if (!dropped) FUZZ_CHECK(received == expected.lines.size());
    if (!dropped && expected.refused)
        FUZZ_CHECK(context->line_buffer_length == 0 && context->line_buffer_size == 2048);

    fake_pool_close(&pool);
    release_work(&current_work);
    current_work_time = 0;
    return 0;
}
