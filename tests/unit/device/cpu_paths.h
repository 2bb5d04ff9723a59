// The CPU device's paths that the tests run every kernel on: the portable one, each fast path
// this processor has alone (AVX-512 also with VBMI and GFNI, and with IFMA; AVX2 also with
// FMA), IFMA with SHA-NI and mulx, all of them but AVX-512 (what a processor with AVX2 and
// without AVX-512 takes), those but FMA too (the tail on mulx beside AVX2), all but GFNI
// (AVX-512 lanes, Whirlpool on AVX2), all but IFMA (the tail's products in double precision,
// on mulx without FMA), and all of them together (the program's default).
#pragma once

#include <string>
#include <vector>

#include "gpu/device/cpu_features.h"

inline std::vector<cpu_features> cpu_paths_to_test()
{
    const cpu_features have = cpu_features_detected();
    std::vector<cpu_features> paths = {cpu_features{}};
    if (have.sha_ni) paths.push_back(cpu_features{.sha_ni = true});
    if (have.avx2) paths.push_back(cpu_features{.avx2 = true});
    if (have.fma) paths.push_back(cpu_features{.avx2 = true, .fma = true});  // double products, portable hash
    if (have.avx512) paths.push_back(cpu_features{.avx512 = true});
    if (have.gfni) paths.push_back(cpu_features{.avx512 = true, .gfni = true});  // Whirlpool's byte-wise round
    if (have.bmi2 && have.adx) paths.push_back(cpu_features{.bmi2 = true, .adx = true});  // mulx products
    if (have.ifma) paths.push_back(cpu_features{.avx512 = true, .ifma = true});  // 52-bit products, portable hash
    if (have.ifma && have.sha_ni && have.bmi2 && have.adx)  // with SHA-NI, the leftovers on mulx
        paths.push_back(cpu_features{.avx512 = true, .ifma = true, .sha_ni = true, .bmi2 = true, .adx = true});
    if (have.avx512 && have.avx2) {
        cpu_features without = have;
        without.avx512 = without.gfni = without.ifma = false;
        paths.push_back(without);
        if (have.fma) {  // an AVX2 processor without FMA: the tail on mulx
            without.fma = false;
            paths.push_back(without);
        }
    }
    if (have.gfni && have.avx2) {  // the AVX-512 lanes with Whirlpool on AVX2
        cpu_features without = have;
        without.gfni = false;
        paths.push_back(without);
    }
    if (have.ifma) {  // every path but the 52-bit products: the tail on FMA3 (or mulx)
        cpu_features without = have;
        without.ifma = false;
        paths.push_back(without);
    }
    if (paths.size() > 2) paths.push_back(have);
    return paths;
}

// Takes a path for a scope and puts back the one before.
class scoped_cpu_path {
public:
    explicit scoped_cpu_path(const cpu_features& path) : saved_(cpu_path()) { cpu_path_set(path); }
    ~scoped_cpu_path() { cpu_path_set(saved_); }
    scoped_cpu_path(const scoped_cpu_path&) = delete;
    scoped_cpu_path& operator=(const scoped_cpu_path&) = delete;

private:
    cpu_features saved_;
};
