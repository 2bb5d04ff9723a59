// Qualifiers for code shared by the host, the CPU device and NVIDIA GPUs.
//
// This is the only header that asks which compiler is at work. Hash and kernel code uses the
// macros below and never tests __CUDACC__ itself.
//
//   TOLLARD_HD      a function that runs on the host and on the device (the math of a kernel,
//                   the hash primitives). Under g++ it is a plain inline function.
//   TOLLARD_DEVICE  a function that only device code calls.
#pragma once

#if defined(__CUDACC__)
#define TOLLARD_HD __host__ __device__ __forceinline__
#define TOLLARD_DEVICE __device__ __forceinline__
#else
#define TOLLARD_HD inline
#define TOLLARD_DEVICE inline
#endif
