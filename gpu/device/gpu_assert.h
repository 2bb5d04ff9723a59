// The report for a failed GPU set-up step: "GPUassert: <runtime text> <file> <line>" on
// standard error, then the process ends with the runtime's error code as its exit status.
// file names the device source (scrapvane, cuda_sha256, ...) and line identifies the check;
// both are fixed texts that users and scripts match, so they are given, not taken from
// __FILE__ and __LINE__.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "gpu/device/cuda_api.h"

// Prints the report, flushes the output streams and ends the process with _exit: other miner
// threads may still be inside runtime calls, and exit() would run static destructors and the
// CUDA runtime's exit handlers under them (the reason main ends with _exit too). Miner threads
// set up at the same time and, on a machine without a usable device, all fail together: the
// first report ends the process and the others wait here, so exactly one line is printed.
[[noreturn]] inline void gpu_assert_fail(cudaError_t code, const char* file, int line)
{
    static std::mutex reporting;
    reporting.lock();  // never released: the process is ending
    std::fprintf(stderr, "GPUassert: %s %s %d\n", cudaGetErrorString(code), file, line);
    std::fflush(stderr);
    std::fflush(stdout);
    _exit(int(code));
}

// Returns when code is cudaSuccess; otherwise reports and exits.
inline void gpu_assert(cudaError_t code, const char* file, int line)
{
    if (code != cudaSuccess) gpu_assert_fail(code, file, line);
}
