// Every kernel on every path of the CPU device this processor can run (portable, SHA-NI, AVX2
// lanes, AVX-512 lanes, all together) against the host reference: each digest unit on the
// thread counts around the lane widths (a block whose thread count is no multiple of 4, 8, 16
// or 32, and blocks that end in a partial group), across the nonce_hi wrap and on a whole
// batch; the final hash for every product length; whole run_batches of this build's size and
// of a GPU's against the host M7.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gpu/device/cuda_api.h"
#include "gpu/hit_bitmap.h"
#include "gpu/m7_reference.h"
#include "gpu/scrapvane.h"
#include "gpu/sha256_full.h"
#include "gpu/units.h"
#include "tests/unit/device/cpu_paths.h"
#include "tests/unit/device/device_test_support.h"
#include "tests/unit/gpu/batch_check.h"

namespace {

gpu_context* digest_context()
{
    static gpu_context* context = [] {
        EXPECT_EQ(cudaSetDevice(0), cudaSuccess);
        (void)cudaGetLastError();  // the Whirlpool set-up stops on any error left pending
        gpu_context* c = new gpu_context{};
        setup_digest_units(c);
        return c;
    }();
    return context;
}

std::vector<uint64_t> run_unit(const digest_unit& unit, int32_t threads, const uint8_t* header)
{
    const size_t grid = size_t(unit.geometry.blocks(threads)) * size_t(unit.geometry.block_threads);
    device_buffer<uint64_t> digests(std::vector<uint64_t>(8 * size_t(threads) + grid + 64, batch_pattern));
    unit.batch(threads, m7_get_nonce(header), header, digests.get(), digest_context());
    return digests.read();
}

TEST(CpuPaths, EveryDigestUnitOnEveryPathEqualsTheHostDigestOnTheLaneEdges)
{
    // nonce_hi 5 below 2^32: the wrap falls inside the first group of lanes; 40 below: inside
    // the second group of Whirlpool's 32, or its last nonces short of a group.
    const std::vector<uint8_t> headers[] = {test_header(0xfffffffbu, 0x9e3779b9u), test_header(0xffffffd7u, 0x2545f491u)};
    const int32_t counts[] = {1,  2,  3,  4,  5,  7,  8,  9,   11,  15,  16,  17,  23,  24,  25,  31,  32,  33,
                              47, 63, 64, 65, 95, 96, 97, 255, 256, 257, 259, 287, 288, 289, 513, 1001};
    for (const cpu_features& path : cpu_paths_to_test()) {
        scoped_cpu_path taken(path);
        ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
        for (const std::vector<uint8_t>& header : headers)
            for (const unit_case& c : unit_cases())
                for (int32_t threads : counts) {
                    SCOPED_TRACE(std::string(cpu_path_name(path)) + " " + unit_of(c).name + " threads " +
                                 std::to_string(threads) + " nonce_hi " + std::to_string(m7_get_nonce(header.data()) >> 32));
                    expect_batch_words(unit_of(c).name, c.reference, run_unit(unit_of(c), threads, header.data()),
                                       threads, header.data());
                }
    }
}

TEST(CpuPaths, EveryDigestUnitOnEveryPathEqualsThePortablePathOnAWholeBatch)
{
    const std::vector<uint8_t> header = test_header(0xfffff000u, 0x0badc0deu);
    std::vector<std::vector<uint64_t>> portable;
    {
        scoped_cpu_path taken(cpu_features{});
        for (const unit_case& c : unit_cases()) {
            portable.push_back(run_unit(unit_of(c), int32_t(batch_size), header.data()));
            expect_batch_words(unit_of(c).name, c.reference, portable.back(), int32_t(batch_size), header.data());
        }
    }
    for (const cpu_features& path : cpu_paths_to_test()) {
        scoped_cpu_path taken(path);
        for (size_t u = 0; u < unit_cases().size(); u++)
            EXPECT_EQ(run_unit(unit_of(unit_cases()[u]), int32_t(batch_size), header.data()), portable[u])
                << cpu_path_name(path) << " " << unit_of(unit_cases()[u]).name;
    }
}

TEST(CpuPaths, FinalHashOnEveryPathEqualsTheHostSha256ForEveryLength)
{
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    (void)digest_context();  // uploads the SHA-256 tables
    std::mt19937_64 random(305);
    const uint32_t n = 305 + 3;  // every length 0..304, and a last block of lanes not full
    std::vector<uint64_t> products(38 * size_t(n));
    std::vector<uint8_t> expected(32 * size_t(n));
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t length = i % 305;
        uint8_t bytes[304] = {};
        for (uint32_t b = 0; b < length; b++) bytes[b] = uint8_t(random());
        if (length) bytes[length - 1] |= 1;
        for (size_t k = 0; k < 38; k++) products[k * n + i] = load_le64(bytes + 8 * k);
        m7_final_hash(bytes, length, &expected[32 * size_t(i)]);
    }
    for (const cpu_features& path : cpu_paths_to_test()) {
        scoped_cpu_path taken(path);
        device_buffer<uint64_t> in(products);
        device_buffer<uint64_t> out(std::vector<uint64_t>(8 * size_t(n) + 256, batch_pattern));
        sha256_full_launch(int32_t(n), in.get(), out.get());
        const std::vector<uint64_t> got = out.read();
        for (uint32_t i = 0; i < n; i++) {
            for (size_t j = 0; j < 4; j++)
                ASSERT_EQ(got[j * n + i], load_le64(&expected[32 * size_t(i) + 8 * j]))
                    << cpu_path_name(path) << " length " << i % 305 << " word " << j;
            for (size_t j = 4; j < 8; j++) ASSERT_EQ(got[j * n + i], 0u) << cpu_path_name(path);
        }
        for (size_t k = 8 * size_t(n); k < got.size(); k++) ASSERT_EQ(got[k], batch_pattern) << cpu_path_name(path);
    }
}

// Whole run_batches of context's size on every path against the host M7 of every nonce: final
// hash, flag, and the hits reported lowest first.
void expect_run_batch_on_every_path(gpu_context* context, const std::vector<uint8_t>& header)
{
    std::vector<uint8_t> target(32, 0xff);
    const uint64_t target_hi = uint64_t(1) << 58;
    store_le64(target.data() + 24, target_hi);
    const uint32_t n = context->batch_nonces;
    std::vector<m7_result> reference(n);
    {
        std::vector<std::thread> workers;
        for (uint32_t w = 0; w < 8; w++)
            workers.emplace_back([&, w] {
                for (uint32_t i = w; i < n; i += 8) {
                    uint8_t h[m7_header_size];
                    m7_thread_header(header.data(), i, h);
                    m7_hash(h, &reference[i]);
                }
            });
        for (std::thread& t : workers) t.join();
    }
    for (const cpu_features& path : cpu_paths_to_test()) {
        scoped_cpu_path taken(path);
        testing::internal::CaptureStdout();
        const uint32_t hits = run_batch(context, header.data(), target.data(), context->hit_nonces);
        (void)testing::internal::GetCapturedStdout();
        std::vector<uint64_t> hashes(8 * size_t(n));
        ASSERT_EQ(cudaMemcpy(hashes.data(), context->digest_bufs[7], hashes.size() * 8, cudaMemcpyDeviceToHost),
                  cudaSuccess);
        size_t wrong = 0;
        std::vector<uint64_t> host_hits;
        for (uint32_t i = 0; i < n; i++) {
            const m7_result& r = reference[i];
            if (m7_is_hit(r.hash_hi64, target_hi)) host_hits.push_back(m7_thread_nonce(m7_get_nonce(header.data()), i));
            bool same = true;
            for (size_t j = 0; j < 4; j++) same &= hashes[j * n + i] == load_le64(r.final_hash + 8 * j);
            for (size_t j = 4; j < 8; j++) same &= hashes[j * n + i] == 0;
            const bool flagged = context->hit_bitmap_host[hit_bitmap_word(i)] >> hit_bitmap_bit(i) & 1;
            same &= flagged == m7_is_hit(r.hash_hi64, target_hi);
            if (!same && wrong++ < 5) ADD_FAILURE() << cpu_path_name(path) << " nonce index " << i;
        }
        EXPECT_EQ(wrong, 0u) << cpu_path_name(path);
        // Every hit reported, lowest first, as the host finds them.
        EXPECT_GT(host_hits.size(), 1u) << "the target was to make hits frequent";
        EXPECT_EQ(std::vector<uint64_t>(context->hit_nonces, context->hit_nonces + hits), host_hits)
            << cpu_path_name(path);
    }
}

TEST(CpuPaths, WholeRunBatchOnEveryPathEqualsTheHostM7)
{
    // Kept for the process, as a miner's context is.
    static gpu_context* const context = gpu_thread_init(0);
    expect_run_batch_on_every_path(context, test_header(0xffffffffu - 300, 0x89abcdefu));
}

TEST(CpuPaths, WholeRunBatchOfTheGpuSizeOnEveryPathEqualsTheHostM7)
{
    // A GPU's batch, 524,288 nonces, on every path (a few seconds each). Its stage timings are
    // put back afterwards, or the later small batches of this process would sleep for them.
    double timings[stage_bitmap_copy + 1] = {};
    bool known[stage_bitmap_copy + 1] = {};
    for (int32_t stage = stage_sha256; stage <= stage_bitmap_copy; stage++)
        known[stage] = stage_timing_lookup(stage, &timings[stage]);
    gpu_context* big = gpu_context_for_batch(0, gpu_batch_size);
    expect_run_batch_on_every_path(big, test_header(0x00001000u, 0x0f1e2d3cu));
    for (uint64_t* p : big->digest_bufs) EXPECT_EQ(cudaFree(p), cudaSuccess);
    for (const digest_unit* unit : digest_units)
        for (const unit_input& input : unit->inputs) EXPECT_EQ(cudaFree(input.address(*big)), cudaSuccess);
    EXPECT_EQ(cudaFree(big->hit_bitmap), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(big->hit_bitmap_host), cudaSuccess);
    std::free(big->hit_nonces);
    delete big;
    for (int32_t stage = stage_sha256; stage <= stage_bitmap_copy; stage++)
        stage_timing_set(stage, known[stage] ? timings[stage] : 0.0);
}

}  // namespace
