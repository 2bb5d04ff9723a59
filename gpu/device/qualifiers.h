// Qualifiers for code shared by the host, the CPU device and NVIDIA GPUs.
//
// This is the only header that asks which compiler is at work. Hash and kernel code uses the
// macros below and never tests __CUDACC__ itself.
//
//   TOLLARD_HD      a function that runs on the host and on the device (the math of a kernel,
//                   the hash primitives). Under g++ it is a plain inline function.
//   TOLLARD_DEVICE  a function that only device code calls.
//   TOLLARD_UNROLL_ROUNDS  put before the round loop of a compression that keeps its message
//                   schedule as a rolling window of 16 words (SHA-2), its trip count a multiple
//                   of 16. On a GPU the loop is unrolled by 16: the window indexes become
//                   constants and the window stays in registers, not local memory, while the
//                   rounds are not all scheduled at once (a full unroll of SHA-512 takes more
//                   registers on sm_90 and newer than a block of 512 threads has). g++ unrolls
//                   it fully, about a quarter faster on the CPU device.
//   TOLLARD_GPU_CODE  1 while nvcc compiles code for a GPU, 0 for host code and the CPU
//                   device. Only for the few places that give a GPU its own instructions
//                   (inline PTX) beside the portable form: #if TOLLARD_GPU_CODE ... #else ...
//   TOLLARD_BYTE_SWAP32(x)  the bytes of the 32-bit word x in reverse order, as one instruction:
//                   a byte permute (PRMT) on a GPU, bswap under g++. Use byte_swap32
//                   (gpu/device/byte_order.h) rather than this.
#pragma once

#if defined(__CUDACC__)
#define TOLLARD_HD __host__ __device__ __forceinline__
#define TOLLARD_DEVICE __device__ __forceinline__
#else
#define TOLLARD_HD inline
#define TOLLARD_DEVICE inline
#endif

#if defined(__CUDA_ARCH__)
#define TOLLARD_GPU_CODE 1
#else
#define TOLLARD_GPU_CODE 0
#endif

#if defined(__CUDA_ARCH__)
#define TOLLARD_UNROLL_ROUNDS _Pragma("unroll 16")
#elif defined(__CUDACC__)
#define TOLLARD_UNROLL_ROUNDS  // nvcc's host pass: its front end takes neither form for host code
#elif defined(__GNUC__)
#define TOLLARD_UNROLL_ROUNDS _Pragma("GCC unroll 128")
#else
#define TOLLARD_UNROLL_ROUNDS
#endif

#if defined(__CUDA_ARCH__)
#define TOLLARD_BYTE_SWAP32(x) __byte_perm((x), 0u, 0x0123u)
#elif defined(__GNUC__)
#define TOLLARD_BYTE_SWAP32(x) __builtin_bswap32(x)
#else
#define TOLLARD_BYTE_SWAP32(x) \
    (((x) >> 24) | (((x) >> 8) & 0x0000ff00u) | (((x) << 8) & 0x00ff0000u) | ((x) << 24))
#endif

// TOLLARD_BYTE32(x, k): byte k (0 = least significant) of the 32-bit word x as a number 0..255,
// k a constant: one byte permute (PRMT) on a GPU, where the shift and mask take two and let
// the compiler fold a table's scaling into three; shift and mask elsewhere.
// TOLLARD_BYTE64(x, k): the same for byte k (0..7) of the 64-bit word x: one PRMT of the half
// that holds it on a GPU, a byte move under g++.
#if defined(__CUDA_ARCH__)
#define TOLLARD_BYTE32(x, k) __byte_perm((x), 0u, 0x4440u + unsigned(k))
#define TOLLARD_BYTE64(x, k) __byte_perm(uint32_t((x) >> (32 * ((k) >> 2))), 0u, 0x4440u + unsigned((k) & 3))
#else
#define TOLLARD_BYTE32(x, k) (((x) >> (8 * (k))) & 0xffu)
#define TOLLARD_BYTE64(x, k) uint32_t(uint8_t((x) >> (8 * (k))))
#endif

// TOLLARD_UNROLL_ALL: put before a loop with a constant trip count that is to be unrolled
// fully on a GPU and under g++ (its indexes become constants, its arrays registers).
#if defined(__CUDA_ARCH__)
#define TOLLARD_UNROLL_ALL _Pragma("unroll")
#elif defined(__CUDACC__)
#define TOLLARD_UNROLL_ALL
#elif defined(__GNUC__)
#define TOLLARD_UNROLL_ALL _Pragma("GCC unroll 128")
#else
#define TOLLARD_UNROLL_ALL
#endif

// TOLLARD_UNROLL_GPU: a full unroll on a GPU only, for loops whose body is already large
// (Keccak's rounds): g++ keeps them rolled, which is faster on the CPU device there.
#if defined(__CUDA_ARCH__)
#define TOLLARD_UNROLL_GPU _Pragma("unroll")
#else
#define TOLLARD_UNROLL_GPU
#endif

// TOLLARD_X86_PATHS: 1 when g++ compiles for x86-64 (the CPU device's fast paths exist: SHA-NI,
// AVX2 lanes), 0 under nvcc and on other processors, where only the portable code is built.
// TOLLARD_TARGET(features): a function compiled for those x86 features only (g++'s target
// attribute), so that one binary runs on every x86-64 and calls it only where cpu_path() says
// the processor has them (gpu/device/cpu_features.h). Everything such a function calls is
// inlined into it (flatten), so the templates it instantiates are compiled for those features
// too. TOLLARD_TARGET_AVX2 is the lanes variants' target, TOLLARD_TARGET_AVX512 that of their
// 512-bit forms (F, BW, DQ and VL: cpu_features::avx512), TOLLARD_TARGET_AVX512_GFNI that of
// the forms that also take VBMI and GFNI (cpu_features::gfni).
// clang, which builds only the fuzz targets here, takes the portable code: it checks each
// helper that passes a vector on its own, where g++'s flatten compiles them for the caller's
// features, and the fast paths are written for g++.
#if !defined(__CUDACC__) && defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TOLLARD_X86_PATHS 1
#define TOLLARD_TARGET(features) __attribute__((target(features), flatten))
#else
#define TOLLARD_X86_PATHS 0
#define TOLLARD_TARGET(features)
#endif
#define TOLLARD_TARGET_AVX2 TOLLARD_TARGET("avx2")
// TOLLARD_SINGLE_COPY: a large fast-path function kept out of line and in one copy (g++ would
// otherwise clone it per call site, and the larger code has slowed unrelated kernels).
#define TOLLARD_SINGLE_COPY __attribute__((noinline, noclone))
#define TOLLARD_TARGET_AVX512 TOLLARD_TARGET("avx2,avx512f,avx512bw,avx512dq,avx512vl")
#define TOLLARD_TARGET_AVX512_GFNI TOLLARD_TARGET("avx2,avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi,gfni")
