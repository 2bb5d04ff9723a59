// The CPU device's choice of paths: what the environment variable names, that no path can be
// taken on a processor without its feature, and the SHA-NI compression against the portable
// one on random blocks and states, one nonce at a time and several interleaved.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "gpu/device/cpu_features.h"
#include "gpu/hash/sha256.h"
#include "gpu/hash/sha256_shani.h"
#include "tests/unit/device/cpu_paths.h"

namespace {

// Most expectations here are worked out at run time from cpu_features_detected(), so the same
// tests hold on processors with different features. The first tests turn names into feature sets
// and sets into names, and compare whole sets through same; another sets paths through
// scoped_cpu_path and reads back the one in force. The SHA tests bypass path selection: they call
// the compressions directly, so each looks at sha_ni first and skips without it. They give both
// implementations equal copies of a state and compare the resulting bytes.
bool same(const cpu_features& a, const cpu_features& b)
{
    // A feature missing from this chain would let two different sets pass as equal, so a new
    // member of cpu_features needs a term here and in detected_with.
    return a.avx2 == b.avx2 && a.fma == b.fma && a.avx512 == b.avx512 && a.gfni == b.gfni && a.ifma == b.ifma &&
           a.sha_ni == b.sha_ni && a.bmi2 == b.bmi2 && a.adx == b.adx;
}

TEST(CpuFeatures, PortableNameTakesNoFastPathAndAnyOtherTakesWhatTheProcessorHas)
{
    EXPECT_TRUE(same(cpu_path_from_name("portable"), cpu_features{}));
    // A null name, which getenv returns for an unset variable, has to give the same set as
    // "native".
    EXPECT_TRUE(same(cpu_path_from_name(nullptr), cpu_features_detected()));
    EXPECT_TRUE(same(cpu_path_from_name("native"), cpu_features_detected()));
    // The sets from here on are built by hand, so the expected names don't depend on the
    // processor. A name joins its features with plus signs in one fixed order, whatever the
    // combination.
    EXPECT_STREQ(cpu_path_name(cpu_features{}), "portable");
    // Every path its own name, so that the benchmarks of two paths never share one.
    EXPECT_STREQ(cpu_path_name(cpu_features{.sha_ni = true}), "sha");
    EXPECT_STREQ(cpu_path_name(cpu_features{.bmi2 = true, .adx = true}), "bmi2+adx");
    EXPECT_STREQ(cpu_path_name(cpu_features{.avx2 = true, .sha_ni = true, .bmi2 = true, .adx = true}),
                 "avx2+sha+bmi2+adx");
    EXPECT_STREQ(cpu_path_name(cpu_features{.avx2 = true, .fma = true, .sha_ni = true, .bmi2 = true, .adx = true}),
                 "avx2+fma+sha+bmi2+adx");
    EXPECT_STREQ(cpu_path_name(cpu_features{.avx2 = true, .fma = true}), "avx2+fma");
    EXPECT_STREQ(cpu_path_name(cpu_features{.avx512 = true}), "avx512");
    EXPECT_STREQ(cpu_path_name(cpu_features{.avx2 = true, .avx512 = true, .sha_ni = true, .bmi2 = true, .adx = true}),
                 "avx2+avx512+sha+bmi2+adx");
    EXPECT_STREQ(cpu_path_name(cpu_features{
                     .avx2 = true, .avx512 = true, .gfni = true, .sha_ni = true, .bmi2 = true, .adx = true}),
                 "avx2+avx512+gfni+sha+bmi2+adx");
    EXPECT_STREQ(cpu_path_name(cpu_features{.avx2 = true,
                                            .fma = true,
                                            .avx512 = true,
                                            .gfni = true,
                                            .ifma = true,
                                            .sha_ni = true,
                                            .bmi2 = true,
                                            .adx = true}),
                 "avx2+fma+avx512+gfni+ifma+sha+bmi2+adx");
    EXPECT_STREQ(cpu_path_name(cpu_features{.avx512 = true, .ifma = true}), "avx512+ifma");
}

// What the processor has of the features wanted.
cpu_features detected_with(const cpu_features& wanted)
{
    const cpu_features have = cpu_features_detected();
    // Each feature is masked on its own: wanting avx2 and adx on a processor with only avx2 leaves
    // avx2 alone, not an empty set.
    return cpu_features{.avx2 = wanted.avx2 && have.avx2,
                        .fma = wanted.fma && have.fma,
                        .avx512 = wanted.avx512 && have.avx512,
                        .gfni = wanted.gfni && have.gfni,
                        .ifma = wanted.ifma && have.ifma,
                        .sha_ni = wanted.sha_ni && have.sha_ni,
                        .bmi2 = wanted.bmi2 && have.bmi2,
                        .adx = wanted.adx && have.adx};
}

TEST(CpuFeatures, ANameListTakesTheNamedFeaturesThatTheProcessorHas)
{
    struct named_case {
        const char* name;
        cpu_features expected;
    };
    // The row naming all eight features can expect the detected set itself, since masking with
    // everything changes nothing. One unknown item spoils the whole list: "avx2+avx1024" must give
    // every detected feature, not just avx2. Case matters too, so "AVX2" counts as unknown.
    const named_case cases[] = {
        {"avx2+sha+bmi2+adx", detected_with({.avx2 = true, .sha_ni = true, .bmi2 = true, .adx = true})},
        {"avx2+fma+sha+bmi2+adx", detected_with({.avx2 = true, .fma = true, .sha_ni = true, .bmi2 = true, .adx = true})},
        {"avx2+avx512+sha+bmi2+adx",
         detected_with({.avx2 = true, .avx512 = true, .sha_ni = true, .bmi2 = true, .adx = true})},
        {"avx2+avx512+gfni+sha+bmi2+adx",
         detected_with({.avx2 = true, .avx512 = true, .gfni = true, .sha_ni = true, .bmi2 = true, .adx = true})},
        {"avx2+fma+avx512+gfni+ifma+sha+bmi2+adx", cpu_features_detected()},
        {"ifma+avx512", detected_with({.avx512 = true, .ifma = true})},
        {"adx+avx2", detected_with({.avx2 = true, .adx = true})},  // in any order
        {"fma+avx2", detected_with({.avx2 = true, .fma = true})},
        {"avx512", detected_with({.avx512 = true})},
        {"gfni+avx512", detected_with({.avx512 = true, .gfni = true})},
        {"sha", detected_with({.sha_ni = true})},
        {"bmi2+adx", detected_with({.bmi2 = true, .adx = true})},
        // Not a list of feature names: every path, as "native".
        {"avx2+avx1024", cpu_features_detected()},
        {"avx2+", cpu_features_detected()},
        {"", cpu_features_detected()},
        {"AVX2", cpu_features_detected()},
    };
    for (const named_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(same(cpu_path_from_name(c.name), c.expected)) << cpu_path_name(cpu_path_from_name(c.name));
    }
    // The name of a path read back gives the path.
    const cpu_features have = cpu_features_detected();
    // This also covers a processor with none of the features, whose path is named "portable" and
    // must read back as the empty set.
    EXPECT_TRUE(same(cpu_path_from_name(cpu_path_name(have)), have));
}

#if defined(__linux__) && TOLLARD_X86_PATHS
// Linux lists a processor's AVX-512 flags only when it saves their state, so its flags are an
// independent reading of cpuid and xgetbv.
TEST(CpuFeatures, VectorFeaturesAreDetectedExactlyWhenTheSystemListsTheirParts)
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    // Comparing rfind at position 0 with 0 tests for a prefix without searching the rest of the
    // line. The loop stops at the first match, so one processor entry is read. If the file can't
    // be opened, line stays empty and the test skips.
    while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
    }
    if (line.empty()) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
    // Splitting into a set makes each lookup match a whole word; a substring search for "fma"
    // would also hit "fma4".
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    // All four parts are needed before the avx512 path counts as present; avx512f alone isn't
    // enough.
    const bool listed =
        flags.count("avx512f") && flags.count("avx512bw") && flags.count("avx512dq") && flags.count("avx512vl");
    EXPECT_EQ(cpu_features_detected().avx512, listed && flags.count("avx2"));
    // The gfni path stands on the AVX-512 one, so a processor that lists gfni without AVX-512 must
    // report false here.
    EXPECT_EQ(cpu_features_detected().gfni,
              listed && flags.count("avx2") && flags.count("avx512vbmi") && flags.count("gfni"));
    EXPECT_EQ(cpu_features_detected().ifma, listed && flags.count("avx2") && flags.count("avx512ifma"));
    // Unlike the two above, fma depends on avx2 only and is expected even where listed is false.
    EXPECT_EQ(cpu_features_detected().fma, flags.count("avx2") && flags.count("fma"));
}
#endif

TEST(CpuFeatures, SettingAPathNeverTurnsOnWhatTheProcessorLacks)
{
    const cpu_features have = cpu_features_detected();
    {
        // Requesting all eight features must leave exactly the detected ones in force. The braces
        // end this object's life before the next one is created, so the two settings don't
        // overlap.
        scoped_cpu_path all(
            cpu_features{.avx2 = true,
                         .fma = true,
                         .avx512 = true,
                         .gfni = true,
                         .ifma = true,
                         .sha_ni = true,
                         .bmi2 = true,
                         .adx = true});
        EXPECT_TRUE(same(cpu_path(), have));
    }
    {
        // The opposite edge: an empty request has to stay empty and not fall back to what was
        // detected.
        scoped_cpu_path none(cpu_features{});
        EXPECT_TRUE(same(cpu_path(), cpu_features{}));
    }
}

#if TOLLARD_X86_PATHS
// rounds groups of nonces compressions by sha256_transform_shani_many, each state and block
// its own (the first rounds all zero, then all ones, then random), except that with
// shared_message every nonce reads nonce 0's block; each against sha256_transform.
template <int nonces> void expect_shani_many_equals_portable(bool shared_message, int rounds)
{
    // The fixed seed, 257 for one nonce up to 260 for four, repeats the same inputs on every run,
    // so a failing round can be reproduced.
    std::mt19937 random(256 + nonces);
    for (int round = 0; round < rounds; round++) {
        uint32_t m[nonces][16], a[nonces][8], b[nonces][8];
        uint32_t* states[nonces];
        const uint32_t* messages[nonces];
        for (int j = 0; j < nonces; j++) {
            for (uint32_t& w : m[j]) w = round == 0 ? 0 : round == 1 ? ~0u : uint32_t(random());
            // a and b start equal; a goes through the portable code and b through SHA-NI. Rounds 0
            // and 1 pair their constant blocks with the standard initial state, and random states
            // begin at round 2.
            for (int i = 0; i < 8; i++) a[j][i] = b[j][i] = round < 2 ? sha256_initial_state[i] : uint32_t(random());
            states[j] = b[j];
            // The portable loop below reads through the same pointers, so both sides see nonce 0's
            // block when it is shared.
            messages[j] = shared_message ? m[0] : m[j];
        }
        // This is a plain if, so both branches are compiled for every group size, and
        // sha256_transform_shani_many<1> must compile although it isn't called.
        if (nonces == 1)
            sha256_transform_shani(b[0], m[0], sha256_round_constants);
        else
            sha256_transform_shani_many<nonces>(states, messages, sha256_round_constants);
        for (int j = 0; j < nonces; j++) {
            sha256_transform(a[j], messages[j], sha256_round_constants);
            // A mismatch returns from this helper only; the calling test still runs its remaining
            // group sizes.
            ASSERT_EQ(std::memcmp(a[j], b[j], sizeof a[j]), 0)
                << nonces << " nonces, block " << round << " nonce " << j << (shared_message ? " shared" : "");
        }
    }
}
#endif

TEST(CpuFeatures, ShaNiCompressionEqualsThePortableOne)
{
#if TOLLARD_X86_PATHS
    // This must come before the first SHA-NI call, because executing those instructions on a
    // processor without them raises an illegal-instruction fault.
    if (!cpu_features_detected().sha_ni) GTEST_SKIP() << "no SHA extensions on this processor";
    expect_shani_many_equals_portable<1>(false, 2000);
    // Interleaved: the kernels' group size and the ones around it.
    static_assert(sha256_shani_compress::nonces >= 2 && sha256_shani_compress::nonces <= 4);
    for (bool shared : {false, true}) {
        expect_shani_many_equals_portable<2>(shared, 500);
        expect_shani_many_equals_portable<3>(shared, 500);
        expect_shani_many_equals_portable<4>(shared, 500);
    }
#else
    GTEST_SKIP() << "no x86-64 fast paths in this build";
#endif
}

TEST(CpuFeatures, ShaNiGroupStepEqualsOneCompressionPerNonce)
{
#if TOLLARD_X86_PATHS
    if (!cpu_features_detected().sha_ni) GTEST_SKIP() << "no SHA extensions on this processor";
    // The step the kernels call on arrays of the group's states and blocks.
    constexpr int nonces = sha256_shani_compress::nonces;
    std::mt19937 random(512);
    for (int round = 0; round < 200; round++) {
        uint32_t m[nonces][16], a[nonces][8], b[nonces][8];
        for (int j = 0; j < nonces; j++) {
            for (uint32_t& w : m[j]) w = uint32_t(random());
            for (int i = 0; i < 8; i++) a[j][i] = b[j][i] = uint32_t(random());
        }
        // The step takes the two-dimensional arrays directly, without pointer tables, and
        // overwrites b with the new states. The reference then handles one nonce at a time, so
        // state mixed up between interleaved nonces would show as a mismatch.
        sha256_shani_compress{}(b, m, sha256_round_constants);
        for (int j = 0; j < nonces; j++) {
            sha256_portable_compress{}(a[j], m[j], sha256_round_constants);
            ASSERT_EQ(std::memcmp(a[j], b[j], sizeof a[j]), 0) << "block " << round << " nonce " << j;
        }
    }
#else
    GTEST_SKIP() << "no x86-64 fast paths in this build";
#endif
}

}  // namespace
