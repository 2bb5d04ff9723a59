// Processor feature detection for the CPU device's fast paths.
#include "gpu/device/cpu_features.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

cpu_features cpu_features_detected()
{
    cpu_features f;
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    f.avx2 = __builtin_cpu_supports("avx2");
    f.bmi2 = __builtin_cpu_supports("bmi2");
    // GCC's __builtin_cpu_supports knows neither "sha" nor "adx" in every version: read cpuid
    // leaf 7 (EBX bit 29 SHA, bit 19 ADX) ourselves; SHA-NI code also needs SSE4.1.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(0), "c"(0));
    if (eax >= 7) {
        __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(7), "c"(0));
        f.sha_ni = ((ebx >> 29) & 1) && __builtin_cpu_supports("sse4.1");
        f.adx = (ebx >> 19) & 1;
    }
#endif
    return f;
}

cpu_features cpu_path_from_name(const char* name)
{
    if (name != nullptr && std::strcmp(name, "portable") == 0) return cpu_features{};
    return cpu_features_detected();
}

namespace {

cpu_features& current_path()
{
    static cpu_features path = cpu_path_from_name(std::getenv("TOLLARD_CPU_PATH"));
    return path;
}

}  // namespace

const cpu_features& cpu_path() { return current_path(); }

void cpu_path_set(const cpu_features& wanted)
{
    const cpu_features have = cpu_features_detected();
    current_path() = cpu_features{
        .avx2 = wanted.avx2 && have.avx2,
        .sha_ni = wanted.sha_ni && have.sha_ni,
        .bmi2 = wanted.bmi2 && have.bmi2,
        .adx = wanted.adx && have.adx,
    };
}

const char* cpu_path_name(const cpu_features& f)
{
    // Every combination's name, made once: the features present joined by "+".
    static const auto names = [] {
        std::array<std::string, 16> made;
        for (unsigned bits = 0; bits < made.size(); bits++) {
            static constexpr const char* feature[] = {"avx2", "sha", "bmi2", "adx"};
            for (unsigned k = 0; k < 4; k++)
                if (bits & (1u << k)) {
                    if (!made[bits].empty()) made[bits].push_back('+');
                    made[bits].append(feature[k]);
                }
            if (made[bits].empty()) made[bits] = "portable";
        }
        return made;
    }();
    return names[unsigned(f.avx2) | unsigned(f.sha_ni) << 1 | unsigned(f.bmi2) << 2 | unsigned(f.adx) << 3].c_str();
}
