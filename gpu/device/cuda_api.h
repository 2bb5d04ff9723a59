// The one header through which host code and device units reach a CUDA runtime: NVIDIA's when
// nvcc compiles, the CPU device (gpu/device/cpu_device.h) when g++ does. Only this header and
// gpu/device/qualifiers.h ask which compiler is at work.
//
// Host code calls the runtime functions by their CUDA names (cudaSetDevice, cudaMalloc,
// cudaMemcpyToSymbol, cudaMemcpyAsync, cudaStreamQuery, ...) in both builds. Device units
// write their constant symbols and kernel shells with the macros below, so that under nvcc
// they are real __global__ kernels and under the CPU device one host function per kernel that
// the device runs once per block.
//
// A kernel shell is a few lines of block-level statements around per-thread loops:
//
//   TOLLARD_KERNEL(sha512_gpu_hash_242, int32_t threads, uint64_t start_nonce,
//                  const uint32_t* input, uint64_t* digests)
//   {
//       TOLLARD_FOR_EACH_THREAD(local, t)
//           if (t < threads) sha512_hash_242_thread(t, threads, start_nonce, input, digests, H_512, K_512);
//   }
//
// - TOLLARD_FOR_EACH_THREAD(local, global) runs the statement after it for every thread of the
//   block: local is the index in the block (threadIdx.x), global the index in the grid
//   (blockIdx.x * blockDim.x + threadIdx.x), both signed 32-bit. On a GPU each thread runs it
//   once; on the CPU device it is a loop over the block's threads. break and continue in the
//   statement end the current thread's pass only, in both builds. Never return from inside it
//   (guard with if): on the CPU device that would end the whole block.
// - Everything outside such a loop is block-level: on a GPU every thread runs it, on the CPU
//   device it runs once per block. Keep it to declarations, table staging and barriers.
// - TOLLARD_BARRIER() is __syncthreads(). On the CPU device it is nothing: each per-thread
//   loop finishes for the whole block before the next statement, which is what a barrier
//   between two loops guarantees.
// - TOLLARD_SHARED_TABLE(type, name, source, count) gives const type* name over count
//   entries of source (a constant symbol): on a GPU the block copies them into shared memory
//   (follow it with TOLLARD_BARRIER() before any thread reads); on the CPU device name points
//   at source itself. TOLLARD_SHARED_TABLES(type, name, count, sources...) does the same for
//   several tables of count entries each and gives const type* name[n].
// - TOLLARD_INTERLEAVED_TABLE(type, name, source, count, copies) gives const type* name and
//   constexpr unsigned name_copies for a table of count entries that a warp reads at random
//   indexes: on a GPU the block stages copies copies of source interleaved in shared memory
//   (entry x of copy c at name[x * copies + c]; follow it with TOLLARD_BARRIER()), so that a
//   thread reading its own copy, name + local % name_copies with stride name_copies, meets
//   fewer threads in its banks; on the CPU device name is source itself and name_copies 1.
// - TOLLARD_SHARED_ARRAY(type, name, count) is a block's scratch array (__shared__ on a GPU, a
//   local array on the CPU device); TOLLARD_DYNAMIC_SHARED(type, name) the launch's dynamic
//   shared memory; TOLLARD_ATOMIC_OR(address, value) an atomic OR into shared or device
//   memory (on the CPU device a plain one: a block runs on one host thread).
// - TOLLARD_BLOCK_INDEX is blockIdx.x (unsigned 32-bit).
// - The per-thread function takes its indexes and table pointers as arguments and never
//   touches threadIdx, __shared__ or __syncthreads; write it TOLLARD_HD (qualifiers.h).
//
// TOLLARD_BOUNDED_KERNEL(block_threads, name, parameters...) is a kernel that is only ever
// launched with at most block_threads threads per block (__launch_bounds__): the compiler then
// keeps it within the registers that so many threads can have, where an unbounded kernel may
// take more on newer architectures and be refused at launch for lack of registers.
//
// Fast paths of the CPU device (x86-64 only, gpu/device/cpu_features.h): a shell may start with
// TOLLARD_CPU_FAST_PATH(feature, variant, arguments...), which on the CPU device, when
// cpu_path().feature holds, runs variant (a TOLLARD_KERNEL of the same parameters, compiled
// with TOLLARD_TARGET for that feature, its per-thread loops calling the same per-thread
// function over another word type or compression step) for the block instead of the rest of
// the shell. TOLLARD_CPU_FAST_PATH_BOTH(feature, other, variant, arguments...) is the same for
// a variant that needs two features. Under nvcc and on other processors it is nothing. Write the variants inside
// #if TOLLARD_X86_PATHS.
//
// Constant symbols: TOLLARD_CONSTANT(uint32_t, K_256, 80); uploaded with cudaMemcpyToSymbol.
// Launch: TOLLARD_LAUNCH(kernel, grid, block, shared_bytes, arguments...), on the default
// stream; a refused configuration runs nothing and shows only in cudaGetLastError().
#pragma once

// Only code that a runtime is built with may include the facade: the device units under nvcc,
// and whatever links the CPU device (tollard_gpu_cpu defines TOLLARD_CPU_DEVICE_BUILD for
// itself and its users: the CPU program, the tests, the benchmarks). Host code compiled once
// for every program (tollard_host) would otherwise bind to the CPU device here and fail only
// at the CUDA programs' link; it reaches the driver through gpu/scrapvane.h instead.
#if !defined(__CUDACC__) && !defined(TOLLARD_CPU_DEVICE_BUILD)
#error "gpu/device/cuda_api.h is for device units and code linked with the CPU device; host code includes gpu/scrapvane.h"
#endif

#include <cstdint>

#include "gpu/device/qualifiers.h"

// An interleaved table (TOLLARD_INTERLEAVED_TABLE): entry x of copy c at staged[x * copies + c],
// so element i is source entry i / copies. A GPU block stages it with all its threads (first
// threadIdx.x, step blockDim.x); the CPU device's run of that form in the tests with first 0 and
// step 1. A thread reads its own copy, by its index in the block, with stride copies.
template <typename T>
TOLLARD_HD void stage_interleaved(T* staged, const T* source, unsigned count, unsigned copies, unsigned first,
                                         unsigned step)
{
    for (unsigned i = first; i < count * copies; i += step) staged[i] = source[i / copies];
}
template <typename T> TOLLARD_HD const T* interleaved_copy(const T* staged, int32_t local, unsigned copies)
{
    return staged + unsigned(local) % copies;
}

#if defined(__CUDACC__)

#include <cuda_runtime.h>

// Which runtime the code is built against: 0 here (NVIDIA's), 1 with the CPU device. For the
// few choices that differ between the builds (the batch size), never for the math of a kernel.
#define TOLLARD_CPU_DEVICE 0

#define TOLLARD_KERNEL(name, ...) __global__ void name(__VA_ARGS__)
#define TOLLARD_BOUNDED_KERNEL(block_threads, name, ...) \
    __global__ void __launch_bounds__(block_threads) name(__VA_ARGS__)
#define TOLLARD_LAUNCH(kernel, grid, block, shared_bytes, ...) \
    kernel<<<(grid), (block), (shared_bytes)>>>(__VA_ARGS__)
#define TOLLARD_CONSTANT(type, name, count) __constant__ type name[count]

#define TOLLARD_FOR_EACH_THREAD(local, global)                                                   \
    for ([[maybe_unused]] int32_t local = int32_t(threadIdx.x),                                  \
                                  global = int32_t(blockIdx.x * blockDim.x + threadIdx.x),      \
                                  tollard_once_ = 1;                                             \
         tollard_once_; tollard_once_ = 0)
#define TOLLARD_BLOCK_INDEX uint32_t(blockIdx.x)
#define TOLLARD_BARRIER() __syncthreads()
#define TOLLARD_ATOMIC_OR(address, value) atomicOr((address), (value))
#define TOLLARD_CPU_FAST_PATH(feature, variant, ...) ((void)0)
#define TOLLARD_CPU_FAST_PATH_BOTH(feature, other, variant, ...) ((void)0)

#define TOLLARD_SHARED_ARRAY(type, name, count) __shared__ type name[count]
#define TOLLARD_DYNAMIC_SHARED(type, name) extern __shared__ type name[]
#define TOLLARD_SHARED_TABLE(type, name, source, count)                                            \
    __shared__ type name[count];                                                                  \
    for (unsigned tollard_i_ = threadIdx.x; tollard_i_ < unsigned(count); tollard_i_ += blockDim.x) \
    name[tollard_i_] = (source)[tollard_i_]
#define TOLLARD_SHARED_TABLES(type, name, count, ...)                                                  \
    const type* const name##_sources_[] = {__VA_ARGS__};                                              \
    constexpr unsigned name##_tables_ = sizeof(name##_sources_) / sizeof(name##_sources_[0]);         \
    __shared__ type name##_storage_[name##_tables_][count];                                           \
    const type* name[name##_tables_];                                                                 \
    for (unsigned tollard_j_ = 0; tollard_j_ < name##_tables_; tollard_j_++) {                         \
        for (unsigned tollard_i_ = threadIdx.x; tollard_i_ < unsigned(count); tollard_i_ += blockDim.x) \
            name##_storage_[tollard_j_][tollard_i_] = name##_sources_[tollard_j_][tollard_i_];         \
        name[tollard_j_] = name##_storage_[tollard_j_];                                                \
    }

// Consecutive threads store consecutive words, so the staging itself meets no bank twice.
#define TOLLARD_INTERLEAVED_TABLE(type, name, source, count, copies)                                    \
    __shared__ type name##_storage_[(count) * (copies)];                                                \
    stage_interleaved<type>(name##_storage_, (source), unsigned(count), unsigned(copies), threadIdx.x, blockDim.x); \
    const type* const name = name##_storage_;                                                           \
    [[maybe_unused]] constexpr unsigned name##_copies = (copies)

#else

#include "gpu/device/cpu_device.h"
#include "gpu/device/cpu_features.h"
#include "gpu/device/lanes.h"

#define TOLLARD_CPU_DEVICE 1

#if TOLLARD_X86_PATHS
#define TOLLARD_CPU_FAST_PATH(feature, variant, ...)            \
    if (cpu_path().feature) {                                   \
        variant(tollard_block __VA_OPT__(, ) __VA_ARGS__);      \
        return;                                                 \
    }
#define TOLLARD_CPU_FAST_PATH_BOTH(feature, other, variant, ...) \
    if (cpu_path().feature && cpu_path().other) {                \
        variant(tollard_block __VA_OPT__(, ) __VA_ARGS__);       \
        return;                                                  \
    }

// In a variant's kernel: t, the block's first thread, and tollard_end_, one past its last one
// below threads, for the loops over the block's threads of the macros below and of lanes.h.
#define TOLLARD_BLOCK_THREAD_RANGE(threads, t)                                                     \
    const int32_t tollard_end_ = (threads) < int32_t((tollard_block.index + 1) * tollard_block.threads) \
                                     ? (threads)                                                   \
                                     : int32_t((tollard_block.index + 1) * tollard_block.threads); \
    int32_t t = int32_t(tollard_block.index * tollard_block.threads)

// The per-thread loop of a variant that runs several consecutive threads at once: for the
// block's threads below threads, call with t the first of each whole group of group threads,
// inside a scope that starts with the declaration wide, then call for the threads left (fewer
// than a group) one by one, in a scope that starts with narrow.
#define TOLLARD_FOR_EACH_THREAD_GROUP(group, threads, t, wide, narrow, call)                          \
    do {                                                                                               \
        TOLLARD_BLOCK_THREAD_RANGE(threads, t);                                                        \
        {                                                                                              \
            wide;                                                                                      \
            for (; t + (group) <= tollard_end_; t += (group)) call;                                    \
        }                                                                                              \
        {                                                                                              \
            narrow;                                                                                    \
            for (; t < tollard_end_; t++) call;                                                        \
        }                                                                                              \
    } while (0)

// The per-thread loop of a lanes variant: groups of lane_count<vector> consecutive threads with
// lane_word = vector and t the group's first thread, then the threads left one by one with
// lane_word the plain word. call is a per-thread function templated on lane_word.
#define TOLLARD_FOR_EACH_LANE_GROUP(vector, threads, t, call)                                  \
    TOLLARD_FOR_EACH_THREAD_GROUP(lane_count<vector>, threads, t, using lane_word = vector, \
                                  using lane_word = lane_scalar<vector>, call)
#else
#define TOLLARD_CPU_FAST_PATH(feature, variant, ...) ((void)0)
#define TOLLARD_CPU_FAST_PATH_BOTH(feature, other, variant, ...) ((void)0)
#endif

// On the CPU device a block runs on one host thread, so an OR needs no atomicity. Returns the
// old value, as atomicOr does.
template <typename T> inline T tollard_atomic_or(T* address, T value)
{
    const T old = *address;
    *address = old | value;
    return old;
}

#define TOLLARD_KERNEL(name, ...) \
    void name([[maybe_unused]] const cpu_block& tollard_block __VA_OPT__(, ) __VA_ARGS__)
#define TOLLARD_BOUNDED_KERNEL(block_threads, name, ...) TOLLARD_KERNEL(name, __VA_ARGS__)
#define TOLLARD_LAUNCH(kernel, grid, block, shared_bytes, ...) \
    (void)cpu_device_launch((grid), (block), (shared_bytes), nullptr, kernel __VA_OPT__(, ) __VA_ARGS__)
#define TOLLARD_CONSTANT(type, name, count) type name[count]

// The inner one-trip loop is what a break or continue of the body ends: that thread's pass,
// and the loop goes on with the next thread, as each GPU thread's own one-trip loop does.
#define TOLLARD_FOR_EACH_THREAD(local, global)                                                   \
    for ([[maybe_unused]] int32_t local = 0,                                                     \
                                  global = int32_t(tollard_block.index * tollard_block.threads); \
         local < int32_t(tollard_block.threads); local++, global++)                             \
        for (int tollard_once_ = 1; tollard_once_; tollard_once_ = 0)
#define TOLLARD_BLOCK_INDEX (tollard_block.index)
#define TOLLARD_BARRIER() ((void)0)
#define TOLLARD_ATOMIC_OR(address, value) tollard_atomic_or((address), (value))

#define TOLLARD_SHARED_ARRAY(type, name, count) type name[count]
#define TOLLARD_DYNAMIC_SHARED(type, name) type* const name = static_cast<type*>(tollard_block.dynamic_shared)
#define TOLLARD_SHARED_TABLE(type, name, source, count) const type* const name = (source)
#define TOLLARD_SHARED_TABLES(type, name, count, ...) const type* const name[] = {__VA_ARGS__}
#define TOLLARD_INTERLEAVED_TABLE(type, name, source, count, copies) \
    const type* const name = (source);                               \
    [[maybe_unused]] constexpr unsigned name##_copies = 1

#endif
