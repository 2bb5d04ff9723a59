// The start check of a device: before a miner thread mines, its device runs one small batch of
// a fixed header and every nonce's final hash and hit flag is compared with the host reference
// (gpu/m7_reference.h). A GPU that computes wrongly (overclocked, faulty, a driver fault) would
// otherwise mine for nothing, every candidate failing the host check before it is sent, or
// worse, miss every share without a word; on the CPU device the check also vets the fast
// paths (gpu/device/cpu_features.h) and switches off any that gives wrong results here.
//
// Free of runtime types, like gpu/scrapvane.h: the miner loop includes it in every build.
#pragma once

#include <cstdint>

#include "gpu/device/cpu_features.h"

struct gpu_context;

// The nonces of the check's batch: small enough to cost milliseconds on the CPU device, with a
// last block of the kernels' 256- and 512-thread blocks left partial (as the CPU build's batch
// has) and a multiple of 8, the widest lane group.
constexpr uint32_t start_check_nonces = 1000;

// For the miner thread, after gpu_thread_init(thread_index) and before its first scan_m7:
// true when device thread_index gives the host reference's results and may mine. false means
// the thread must not mine on it; the reason has been logged ("thread %d: GPU #%d gives wrong
// M7 results, not mining on it", or the CPU device's equivalent).
//
// Makes a context of its own (start_check_nonces nonces; freed again), so the miner's context
// is untouched. The batch enters the shared stage timings like any batch.
//
// On the CPU device the first call of the process vets the fast paths before anything else
// (every other caller waits for it): when the check fails on the paths in use, each fast path
// is tried on its own over the portable path, every one at fault is switched off for the
// process with a log line ("CPU device: the avx2 path gives wrong results on this processor,
// switched off"), and mining goes on with the rest. When even the portable path fails, every
// call returns false. Since the vetting changes the paths that kernels read, no kernel may run
// on any device until it is done: every miner thread calls this before it mines.
bool gpu_start_check(int thread_index);

// What the check runs as the batch: run_batch_stages (gpu/scrapvane.h), or in tests a stand-in
// that corrupts a result, to show that the check catches it.
using batch_stages_runner = int (*)(gpu_context* context, const uint8_t* header, const uint8_t* target);

// One check of device thread_index (made the calling thread's current device) on the paths in
// use, with run as the batch: true when every nonce's final hash and hit flag equal the host
// reference's. Logs nothing and changes no path.
bool gpu_device_check(int thread_index, batch_stages_runner run);

// The CPU device only (not defined in the CUDA programs).
struct cpu_path_vetting {
    bool portable_ok = true;    // false: not even the portable path gave the reference's results
    cpu_features switched_off;  // the fast paths found at fault, now off for the process
};

// The vetting that gpu_start_check runs once per process, with run as the batch, on device
// thread_index: when the check fails on cpu_path(), the portable path is checked, then the
// fast paths in use are added to it one at a time (avx2, sha, bmi2, adx: adx after bmi2, as the
// products need both), each kept only when the check still passes. Those not kept are logged
// and stay off (cpu_path_set); when the portable path fails, the paths are left as they were.
// Not to be called while a kernel runs on any device.
cpu_path_vetting vet_cpu_paths(int thread_index, batch_stages_runner run);
