// The stages of a batch on the CPU device, nanoseconds per nonce over a whole batch of this
// build's batch size (gpu/batch_layout.h). Set-up, buffers and uploaded inputs are made once,
// outside the timing. The work runs on the device's worker thread, so the figures are
// wall-clock time.
//   <unit>_kernel  a digest kernel alone: one launch, then a synchronisation (every row of
//                  the unit table)
//   <unit>_batch   the unit's batch operation as a batch runs it: host input, upload, launch
//                  and the adaptive wait (whose sleep follows the stage's smoothed history, so
//                  a busy machine shows here first)
//   m7_tail        the batch's tail as a batch runs it: one kernel, per nonce the six
//                  products, the final hash and the check, from the digest buffers
//   tail_as_separate_kernels  the same work as the batch ran it before the tail: the six
//                  product kernels over two buffers of running products, the final hash and
//                  the check, eight launches and one synchronisation
//   product<k>_<kernel>_<a>x<b>  each of those six products (the rows of product_steps), alone
//   sha256_gpu_full, gpu_check, bitmap_copy  the final hash, the check, the bitmap's copy
//   run_batch/<nonces>/<devices>  whole batches: run_batch on each of devices devices at once,
//                  one host thread each; per_nonce is the wall time per nonce of one device,
//                  all_devices_per_nonce that of the whole machine; busy_ns_per_nonce the
//                  worker's time in jobs (per_nonce less it: the hand-overs between stages),
//                  worker_sleeps_per_batch and host_waits_per_batch the sleeps on either side
//                  of the stream (cpu_device_counts). The default sizes are this
//                  build's (one device and all) and a GPU's (one device); the sweep of sizes
//                  behind the CPU build's choice is run_batch_sweep, registered only when the
//                  environment has TOLLARD_BENCH_SWEEP (docs/gpu.md).
// Each kernel, batch and stage benchmark runs once per path of the CPU device: .../portable,
// .../<the fast paths this processor has> (e.g. avx2+fma+avx512+gfni+ifma+sha+bmi2+adx) and,
// with AVX-512, those without it (.../avx2+fma+sha+bmi2+adx) and without FMA too
// (.../avx2+sha+bmi2+adx: the tail on mulx), with IFMA those without that alone (the tail's
// products in double precision, its hash on SHA-NI); whole batches take the
// process's path (TOLLARD_CPU_PATH, all fast paths when unset).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/state.h"
#include "gpu/batch_layout.h"
#include "gpu/device/cpu_features.h"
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
        k->context.batch_nonces = batch_size;
        setup_digest_units(&k->context);
        cudaMalloc(&k->digests, digest_buffer_bytes);
        for (int i = 0; i < 122; i++) k->header[i] = uint8_t(i * 37 + 11);
        std::memcpy(k->header + 112, &k->nonce, 8);
        return k;
    }();
    return *b;
}

void report_per_nonce(benchmark::State& state, uint32_t nonces_per_iteration = batch_size)
{
    const double nonces = double(nonces_per_iteration) * double(state.iterations());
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

// A whole context on device for batches of nonces nonces, its buffers filled by one batch,
// made on first use and kept (a miner's context is never freed either).
gpu_context* filled_context(int device, uint32_t nonces)
{
    static std::mutex lock;
    static std::map<std::pair<int, uint32_t>, gpu_context*> made;
    std::lock_guard<std::mutex> guard(lock);
    const kernel_bench& b = bench_device();
    gpu_context*& context = made[{device, nonces}];
    if (!context) {
        context = gpu_context_for_batch(device, nonces);
        const uint8_t target[32] = {};  // no hits: nothing printed
        run_batch(context, b.header, target, context->hit_nonces);
    }
    cudaSetDevice(device);
    return context;
}

// The two buffers of running products that the separate product kernels take (the batch has
// none since its tail keeps each product in registers), filled by one chain on c's digests.
struct running_products {
    uint64_t* buffers[2];
};

void launch_product(const gpu_context& c, const running_products& p, size_t k)
{
    const product_step& step = product_steps[k];
    const uint64_t* b = step.b == running_product ? p.buffers[(k + 1) % 2] : c.digest_bufs[step.b];
    (step.limbs ? gpu_mulT4_kernel : gpu_mul_kernel)
        .launch(int32_t(c.batch_nonces), step.a_words, step.b_words, c.digest_bufs[step.a], b, p.buffers[k % 2]);
}

const running_products& products_of(gpu_context* c)
{
    static running_products* p = [c] {
        auto* made = new running_products;
        for (uint64_t*& buffer : made->buffers) cudaMalloc(&buffer, product_buffer_bytes_for(c->batch_nonces));
        for (size_t k = 0; k < std::size(product_steps); k++) launch_product(*c, *made, k);
        cudaStreamSynchronize(0);
        return made;
    }();
    return *p;
}

m7_digest_buffers digest_buffers_of(const gpu_context& c)
{
    m7_digest_buffers d{};
    for (int32_t k = 0; k < int32_t(m7_digest_count); k++) d.digest[k] = c.digest_bufs[k];
    return d;
}

void run_product(benchmark::State& state, size_t k)
{
    gpu_context* c = filled_context(0, batch_size);
    const running_products& p = products_of(c);
    for (auto _ : state) {
        launch_product(*c, p, k);
        cudaStreamSynchronize(0);
    }
    report_per_nonce(state);
}

void run_final_hash(benchmark::State& state)
{
    gpu_context* c = filled_context(0, batch_size);
    const running_products& p = products_of(c);
    for (auto _ : state) {
        sha256_full_launch(int32_t(batch_size), p.buffers[1], c->digest_bufs[final_hash_buffer]);
        cudaStreamSynchronize(0);
    }
    report_per_nonce(state);
}

void run_tail(benchmark::State& state, int)
{
    gpu_context* c = filled_context(0, batch_size);
    const m7_digest_buffers digests = digest_buffers_of(*c);
    for (auto _ : state) {
        m7_tail_launch(int32_t(batch_size), digests, c->digest_bufs[final_hash_buffer], c->hit_bitmap, uint64_t(1) << 58);
        cudaStreamSynchronize(0);
    }
    report_per_nonce(state);
}

void run_separate_tail(benchmark::State& state, int)
{
    gpu_context* c = filled_context(0, batch_size);
    const running_products& p = products_of(c);
    for (auto _ : state) {
        for (size_t k = 0; k < std::size(product_steps); k++) launch_product(*c, p, k);
        sha256_full_launch(int32_t(batch_size), p.buffers[1], c->digest_bufs[final_hash_buffer]);
        gpu_check_launch(int32_t(batch_size), c->digest_bufs[final_hash_buffer], c->hit_bitmap, uint64_t(1) << 58);
        cudaStreamSynchronize(0);
    }
    report_per_nonce(state);
}

void run_check(benchmark::State& state)
{
    gpu_context* c = filled_context(0, batch_size);
    for (auto _ : state) {
        gpu_check_launch(int32_t(batch_size), c->digest_bufs[final_hash_buffer], c->hit_bitmap, uint64_t(1) << 58);
        cudaStreamSynchronize(0);
    }
    report_per_nonce(state);
}

void run_bitmap_copy(benchmark::State& state)
{
    gpu_context* c = filled_context(0, batch_size);
    for (auto _ : state) {
        (void)copy_hit_flags(c, batch_size);
        cudaStreamSynchronize(0);
    }
    report_per_nonce(state);
}

// What the devices' streams did during a benchmark of whole batches (counts from before it),
// per device: the worker's time in jobs, ns per nonce (the rest of per_nonce went to the hand-overs
// between the stages), and per batch how often the worker slept for want of work and how often
// a host thread slept on the stream.
void report_stream_counts(benchmark::State& state, const std::vector<cpu_device_stream_counts>& before,
                          double batches_each)
{
    double busy = 0, worker_sleeps = 0, host_waits = 0;
    for (int d = 0; d < int(before.size()); d++) {
        const cpu_device_stream_counts now = cpu_device_counts(d);
        busy += now.busy_seconds - before[size_t(d)].busy_seconds;
        worker_sleeps += double(now.worker_sleeps - before[size_t(d)].worker_sleeps);
        host_waits += double(now.host_waits - before[size_t(d)].host_waits);
    }
    const double devices = double(before.size()), nonces = double(state.range(0)) * batches_each;
    state.counters["busy_ns_per_nonce"] = busy / devices / nonces * 1e9;
    state.counters["worker_sleeps_per_batch"] = worker_sleeps / devices / batches_each;
    state.counters["host_waits_per_batch"] = host_waits / devices / batches_each;
}

// Whole batches of range(0) nonces on range(1) devices at once, each driven by a host thread
// of its own as a miner drives its device; every iteration runs about range(2) nonces per
// device in whole batches. The target finds nothing, so nothing is printed.
void run_whole_batches(benchmark::State& state)
{
    const uint32_t nonces = uint32_t(state.range(0));
    int devices = int(state.range(1));
    int count = 1;
    cudaGetDeviceCount(&count);
    devices = std::min(devices, count);
    const uint32_t batches = std::max<uint32_t>(1, uint32_t(state.range(2) / nonces));
    std::vector<gpu_context*> contexts;
    for (int d = 0; d < devices; d++) contexts.push_back(filled_context(d, nonces));
    kernel_bench& b = bench_device();
    // batches whole batches on every device at once, a host thread each.
    auto run_all = [&](uint32_t batches_each) {
        std::vector<std::thread> miners;
        for (int d = 0; d < devices; d++)
            miners.emplace_back([&, d] {
                cudaSetDevice(d);
                const uint8_t target[32] = {};
                uint8_t header[122];
                std::memcpy(header, b.header, sizeof header);
                gpu_context* context = contexts[size_t(d)];
                for (uint32_t k = 0; k < batches_each; k++) {
                    m7_set_nonce_hi(header, k * nonces);
                    run_batch(context, header, target, context->hit_nonces);
                }
            });
        for (std::thread& m : miners) m.join();
    };
    // The waits' shared table still holds what the previous benchmark's batch size taught it
    // (a miner never changes size): start it afresh and let it settle for about a second
    // (the average gives each batch 5 %) before the timing.
    for (int32_t stage = stage_sha256; stage <= stage_bitmap_copy; stage++) stage_timing_set(stage, 0.0);
    const auto settle_until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (uint32_t k = 0; k < 100 && std::chrono::steady_clock::now() < settle_until; k++) run_all(1);
    std::vector<cpu_device_stream_counts> before;
    for (int d = 0; d < devices; d++) before.push_back(cpu_device_counts(d));
    for (auto _ : state) run_all(batches);
    const double per_device = double(nonces) * batches * double(state.iterations());
    report_stream_counts(state, before, per_device / nonces);
    state.counters["per_nonce"] = benchmark::Counter(per_device, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["all_devices_per_nonce"] =
        benchmark::Counter(per_device * devices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["devices"] = devices;
    state.counters["device_MiB"] = double(8 * digest_buffer_bytes_for(nonces) + hit_bitmap_bytes_for(nonces)) / 1048576.0;
}

int device_count()
{
    int count = 1;
    cudaGetDeviceCount(&count);
    return count;
}

// The paths each stage is measured on: the portable code, every fast path but AVX-512 (what a
// processor with AVX2 alone runs, so that the AVX-512 forms are compared in one run), those
// but FMA too (an AVX2 processor without FMA: the tail on mulx), every fast path but IFMA (the tail as a processor with AVX-512 and without IFMA runs it), and
// every fast path this processor has (just the portable one where it has none).
std::vector<cpu_features> bench_paths()
{
    std::vector<cpu_features> paths = {cpu_features{}};
    const cpu_features all = cpu_features_detected();
    if (all.avx512) {
        cpu_features without = all;
        without.avx512 = without.gfni = without.ifma = false;
        paths.push_back(without);
        if (all.fma) {
            without.fma = false;
            paths.push_back(without);
        }
    }
    if (all.ifma) {  // the tail's products on mulx, beside the same paths with IFMA
        cpu_features without = all;
        without.ifma = false;
        paths.push_back(without);
    }
    if (std::string(cpu_path_name(all)) != cpu_path_name(cpu_features{})) paths.push_back(all);
    return paths;
}

// A benchmark that takes path for its run; the process's own path is put back after it.
template <typename F, typename A>
benchmark::internal::Benchmark* register_on_path(const std::string& name, const cpu_features& path, F body, A argument)
{
    return benchmark::RegisterBenchmark((name + "/" + cpu_path_name(path)).c_str(),
                                        [path, body, argument](benchmark::State& state) {
                                            const cpu_features saved = cpu_path();
                                            cpu_path_set(path);
                                            body(state, argument);
                                            cpu_path_set(saved);
                                        });
}

void run_final_hash_on(benchmark::State& state, int) { run_final_hash(state); }
void run_check_on(benchmark::State& state, int) { run_check(state); }

// Every kernel benchmark first, then every batch benchmark, each in stage order and once per
// path; then the stages after the digests and the whole batches.
const bool registered = [] {
    const std::vector<cpu_features> paths = bench_paths();
    for (const digest_unit* unit : digest_units)
        for (const cpu_features& path : paths)
            register_on_path(std::string(unit->name) + "_kernel", path, run_kernel, unit)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    for (const digest_unit* unit : digest_units)
        for (const cpu_features& path : paths)
            register_on_path(std::string(unit->name) + "_batch", path, run_batches, unit)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(2.0);
    for (const cpu_features& path : paths) {
        register_on_path("m7_tail", path, run_tail, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
        register_on_path("tail_as_separate_kernels", path, run_separate_tail, 0)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (size_t k = 0; k < std::size(product_steps); k++)
        for (const cpu_features& path : paths) {
            const product_step& step = product_steps[k];
            register_on_path("product" + std::to_string(k) + "_" + (step.limbs ? "gpu_mulT4" : "gpu_mul") + "_" +
                                 std::to_string(step.a_words) + "x" + std::to_string(step.b_words),
                             path, run_product, k)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    for (const cpu_features& path : paths) {
        register_on_path("sha256_gpu_full", path, run_final_hash_on, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
        register_on_path("gpu_check", path, run_check_on, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::RegisterBenchmark("bitmap_copy", run_bitmap_copy)->Unit(benchmark::kMillisecond)->UseRealTime();

    // This build's size on one device alone and on all devices at once, and a GPU's size on
    // one device; about 2^20 nonces per device per iteration (a GPU batch twice).
    const int all = device_count();
    benchmark::RegisterBenchmark("run_batch", run_whole_batches)
        ->Args({batch_size, 1, 1 << 20})
        ->Args({batch_size, all, 1 << 20})
        ->Args({gpu_batch_size, 1, 1 << 20})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    // The sizes the CPU build's size was chosen from (8 times an odd number), one device and
    // all: several minutes, so only when TOLLARD_BENCH_SWEEP is set.
    if (std::getenv("TOLLARD_BENCH_SWEEP"))
        benchmark::RegisterBenchmark("run_batch_sweep", run_whole_batches)
            ->ArgsProduct({{1000, 1480, 2040, 3000, 4040, 5992, 6008, 8008, 12008, 16008, 131064}, {1, all}, {1 << 19}})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    return true;
}();

}  // namespace
