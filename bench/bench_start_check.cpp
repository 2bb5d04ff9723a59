// What the start check costs a miner thread before it mines (gpu/start_check.h), wall time per
// call, repeated: min and median over the repetitions.
//   start_check_device      one device's check on device 0: its own small context (set-ups
//                           and buffers), the batch, the comparison, the buffers given back
//   start_check_reference   the host reference for the check's batch, which the process
//                           computes once for all devices (here: the same M7 evaluations)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gpu/m7_header.h"
#include "gpu/m7_reference.h"
#include "gpu/scrapvane.h"
#include "gpu/start_check.h"

namespace {

double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void start_check_device(benchmark::State& state)
{
    (void)gpu_device_check(0, run_batch_stages);  // the reference, made once per process
    for (auto _ : state) benchmark::DoNotOptimize(gpu_device_check(0, run_batch_stages));
}

void start_check_reference(benchmark::State& state)
{
    uint8_t header[m7_header_size];
    for (size_t i = 0; i < m7_header_size; i++) header[i] = uint8_t(i * 29 + 7);
    for (auto _ : state)
        for (uint32_t i = 0; i < start_check_nonces; i++) {
            uint8_t h[m7_header_size];
            m7_thread_header(header, i, h);
            m7_result r;
            m7_hash(h, &r);
            benchmark::DoNotOptimize(r.hash_hi64);
        }
}

BENCHMARK(start_check_device)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(30)
    ->ComputeStatistics("min", min_of)->ReportAggregatesOnly(true);
BENCHMARK(start_check_reference)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)
    ->ComputeStatistics("min", min_of)->ReportAggregatesOnly(true);

}  // namespace
