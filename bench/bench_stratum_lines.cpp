// What receiving one long Stratum line costs (net/stratum_connection.h): stratum_recv_line over
// a socketpair, the pool's side written by a thread, for lines of 1, 4 and 15 MB. The time per
// byte should not grow with the line: each received byte is copied and scanned once.
//   stratum_recv_line/N     one line of N bytes and its newline, wall time per line
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "net/stratum_connection.h"

namespace {

void write_all(int fd, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += size_t(n);
    }
}

void stratum_recv_line_bench(benchmark::State& state)
{
    const std::string line = std::string(size_t(state.range(0)), 'x') + "\n";
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    auto context = std::make_unique<stratum_context>();
    context->socket = fds[0];
    context->line_buffer_size = 2048;
    context->line_buffer = static_cast<char*>(calloc(2048, 1));
    for (auto _ : state) {
        std::thread pool(write_all, fds[1], std::cref(line));
        char* got = stratum_recv_line(context.get());
        pool.join();
        if (!got) {
            state.SkipWithError("no line");
            break;
        }
        free(got);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
    free(context->line_buffer);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace

BENCHMARK(stratum_recv_line_bench)
    ->Name("stratum_recv_line")
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg(15 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(false);
