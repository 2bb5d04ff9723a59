// The CPU device's choice of paths: what the environment variable names, that no path can be
// taken on a processor without its feature, and the SHA-NI compression against the portable
// one on random blocks and states.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "gpu/device/cpu_features.h"
#include "gpu/hash/sha256.h"
#include "gpu/hash/sha256_shani.h"
#include "tests/unit/device/cpu_paths.h"

namespace {

bool same(const cpu_features& a, const cpu_features& b)
{
    return a.avx2 == b.avx2 && a.sha_ni == b.sha_ni && a.bmi2 == b.bmi2 && a.adx == b.adx;
}

TEST(CpuFeatures, PortableNameTakesNoFastPathAndAnyOtherTakesWhatTheProcessorHas)
{
    EXPECT_TRUE(same(cpu_path_from_name("portable"), cpu_features{}));
    EXPECT_TRUE(same(cpu_path_from_name(nullptr), cpu_features_detected()));
    EXPECT_TRUE(same(cpu_path_from_name("native"), cpu_features_detected()));
    EXPECT_STREQ(cpu_path_name(cpu_features{}), "portable");
    // Every path its own name, so that the benchmarks of two paths never share one.
    EXPECT_STREQ(cpu_path_name(cpu_features{.sha_ni = true}), "sha");
    EXPECT_STREQ(cpu_path_name(cpu_features{.bmi2 = true, .adx = true}), "bmi2+adx");
    EXPECT_STREQ(cpu_path_name(cpu_features{.avx2 = true, .sha_ni = true, .bmi2 = true, .adx = true}),
                 "avx2+sha+bmi2+adx");
}

TEST(CpuFeatures, SettingAPathNeverTurnsOnWhatTheProcessorLacks)
{
    const cpu_features have = cpu_features_detected();
    {
        scoped_cpu_path all(cpu_features{.avx2 = true, .sha_ni = true, .bmi2 = true, .adx = true});
        EXPECT_TRUE(same(cpu_path(), have));
    }
    {
        scoped_cpu_path none(cpu_features{});
        EXPECT_TRUE(same(cpu_path(), cpu_features{}));
    }
}

TEST(CpuFeatures, ShaNiCompressionEqualsThePortableOne)
{
#if TOLLARD_X86_PATHS
    if (!cpu_features_detected().sha_ni) GTEST_SKIP() << "no SHA extensions on this processor";
    std::mt19937 random(256);
    for (int round = 0; round < 2000; round++) {
        uint32_t m[16], a[8], b[8];
        for (uint32_t& w : m) w = round == 0 ? 0 : round == 1 ? ~0u : uint32_t(random());
        for (int i = 0; i < 8; i++) a[i] = b[i] = round < 2 ? sha256_initial_state[i] : uint32_t(random());
        sha256_transform(a, m, sha256_round_constants);
        sha256_transform_shani(b, m, sha256_round_constants);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "block " << round;
    }
#else
    GTEST_SKIP() << "no x86-64 fast paths in this build";
#endif
}

}  // namespace
