// The batch: how many nonces one batch runs, one GPU thread per nonce, and the sizes of the
// buffers that hold it. Every per-nonce buffer is a structure of arrays of 64-bit words: word
// j of nonce index i is element j * n + i for a batch of n nonces, so the threads of a block
// touch consecutive words at every step.
//
// The two builds differ in one number, the batch size, and everything else follows from it
// (the scan's steps, the buffers, the bitmap, the grids):
//   - on a GPU, 524,288 nonces: enough threads to fill every SM many times over, buffers of
//     562 MiB in device memory, a batch in milliseconds;
//   - on the CPU device (one device per logical processor), a few thousand: a batch of the
//     GPU's size there takes 562 MiB of host memory per device, several seconds (a restart
//     for new work waits that long) and rows 4 MiB apart, a power of two, which map to the
//     same cache sets. The size is chosen by measurement (docs/gpu.md) and is 8 times an odd
//     number, so that rows are 64-byte aligned and fall into different sets.
// Host code compiled once for every program (tollard_host) cannot include this header (it
// needs the runtime facade): only code built with a runtime knows which size it runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "gpu/device/cuda_api.h"
#include "gpu/hit_bitmap.h"

constexpr uint32_t gpu_batch_size = 524288;
constexpr uint32_t cpu_batch_size = 8008;
constexpr uint32_t batch_size = TOLLARD_CPU_DEVICE ? cpu_batch_size : gpu_batch_size;

constexpr size_t digest_buffer_words = 8;    // a digest or a final hash
constexpr size_t product_buffer_words = 38;  // the running product

constexpr size_t digest_buffer_bytes_for(uint32_t nonces) { return digest_buffer_words * nonces * 8; }
constexpr size_t product_buffer_bytes_for(uint32_t nonces) { return product_buffer_words * nonces * 8; }
// The hit bitmap: 4 bytes per nonce (2 MiB for a GPU batch, whose first 512 KiB carry the
// groups), and never less than the batch's whole groups.
constexpr size_t hit_bitmap_bytes_for(uint32_t nonces) { return 4 * size_t(std::max(nonces, hit_bitmap_words(nonces))); }

constexpr size_t digest_buffer_bytes = digest_buffer_bytes_for(batch_size);
constexpr size_t product_buffer_bytes = product_buffer_bytes_for(batch_size);
constexpr size_t hit_bitmap_bytes = hit_bitmap_bytes_for(batch_size);

// The kernels index with 32-bit arithmetic: 38 n + i stays below 2^31 for every batch.
constexpr bool batch_fits_32_bit_indexes(uint32_t nonces) { return uint64_t(product_buffer_words + 1) * nonces < (1ull << 31); }
static_assert(batch_fits_32_bit_indexes(gpu_batch_size) && batch_fits_32_bit_indexes(cpu_batch_size));
static_assert(digest_buffer_bytes_for(gpu_batch_size) == 33554432 && product_buffer_bytes_for(gpu_batch_size) == 159383552);
static_assert(hit_bitmap_bytes_for(gpu_batch_size) == 2097152);
static_assert(cpu_batch_size % 8 == 0 && cpu_batch_size / 8 % 2 == 1, "8 times an odd number");
