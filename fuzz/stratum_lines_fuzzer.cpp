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
// non-empty newline-separated pieces of the stream in order (each receive's bytes counting up to
// a zero byte, the way the line buffer takes them), none holding a newline, a last piece without
// newline never returned; all of them unless a reconnection request ended the connection.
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

std::vector<std::string> expected_lines(const std::vector<std::string>& chunks)
{
    std::string stream;
    for (const std::string& chunk : chunks) stream += chunk.substr(0, chunk.find('\0'));
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = stream.find('\n', start)) != std::string::npos; start = end + 1)
        if (end > start) lines.push_back(stream.substr(start, end - start));
    return lines;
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
    const std::vector<std::string> expected = expected_lines(chunks);
    fake_pool pool;
    fake_pool_open(&pool, chunks, true);
    stratum_context* context = pool.context;

    size_t received = 0;
    bool dropped = false;
    while (context->http_handle) {
        stratum_refresh_work(context);
        char* line = stratum_recv_line(context);
        if (!line) break;
        FUZZ_CHECK(received < expected.size() && expected[received] == line);
        received++;
        if (!stratum_dispatch_call(context, line)) judge_stratum_reply(line);
        free(line);
        if (!context->http_handle) dropped = true;
    }
    if (!dropped) FUZZ_CHECK(received == expected.size());

    fake_pool_close(&pool);
    release_work(&current_work);
    current_work_time = 0;
    return 0;
}
