// How a kernel is launched, written once beside the kernel: the threads per block it is
// compiled for and launched with, and the dynamic shared memory per block. Every kernel of the
// driver launches through one of these (the digest units through their rows in gpu/units.h;
// the product, final-hash and check kernels the same way), so the grid that a thread count
// needs is worked out in one place and the block size of the launch can never drift from the
// bound the kernel was compiled for.
//
//   constexpr launch_geometry sha256_geometry{256, 0};
//   TOLLARD_BOUNDED_KERNEL(sha256_geometry.block_threads, sha256_gpu_hash_32, ...) { ... }
//   TOLLARD_LAUNCH_OVER(sha256_gpu_hash_32, sha256_geometry, threads, threads, start_nonce, ...);
#pragma once

#include <cstdint>

#include "gpu/device/cuda_api.h"

struct launch_geometry {
    int32_t block_threads;  // 1..1024; the kernel's __launch_bounds__ as well
    uint32_t shared_bytes;  // dynamic shared memory per block (static shared arrays are the kernel's own)

    // The blocks that cover threads threads, the last one partly used:
    // (threads + block_threads - 1) / block_threads, without overflow near 2^31. No threads
    // gives no blocks, which the runtime refuses: the launch then runs nothing.
    constexpr uint32_t blocks(int32_t threads) const
    {
        return threads > 0 ? uint32_t((int64_t(threads) + block_threads - 1) / block_threads) : 0u;
    }
};

// Launches kernel on the default stream with the grid that geometry gives for threads threads;
// the kernel's own arguments follow. A refused configuration runs nothing and shows only in
// cudaGetLastError(), as with TOLLARD_LAUNCH.
#define TOLLARD_LAUNCH_OVER(kernel, geometry, threads, ...)                                          \
    TOLLARD_LAUNCH(kernel, (geometry).blocks(threads), unsigned((geometry).block_threads), (geometry).shared_bytes, \
                   __VA_ARGS__)
