// Qualifiers for code shared by the host, the CPU device and NVIDIA GPUs.
//
// This is the only header that asks which compiler is at work. Hash and kernel code uses the
// macros below and never tests __CUDACC__ itself.
//
//   TOLLARD_HD      a function that runs on the host and on the device (the math of a kernel,
//                   the hash primitives). Under g++ it is a plain inline function.
//   TOLLARD_DEVICE  a function that only device code calls.
//   TOLLARD_UNROLL  put before a loop with a small constant trip count (the rounds of a
//                   compression): unroll it fully, so that the message window and round
//                   constants index by constants and stay in registers instead of local memory.
#pragma once

#if defined(__CUDACC__)
#define TOLLARD_HD __host__ __device__ __forceinline__
#define TOLLARD_DEVICE __device__ __forceinline__
#else
#define TOLLARD_HD inline
#define TOLLARD_DEVICE inline
#endif

#if defined(__CUDA_ARCH__)
#define TOLLARD_UNROLL _Pragma("unroll")
#elif defined(__CUDACC__)
#define TOLLARD_UNROLL  // nvcc's host pass: the front end knows neither form for host code
#elif defined(__GNUC__)
#define TOLLARD_UNROLL _Pragma("GCC unroll 128")
#else
#define TOLLARD_UNROLL
#endif
