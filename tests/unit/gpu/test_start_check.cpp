// The start check of a device: it passes on every path this processor has; it fails on a batch
// with any one result wrong (a final-hash word, a word past the hash, a hit flag, nothing
// written, the wrong nonces); the CPU device's vetting finds a fast path made to give wrong
// results, switches it off with its log line and goes on with the rest; a device whose every
// path is wrong fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gpu/device/cuda_api.h"
#include "gpu/hit_bitmap.h"
#include "gpu/m7_header.h"
#include "gpu/scrapvane.h"
#include "gpu/start_check.h"
#include "gpu/units.h"
#include "tests/unit/device/cpu_paths.h"

namespace {

// Flips bits of final-hash word `word` of nonce index `nonce` in the device's buffer.
void flip_final_hash_word(gpu_context* context, uint32_t nonce, uint32_t word, uint64_t bits)
{
    uint64_t* address = context->digest_bufs[final_hash_buffer] + size_t(word) * context->batch_nonces + nonce;
    uint64_t value = 0;
    ASSERT_EQ(cudaMemcpy(&value, address, 8, cudaMemcpyDeviceToHost), cudaSuccess);
    value ^= bits;
    ASSERT_EQ(cudaMemcpy(address, &value, 8, cudaMemcpyHostToDevice), cudaSuccess);
}

// Batches with one fault each, every one of which the check must refuse.
int low_bit_of_first_hash(gpu_context* c, const uint8_t* header, const uint8_t* target)
{
    const int ran = run_batch_stages(c, header, target);
    flip_final_hash_word(c, 0, 0, 1);  // the hit test never reads word 0
    return ran;
}

int top_word_of_last_hash(gpu_context* c, const uint8_t* header, const uint8_t* target)
{
    const int ran = run_batch_stages(c, header, target);
    flip_final_hash_word(c, c->batch_nonces - 1, 3, uint64_t(1) << 40);
    return ran;
}

int word_past_the_hash(gpu_context* c, const uint8_t* header, const uint8_t* target)
{
    const int ran = run_batch_stages(c, header, target);
    flip_final_hash_word(c, 500, 5, 1);
    return ran;
}

int one_hit_flag(gpu_context* c, const uint8_t* header, const uint8_t* target)
{
    const int ran = run_batch_stages(c, header, target);
    c->hit_bitmap_host[hit_bitmap_word(257)] ^= 1u << hit_bitmap_bit(257);
    return ran;
}

int nothing_run(gpu_context*, const uint8_t*, const uint8_t*) { return 0; }

// Every result right, but a stage reported a fault: its results are not to be trusted.
int stage_failed(gpu_context* c, const uint8_t* header, const uint8_t* target)
{
    (void)run_batch_stages(c, header, target);
    return int(cudaErrorLaunchFailure);
}

int next_nonces(gpu_context* c, const uint8_t* header, const uint8_t* target)
{
    uint8_t shifted[m7_header_size];
    std::memcpy(shifted, header, sizeof shifted);
    m7_set_nonce_hi(shifted, m7_get_nonce_hi(header) + 1);
    return run_batch_stages(c, shifted, target);
}

// A fast path with a fault: the batch's nonce index 3 gets a wrong final hash whenever the
// path in use takes every feature of one of the faults.
std::vector<cpu_features> faults;

// Every feature of a path, for the comparisons below.
constexpr bool cpu_features::*every_feature[] = {&cpu_features::avx2, &cpu_features::fma,    &cpu_features::avx512,
                                                 &cpu_features::gfni, &cpu_features::ifma,   &cpu_features::sha_ni,
                                                 &cpu_features::bmi2, &cpu_features::adx};

bool takes_all_of(const cpu_features& path, const cpu_features& wanted)
{
    for (bool cpu_features::*feature : every_feature)
        if (wanted.*feature && !(path.*feature)) return false;
    return true;
}

bool fault_fires()
{
    for (const cpu_features& f : faults)
        if (takes_all_of(cpu_path(), f)) return true;
    return false;
}

int path_with_faults(gpu_context* c, const uint8_t* header, const uint8_t* target)
{
    const int ran = run_batch_stages(c, header, target);
    if (fault_fires()) flip_final_hash_word(c, 3, 2, uint64_t(1) << 17);
    return ran;
}

int every_path_wrong(gpu_context* c, const uint8_t* header, const uint8_t* target)
{
    const int ran = run_batch_stages(c, header, target);
    flip_final_hash_word(c, 3, 2, uint64_t(1) << 17);
    return ran;
}

bool same_path(const cpu_features& a, const cpu_features& b) { return takes_all_of(a, b) && takes_all_of(b, a); }

cpu_features without(const cpu_features& path, const cpu_features& off)
{
    cpu_features left = path;
    for (bool cpu_features::*feature : every_feature)
        if (off.*feature) left.*feature = false;
    return left;
}

size_t count_lines(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
    return count;
}

TEST(StartCheck, PassesOnEveryPathOfThisProcessor)
{
    for (const cpu_features& path : cpu_paths_to_test()) {
        scoped_cpu_path taken(path);
        EXPECT_TRUE(gpu_device_check(0, run_batch_stages)) << cpu_path_name(path);
    }
}

TEST(StartCheck, FailsOnABatchWithOneWrongResult)
{
    const struct {
        const char* fault;
        batch_stages_runner run;
    } cases[] = {
        {"the low bit of the first nonce's final hash", low_bit_of_first_hash},
        {"the top word of the last nonce's final hash", top_word_of_last_hash},
        {"a word past a final hash", word_past_the_hash},
        {"one hit flag", one_hit_flag},
        {"no stage run at all", nothing_run},
        {"a stage that failed", stage_failed},
        {"the nonces one further", next_nonces},
    };
    for (const auto& c : cases) EXPECT_FALSE(gpu_device_check(0, c.run)) << c.fault;
}

TEST(StartCheck, VettingSwitchesOffTheFastPathsAtFaultAndKeepsTheRest)
{
    const cpu_features have = cpu_features_detected();
    const struct {
        const char* name;
        std::vector<cpu_features> faults;
        cpu_features switched_off;
        std::vector<const char*> lines;
    } cases[] = {
        {"none", {}, {}, {}},
        {"avx2", {{.avx2 = true}}, {.avx2 = true}, {"avx2"}},
        {"sha", {{.sha_ni = true}}, {.sha_ni = true}, {"sha"}},
        {"bmi2", {{.bmi2 = true}}, {.bmi2 = true}, {"bmi2"}},
        {"adx", {{.adx = true}}, {.adx = true}, {"adx"}},
        // A fault in what needs both (the mulx products): adx goes, bmi2's own paths stay.
        {"bmi2 with adx", {{.bmi2 = true, .adx = true}}, {.adx = true}, {"adx"}},
        {"avx2 and sha", {{.avx2 = true}, {.sha_ni = true}}, {.avx2 = true, .sha_ni = true}, {"avx2", "sha"}},
        // A fault in the tail's double-precision products: fma goes, the AVX2 lanes stay.
        {"avx2 with fma", {{.avx2 = true, .fma = true}}, {.fma = true}, {"fma"}},
        {"avx512", {{.avx512 = true}}, {.avx512 = true}, {"avx512"}},
        // A fault in Whirlpool's byte-wise round, which needs both: gfni goes, the lanes stay.
        {"avx512 with gfni", {{.avx512 = true, .gfni = true}}, {.gfni = true}, {"gfni"}},
        // A fault in the tail's 52-bit products: ifma goes, the AVX-512 lanes and mulx stay.
        {"avx512 with ifma", {{.avx512 = true, .ifma = true}}, {.ifma = true}, {"ifma"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!same_path(without(c.switched_off, have), cpu_features{})) {
            std::printf("skipped: this processor lacks a feature of the case %s\n", c.name);
            continue;
        }
        scoped_cpu_path taken(have);
        faults = c.faults;
        testing::internal::CaptureStderr();
        const cpu_path_vetting verdict = vet_cpu_paths(0, path_with_faults);
        const std::string log = testing::internal::GetCapturedStderr();

        EXPECT_TRUE(verdict.portable_ok);
        EXPECT_TRUE(same_path(verdict.switched_off, c.switched_off)) << cpu_path_name(verdict.switched_off);
        EXPECT_TRUE(same_path(cpu_path(), without(have, c.switched_off))) << cpu_path_name(cpu_path());
        EXPECT_EQ(count_lines(log, "\n"), c.lines.size()) << log;
        for (const char* feature : c.lines)
            EXPECT_EQ(count_lines(log, std::string("] CPU device: the ") + feature +
                                           " path gives wrong results on this processor, switched off\n"),
                      1u)
                << log;
        // The paths left give the reference's results, where the faulty one did not.
        EXPECT_TRUE(gpu_device_check(0, path_with_faults));
        cpu_path_set(have);
        EXPECT_EQ(gpu_device_check(0, path_with_faults), c.faults.empty());
    }
    faults.clear();
}

TEST(StartCheck, DeviceWhoseEveryPathIsWrongFailsAndKeepsItsPaths)
{
    const cpu_features have = cpu_features_detected();
    for (const cpu_features& path : {have, cpu_features{}}) {
        SCOPED_TRACE(cpu_path_name(path));
        scoped_cpu_path taken(path);
        testing::internal::CaptureStderr();
        const cpu_path_vetting verdict = vet_cpu_paths(0, every_path_wrong);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(verdict.portable_ok);
        EXPECT_TRUE(same_path(verdict.switched_off, cpu_features{}));
        EXPECT_TRUE(same_path(cpu_path(), path));
        EXPECT_EQ(log, "");
        EXPECT_FALSE(gpu_device_check(0, every_path_wrong));
    }
}

// What the miner calls: several threads at once, each on its own device, the first vetting
// the paths while the others wait; this processor's paths all pass and none is switched off.
TEST(StartCheck, EveryMinerThreadsDevicePassesAndThePathsStay)
{
    const cpu_features before = cpu_path();
    constexpr int threads = 4;
    bool passed[threads] = {};
    testing::internal::CaptureStderr();
    std::vector<std::thread> miners;
    for (int i = 0; i < threads; i++) miners.emplace_back([i, &passed] { passed[i] = gpu_start_check(i); });
    for (std::thread& t : miners) t.join();
    const std::string log = testing::internal::GetCapturedStderr();
    for (int i = 0; i < threads; i++) EXPECT_TRUE(passed[i]) << "thread " << i;
    EXPECT_TRUE(same_path(cpu_path(), before)) << cpu_path_name(cpu_path());
    EXPECT_EQ(log, "");
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
}

}  // namespace
