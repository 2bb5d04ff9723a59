// The digest kernels on the CPU device, nanoseconds per nonce over a whole batch of 524,288
// nonces. Set-up, buffers and the uploaded input are made once, outside the timing. The work
// runs on the device's worker thread, so the figures are wall-clock time.
//   <unit>_kernel  the kernel alone: one launch, then a synchronisation
//   <unit>_batch   the unit's batch operation as a batch runs it: host input, upload, launch
//                  and the adaptive wait (whose sleep follows the stage's smoothed history, so
//                  a busy machine shows here first)
#include <benchmark/benchmark.h>

#include <cstring>

#include "gpu/device/cuda_api.h"
#include "gpu/scrapvane.h"
#include "gpu/units.h"

namespace {

using batch_operation = void (*)(int32_t, uint64_t, const uint8_t*, uint64_t*, gpu_context*);
using kernel_launch = void (*)(int32_t, uint64_t, uint64_t*, const gpu_context*);

struct kernel_bench {
    gpu_context context{};
    uint64_t* digests = nullptr;
    uint8_t header[122];
    uint64_t nonce = 0x1234567800000000ull;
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

void run_batches(benchmark::State& state, batch_operation operation)
{
    kernel_bench& b = bench_device();
    for (auto _ : state) operation(int32_t(batch_size), b.nonce, b.header, b.digests, &b.context);
    report_per_nonce(state);
}

// The batch operation runs once first to upload the input the kernel reads.
void run_kernel(benchmark::State& state, batch_operation operation, kernel_launch launch)
{
    kernel_bench& b = bench_device();
    operation(int32_t(batch_size), b.nonce, b.header, b.digests, &b.context);
    for (auto _ : state) {
        launch(int32_t(batch_size), b.nonce, b.digests, &b.context);
        cudaStreamSynchronize(0);
    }
    report_per_nonce(state);
}

void launch_sha256(int32_t threads, uint64_t nonce, uint64_t* digests, const gpu_context* c)
{
    TOLLARD_LAUNCH(sha256_gpu_hash_32, (threads + 255) / 256, 256, 0, threads, nonce, c->sha256_input, digests);
}

void launch_sha512(int32_t threads, uint64_t nonce, uint64_t* digests, const gpu_context* c)
{
    TOLLARD_LAUNCH(sha512_gpu_hash_242, (threads + 511) / 512, 512, 0, threads, nonce, c->sha512_input, digests);
}

void launch_keccak512(int32_t threads, uint64_t nonce, uint64_t* digests, const gpu_context* c)
{
    TOLLARD_LAUNCH(keccak512_gpu_hash_242, (threads + 255) / 256, 256, 0, threads, nonce, c->keccak512_state,
                   c->keccak512_input, digests);
}

void launch_whirlpool512(int32_t threads, uint64_t nonce, uint64_t* digests, const gpu_context* c)
{
    TOLLARD_LAUNCH(whirlpool512_gpu_hash_242, (threads + 255) / 256, 256, 0, threads, nonce, c->whirlpool512_input,
                   digests);
}

void launch_haval256(int32_t threads, uint64_t nonce, uint64_t* digests, const gpu_context* c)
{
    TOLLARD_LAUNCH(haval256_gpu_hash_242, (threads + 255) / 256, 256, 0, threads, nonce, c->haval256_input, digests);
}

void launch_tiger(int32_t threads, uint64_t nonce, uint64_t* digests, const gpu_context* c)
{
    TOLLARD_LAUNCH(tiger_gpu_hash_242, (threads + 255) / 256, 256, 0, threads, nonce, c->tiger_input, digests);
}

void launch_ripemd(int32_t threads, uint64_t nonce, uint64_t* digests, const gpu_context* c)
{
    TOLLARD_LAUNCH(ripemd_gpu_hash_242, (threads + 255) / 256, 256, 0, threads, nonce, c->ripemd_input, digests);
}

void sha256_kernel(benchmark::State& state) { run_kernel(state, sha256_hash_batch, launch_sha256); }
void sha512_kernel(benchmark::State& state) { run_kernel(state, sha512_hash_batch, launch_sha512); }
void keccak512_kernel(benchmark::State& state) { run_kernel(state, keccak512_hash_batch, launch_keccak512); }
void whirlpool512_kernel(benchmark::State& state) { run_kernel(state, whirlpool512_hash_batch, launch_whirlpool512); }
void haval256_kernel(benchmark::State& state) { run_kernel(state, haval256_hash_batch, launch_haval256); }
void tiger_kernel(benchmark::State& state) { run_kernel(state, tiger_hash_batch, launch_tiger); }
void ripemd_kernel(benchmark::State& state) { run_kernel(state, ripemd_hash_batch, launch_ripemd); }
void sha256_batch(benchmark::State& state) { run_batches(state, sha256_hash_batch); }
void sha512_batch(benchmark::State& state) { run_batches(state, sha512_hash_batch); }
void keccak512_batch(benchmark::State& state) { run_batches(state, keccak512_hash_batch); }
void whirlpool512_batch(benchmark::State& state) { run_batches(state, whirlpool512_hash_batch); }
void haval256_batch(benchmark::State& state) { run_batches(state, haval256_hash_batch); }
void tiger_batch(benchmark::State& state) { run_batches(state, tiger_hash_batch); }
void ripemd_batch(benchmark::State& state) { run_batches(state, ripemd_hash_batch); }

}  // namespace

BENCHMARK(sha256_kernel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sha512_kernel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(keccak512_kernel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(whirlpool512_kernel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(haval256_kernel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(tiger_kernel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ripemd_kernel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sha256_batch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(sha512_batch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(keccak512_batch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(whirlpool512_batch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(haval256_batch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(tiger_batch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(ripemd_batch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
