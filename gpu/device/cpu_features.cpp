// Processor feature detection for the CPU device's fast paths.
#include "gpu/device/cpu_features.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The features in the order of their names ("avx2+fma+avx512+gfni+ifma+sha+bmi2+adx").
constexpr const char* feature_names[] = {"avx2", "fma", "avx512", "gfni", "ifma", "sha", "bmi2", "adx"};
constexpr unsigned feature_count = sizeof feature_names / sizeof feature_names[0];

bool* feature_flag(cpu_features& f, unsigned k)
{
    bool* const flags[feature_count] = {&f.avx2, &f.fma, &f.avx512, &f.gfni, &f.ifma, &f.sha_ni, &f.bmi2, &f.adx};
    return flags[k];
}

unsigned feature_bits(const cpu_features& f)
{
    cpu_features copy = f;
    unsigned bits = 0;
    for (unsigned k = 0; k < feature_count; k++) bits |= unsigned(*feature_flag(copy, k)) << k;
    return bits;
}

cpu_features narrowed(const cpu_features& wanted, const cpu_features& have)
{
    return cpu_features{
        .avx2 = wanted.avx2 && have.avx2,
        .fma = wanted.fma && have.fma,
        .avx512 = wanted.avx512 && have.avx512,
        .gfni = wanted.gfni && have.gfni,
        .ifma = wanted.ifma && have.ifma,
        .sha_ni = wanted.sha_ni && have.sha_ni,
        .bmi2 = wanted.bmi2 && have.bmi2,
        .adx = wanted.adx && have.adx,
    };
}

#if defined(__x86_64__) && defined(__GNUC__)
struct cpuid_words {
    unsigned eax, ebx, ecx, edx;
};

cpuid_words cpuid(unsigned leaf)
{
    cpuid_words r{};
    __asm__("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(0));
    return r;
}

// Whether the operating system saves the AVX-512 state on a context switch: XCR0 bits 1 and 2
// (xmm, ymm) and 5 to 7 (the mask registers, the upper halves of zmm0..15, zmm16..31). A
// processor with AVX-512 under a kernel that does not save them must not run its code.
bool os_saves_zmm()
{
    if (!((cpuid(1).ecx >> 27) & 1)) return false;  // OSXSAVE: xgetbv is there
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    constexpr unsigned wanted = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);
    return (lo & wanted) == wanted;
}
#endif

}  // namespace

cpu_features cpu_features_detected()
{
    cpu_features f;
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    f.avx2 = __builtin_cpu_supports("avx2");
    f.fma = f.avx2 && __builtin_cpu_supports("fma");  // cpuid leaf 1 ECX bit 12
    f.bmi2 = __builtin_cpu_supports("bmi2");
    // GCC's __builtin_cpu_supports knows neither "sha" nor "adx" in every version: read cpuid
    // leaf 7 (EBX bit 29 SHA, bit 19 ADX) ourselves; SHA-NI code also needs SSE4.1. AVX-512 is
    // read there too (EBX bits 16 F, 17 DQ, 30 BW, 31 VL, 21 IFMA; ECX bits 1 VBMI, 8 GFNI), and
    // counts only with the state saved by the system.
    if (cpuid(0).eax >= 7) {
        const cpuid_words leaf7 = cpuid(7);
        const unsigned ebx = leaf7.ebx;
        f.sha_ni = ((ebx >> 29) & 1) && __builtin_cpu_supports("sse4.1");
        f.adx = (ebx >> 19) & 1;
        constexpr unsigned avx512_bits = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);
        f.avx512 = f.avx2 && (ebx & avx512_bits) == avx512_bits && os_saves_zmm();
        f.gfni = f.avx512 && ((leaf7.ecx >> 1) & 1) && ((leaf7.ecx >> 8) & 1);
        f.ifma = f.avx512 && ((ebx >> 21) & 1);
    }
#endif
    return f;
}

cpu_features cpu_path_from_name(const char* name)
{
    const cpu_features have = cpu_features_detected();
    if (name == nullptr) return have;
    if (std::strcmp(name, "portable") == 0) return cpu_features{};
    // A list of feature names: every word must name one, else the value is not a list.
    cpu_features wanted;
    std::string_view rest = name;
    while (true) {
        const size_t plus = rest.find('+');
        const std::string_view word = rest.substr(0, plus);
        unsigned k = 0;
        while (k < feature_count && word != feature_names[k]) k++;
        if (k == feature_count) return have;
        *feature_flag(wanted, k) = true;
        if (plus == std::string_view::npos) break;
        rest.remove_prefix(plus + 1);
    }
    return narrowed(wanted, have);
}

namespace {

cpu_features& current_path()
{
    static cpu_features path = cpu_path_from_name(std::getenv("TOLLARD_CPU_PATH"));
    return path;
}

}  // namespace

const cpu_features& cpu_path() { return current_path(); }

void cpu_path_set(const cpu_features& wanted) { current_path() = narrowed(wanted, cpu_features_detected()); }

const char* cpu_path_name(const cpu_features& f)
{
    // Every combination's name, made once: the features present joined by "+".
    static const auto names = [] {
        std::array<std::string, 1u << feature_count> made;
        for (unsigned bits = 0; bits < made.size(); bits++) {
            for (unsigned k = 0; k < feature_count; k++)
                if (bits & (1u << k)) {
                    if (!made[bits].empty()) made[bits].push_back('+');
                    made[bits].append(feature_names[k]);
                }
            if (made[bits].empty()) made[bits] = "portable";
        }
        return made;
    }();
    return names[feature_bits(f)].c_str();
}
