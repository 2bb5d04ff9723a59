// Which fast paths the CPU device may take on this processor, decided once per process.
//
// The CPU build is one binary for every x86-64 (and any other processor): code for a feature
// is compiled for it alone (__attribute__((target))) and only called when the processor has
// it. TOLLARD_CPU_PATH in the environment narrows the choice for tests and benchmarks:
// "portable" takes no fast path at all, features joined by "+" as cpu_path_name writes them
// ("avx2+fma+sha+bmi2+adx") those of them the processor has, "native" (or unset, or anything else)
// every path the processor has. Tests and benchmarks may also set the path in code
// (cpu_path_set).
#pragma once

#include <cstdint>

// The processor features the fast paths use.
struct cpu_features {
    bool avx2 = false;
    bool fma = false;  // with AVX2: FMA3 (vfmadd on ymm), taken by the tail's double-precision products
    // AVX-512 F, BW, DQ and VL, with the zmm and mask registers saved by the operating system
    bool avx512 = false;
    // with AVX-512: VBMI (byte permutes across a zmm register) and GFNI (affine maps of bytes
    // over GF(2)), taken by Whirlpool's byte-wise round
    bool gfni = false;
    // with AVX-512: IFMA (52-bit multiply-adds, vpmadd52luq/huq), taken by the tail's products
    bool ifma = false;
    bool sha_ni = false;  // the SHA extensions (sha256rnds2, ...), with SSE4.1
    bool bmi2 = false;
    bool adx = false;
};

// What this processor has (cpuid; all false on a processor that is not x86-64).
cpu_features cpu_features_detected();

// The paths the CPU device takes: what the processor has, less what TOLLARD_CPU_PATH or
// cpu_path_set turned off. Cheap to call (a load).
const cpu_features& cpu_path();

// Sets the paths for the rest of the process (tests, benchmarks): features are ANDed with what
// the processor has, so no path can be forced on a processor without it. Not to be called
// while a kernel runs.
void cpu_path_set(const cpu_features& wanted);

// The paths as TOLLARD_CPU_PATH names them: "portable" is none; names of features joined by
// "+" (avx2, fma, avx512, gfni, ifma, sha, bmi2, adx, in any order) are those features less what the processor
// lacks; anything else (null, "native", a word that names no feature) all detected.
cpu_features cpu_path_from_name(const char* name);

// A short text for logs and benchmark labels: "portable", or the features joined by "+" in
// the order avx2, fma, avx512, gfni, ifma, sha, bmi2, adx (e.g. "avx2+fma+avx512+gfni+ifma+sha+bmi2+adx").
const char* cpu_path_name(const cpu_features& features);
