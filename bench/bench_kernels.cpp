// The digest kernels on the CPU device: nanoseconds per nonce for a whole batch of 524,288
// nonces through each unit's batch operation (input upload, launch, adaptive wait), as a batch
// runs them. Set-up and buffers are made once, outside the timing. The work runs on the
// device's worker thread, so the figures are wall-clock time.
#include <benchmark/benchmark.h>

#include <cstring>

#include "gpu/device/cuda_api.h"
#include "gpu/scrapvane.h"
#include "gpu/units.h"

namespace {

using batch_operation = void (*)(int32_t, uint64_t, const uint8_t*, uint64_t*, gpu_context*);

struct kernel_bench {
    gpu_context context{};
    uint64_t* digests = nullptr;
    uint8_t header[122];
};

// Device 0 with the units' constants and inputs and one digest buffer, made on first use.
kernel_bench& bench_device()
{
    static kernel_bench* b = [] {
        auto* k = new kernel_bench;
        cudaSetDevice(0);
        whirlpool512_setup(&k->context);
        sha256_setup(&k->context);
        sha512_setup(&k->context);
        haval256_setup(&k->context);
        tiger_setup(&k->context);
        ripemd_setup(&k->context);
        keccak512_setup(&k->context);
        cudaMalloc(&k->digests, digest_buffer_bytes);
        for (int i = 0; i < 122; i++) k->header[i] = uint8_t(i * 37 + 11);
        return k;
    }();
    return *b;
}

void run_batches(benchmark::State& state, batch_operation operation)
{
    kernel_bench& b = bench_device();
    uint64_t nonce = 0x1234567800000000ull;
    std::memcpy(b.header + 112, &nonce, 8);
    for (auto _ : state) {
        operation(int32_t(batch_size), nonce, b.header, b.digests, &b.context);
        benchmark::ClobberMemory();
    }
    const double nonces = double(batch_size) * double(state.iterations());
    state.counters["per_nonce"] = benchmark::Counter(nonces, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void sha256_batch(benchmark::State& state) { run_batches(state, sha256_hash_batch); }
void sha512_batch(benchmark::State& state) { run_batches(state, sha512_hash_batch); }
void keccak512_batch(benchmark::State& state) { run_batches(state, keccak512_hash_batch); }
void whirlpool512_batch(benchmark::State& state) { run_batches(state, whirlpool512_hash_batch); }
void haval256_batch(benchmark::State& state) { run_batches(state, haval256_hash_batch); }
void tiger_batch(benchmark::State& state) { run_batches(state, tiger_hash_batch); }
void ripemd_batch(benchmark::State& state) { run_batches(state, ripemd_hash_batch); }

}  // namespace

BENCHMARK(sha256_batch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(sha512_batch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(keccak512_batch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(whirlpool512_batch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(haval256_batch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(tiger_batch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(ripemd_batch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
