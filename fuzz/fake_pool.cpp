#include "fuzz/fake_pool.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"

namespace {
constexpr size_t most_per_receive = 2044;  // what stratum_recv_line asks one receive for
constexpr size_t most_chunks = 64;
}  // namespace

std::vector<std::string> pool_chunks(const uint8_t* data, size_t size)
{
    std::vector<std::string> chunks;
    const char* text = reinterpret_cast<const char*>(data);
    // Bytes "ab", 0xFF, 0xFF, "cd" give "ab" and "cd": the second cut has end equal to start, so
    // the inner loop adds nothing. A piece of 5000 bytes becomes 2044, 2044 and 912.
    for (size_t start = 0; start < size;) {
        const uint8_t* cut = static_cast<const uint8_t*>(memchr(data + start, 0xFF, size - start));
        size_t end = cut ? size_t(cut - data) : size;
        if (chunks.size() >= most_chunks) end = size;  // the rest, cut only by size
        for (size_t p = start; p < end; p += most_per_receive)
            chunks.emplace_back(text + p, std::min(most_per_receive, end - p));
        start = end + 1;
    }
    return chunks;
}

void fake_pool_open(fake_pool* pool, const std::vector<std::string>& chunks, bool subscribed)
{
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pool->ends) == 0);
    for (const std::string& chunk : chunks)
        FUZZ_CHECK(send(pool->ends[1], chunk.data(), chunk.size(), MSG_DONTWAIT) == ssize_t(chunk.size()));
    FUZZ_CHECK(shutdown(pool->ends[1], SHUT_WR) == 0);

    stratum_context* context = new stratum_context;
    context->url = strdup("stratum+tcp://pool.example:3333");
    context->http_handle = curl_easy_init();
    context->socket = pool->ends[0];
    context->line_buffer_size = 2048;
    context->line_buffer = static_cast<char*>(calloc(context->line_buffer_size, 1));
    context->limits.line_bytes = fake_pool_line_limit;
    FUZZ_CHECK(context->url && context->http_handle && context->line_buffer);
    if (subscribed) {
        context->extranonce1_size = 4;
        context->extranonce1 = static_cast<uint8_t*>(malloc(4));
        memcpy(context->extranonce1, "\x01\x02\x03\x04", 4);
        context->extranonce2_size = 4;
        context->pending_difficulty = 1.0;
    }
    pool->context = context;
}

void fake_pool_close(fake_pool* pool)
{
    // The release calls mirror the allocations, free for strdup, malloc and calloc, delete for
    // new. Without a subscription extranonce1 was never allocated here, and free accepts null.
    stratum_context* context = pool->context;
    if (context->http_handle) curl_easy_cleanup(context->http_handle);
    free(context->url);
    free(context->connect_url);
    free(context->line_buffer);
    free(context->session_id);
    free(context->extranonce1);
    free(context->job.job_id);
    free(context->job.extranonce2);
    live_jobs_clear(&context->live_jobs);
    delete context;
    pool->context = nullptr;
    close(pool->ends[0]);
    close(pool->ends[1]);
    pool->ends[0] = pool->ends[1] = -1;
}
