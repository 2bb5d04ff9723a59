// The digest kernels on the CPU device, nanoseconds per nonce over a whole batch of 524,288
// nonces. Set-up, buffers and the uploaded input are made once, outside the timing. The work
// runs on the device's worker thread, so the figures are wall-clock time. Two benchmarks for
// every row of the unit table:
//   <unit>_kernel  the kernel alone: one launch, then a synchronisation
//   <unit>_batch   the unit's batch operation as a batch runs it: host input, upload, launch
//                  and the adaptive wait (whose sleep follows the stage's smoothed history, so
//                  a busy machine shows here first)
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "gpu/device/cuda_api.h"
#include "gpu/scrapvane.h"
#include "gpu/units.h"

namespace {

struct kernel_bench {
    gpu_context context{};
    uint64_t* digests = nullptr;
    uint8_t header[122];
    uint64_t nonce = 0x1234567800000000ull;
};

// Device 0 with the units' constants and inputs (set up in gpu_thread_init's order) and one
// digest buffer, made on first use.
kernel_bench& bench_device()
{
    static kernel_bench* b = [] {
        auto* k = new kernel_bench;
        cudaSetDevice(0);
        setup_digest_units(&k->context);
        cudaMalloc(&k->digests, digest_buffer_bytes);
        for (int i = 0; i < 122; i++) k->header[i] = uint8_t(i * 37 + 11);
        std::memcpy(k->header + 112, &k->nonce, 8);
        return k;
    }();
    return *b;
}

void report_per_nonce(benchmark::State& state)
{
    const double nonces = double(batch_size) * double(state.iterations());
    state.counters["per_nonce"] = benchmark::Counter(nonces, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void run_batches(benchmark::State& state, const digest_unit* unit)
{
    kernel_bench& b = bench_device();
    for (auto _ : state) unit->batch(int32_t(batch_size), b.nonce, b.header, b.digests, &b.context);
    report_per_nonce(state);
}

// The batch operation runs once first to upload the input the kernel reads.
void run_kernel(benchmark::State& state, const digest_unit* unit)
{
    kernel_bench& b = bench_device();
    unit->batch(int32_t(batch_size), b.nonce, b.header, b.digests, &b.context);
    for (auto _ : state) {
        unit->launch(int32_t(batch_size), b.nonce, b.digests, &b.context);
        cudaStreamSynchronize(0);
    }
    report_per_nonce(state);
}

// Every kernel benchmark first, then every batch benchmark, each in stage order.
const bool registered = [] {
    for (const digest_unit* unit : digest_units)
        benchmark::RegisterBenchmark((std::string(unit->name) + "_kernel").c_str(), run_kernel, unit)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    for (const digest_unit* unit : digest_units)
        benchmark::RegisterBenchmark((std::string(unit->name) + "_batch").c_str(), run_batches, unit)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
    return true;
}();

}  // namespace
