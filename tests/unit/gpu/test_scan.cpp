// The scan driver's batches on the CPU device: whole batches of both sizes (this build's and a
// GPU's) against the host reference for every nonce, the lowest flagged nonce winning and its
// printed line, a hit at nonce value 0, and scan_m7's arithmetic: the first batch at
// start - 1 + batch size, whole batches counted, the limit and the restart flag tested after
// each batch, successive calls without gap or overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/state.h"
#include "gpu/device/cuda_api.h"
#include "gpu/hit_bitmap.h"
#include "gpu/m7_header.h"
#include "gpu/m7_reference.h"
#include "gpu/scrapvane.h"
#include "gpu/units.h"
#include "tests/unit/device/device_test_support.h"

namespace {

constexpr uint64_t ones = ~uint64_t(0);

// A 32-byte target whose top 64 bits are hi64 (the rest all ones: they play no part).
std::vector<uint8_t> target_with(uint64_t hi64)
{
    std::vector<uint8_t> target(32, 0xff);
    store_le64(target.data() + 24, hi64);
    return target;
}

// The host reference for nonce indexes first..first + count - 1 of a batch whose header is
// header, in parallel.
std::vector<m7_result> reference_batch(const uint8_t* header, uint32_t first, uint32_t count)
{
    std::vector<m7_result> out(count);
    const uint32_t workers = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (uint32_t w = 0; w < workers; w++)
        threads.emplace_back([&, w] {
            for (uint32_t i = w; i < count; i += workers) {
                uint8_t h[m7_header_size];
                m7_thread_header(header, first + i, h);
                m7_hash(h, &out[i]);
            }
        });
    for (std::thread& t : threads) t.join();
    return out;
}

// The device buffer's contents (the batch's last values).
std::vector<uint64_t> read_device(const uint64_t* buffer, size_t words)
{
    std::vector<uint64_t> out(words);
    EXPECT_EQ(cudaMemcpy(out.data(), buffer, words * 8, cudaMemcpyDeviceToHost), cudaSuccess);
    return out;
}

// Gives back a context's buffers (a context of the program lives until the process ends).
void release(gpu_context* context)
{
    for (uint64_t* p : context->digest_bufs) EXPECT_EQ(cudaFree(p), cudaSuccess);
    for (uint64_t* p : context->product_bufs) EXPECT_EQ(cudaFree(p), cudaSuccess);
    for (const digest_unit* unit : digest_units)
        for (const unit_input& input : unit->inputs) EXPECT_EQ(cudaFree(input.address(*context)), cudaSuccess);
    EXPECT_EQ(cudaFree(context->hit_bitmap), cudaSuccess);
    std::free(context->hit_bitmap_host);
    delete context;
}

// The line a hit prints.
std::string winner_line(uint64_t nonce)
{
    char line[64];
    std::snprintf(line, sizeof line, "Checkhash found a winner, nonce %lld\n", (long long)nonce);
    return line;
}

// Every nonce of the batch that context last ran from header: its product and final hash
// against the host reference, and its flag in the host bitmap against the host's verdict.
// Returns the host's lowest hit, or nonces when there is none.
uint32_t expect_batch_equals_reference(gpu_context* context, const uint8_t* header, uint64_t target_hi)
{
    const uint32_t n = context->batch_nonces;
    const std::vector<m7_result> reference = reference_batch(header, 0, n);
    const std::vector<uint64_t> products = read_device(context->product_bufs[1], 38 * size_t(n));
    const std::vector<uint64_t> hashes = read_device(context->digest_bufs[7], 8 * size_t(n));
    uint32_t lowest = n;
    size_t wrong = 0;
    for (uint32_t i = 0; i < n; i++) {
        const m7_result& r = reference[i];
        bool same = true;
        for (size_t k = 0; k < 38; k++) same &= products[k * n + i] == r.product[k];
        for (size_t j = 0; j < 4; j++) same &= hashes[j * n + i] == load_le64(r.final_hash + 8 * j);
        for (size_t j = 4; j < 8; j++) same &= hashes[j * n + i] == 0;
        const bool hit = m7_is_hit(r.hash_hi64, target_hi);
        const bool flagged = context->hit_bitmap_host[hit_bitmap_word(i)] >> hit_bitmap_bit(i) & 1;
        if ((!same || hit != flagged) && wrong++ < 5)
            ADD_FAILURE() << "batch of " << n << ": nonce index " << i << (same ? " flag" : " product or hash");
        if (hit && lowest == n) lowest = i;
    }
    EXPECT_EQ(wrong, 0u) << "batch of " << n;
    return lowest;
}

// The host final hash's top 64 bits of the header with nonce_hi = base + i.
uint64_t host_hash_hi64(const uint8_t* header, uint32_t nonce_hi)
{
    uint8_t h[m7_header_size];
    std::memcpy(h, header, m7_header_size);
    m7_set_nonce_hi(h, nonce_hi);
    m7_result r;
    m7_hash(h, &r);
    return r.hash_hi64;
}


class Scan : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!restart_flags) restart_flags = new restart_slot[1]{};
        context_ = gpu_thread_init(0);
    }

    void SetUp() override
    {
        ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
        restart_flags[0].flag.store(0);
    }

    static gpu_context* context_;
};

gpu_context* Scan::context_ = nullptr;

TEST_F(Scan, BatchSizesAreWhatEachBuildRuns)
{
    EXPECT_EQ(gpu_batch_size, 524288u);
    EXPECT_EQ(batch_size, cpu_batch_size) << "this is the CPU build";
    EXPECT_EQ(context_->batch_nonces, batch_size);
    EXPECT_NE(batch_size & (batch_size - 1), 0u) << "no power of two: rows that far apart collide in the caches";
    EXPECT_EQ(hit_bitmap_bytes_for(gpu_batch_size), 2097152u);
}

// One batch of each size with a target that makes hits frequent (one nonce in 64): every
// nonce's product, final hash and flag equal the host's, and the winner is the lowest flagged
// nonce, printed as a signed 64-bit number.
void expect_whole_batch(gpu_context* context, uint32_t nonce_hi, uint32_t nonce_lo)
{
    const std::vector<uint8_t> header = test_header(nonce_hi, nonce_lo);
    const uint64_t target_hi = uint64_t(1) << 58;
    const std::vector<uint8_t> target = target_with(target_hi);
    uint64_t winner = 0;
    testing::internal::CaptureStdout();
    const bool found = run_batch(context, header.data(), target.data(), &winner);
    const std::string printed = testing::internal::GetCapturedStdout();

    const uint32_t lowest = expect_batch_equals_reference(context, header.data(), target_hi);
    ASSERT_LT(lowest, context->batch_nonces) << "the target was to make hits frequent";
    ASSERT_TRUE(found);
    const uint64_t expected = m7_thread_nonce(m7_get_nonce(header.data()), lowest);
    EXPECT_EQ(winner, expected);
    EXPECT_EQ(uint32_t(winner >> 32), nonce_hi + lowest) << "nonce_hi wraps modulo 2^32";
    EXPECT_EQ(uint32_t(winner), nonce_lo) << "nonce_lo never changes";
    EXPECT_EQ(printed, winner_line(expected));
    uint8_t h[m7_header_size];
    std::memcpy(h, header.data(), m7_header_size);
    m7_set_nonce(h, winner);
    m7_result r;
    m7_hash(h, &r);
    EXPECT_LT(r.hash_hi64, target_hi) << "the winner's hash_hi64 meets the target";
}

TEST_F(Scan, WholeBatchOfThisBuildEqualsTheHostReference)
{
    // nonce_hi wraps past 2^32 inside the batch; nonce_lo has its top bit set, so the printed
    // value is negative for some nonces.
    expect_whole_batch(context_, 0xffffffffu - 700, 0x89abcdefu);
}

TEST_F(Scan, WholeBatchOfTheGpuSizeEqualsTheHostReference)
{
    // One batch of 524,288 nonces on a context of that size (562 MiB, a few seconds).
    // The stage timings it teaches the shared table are put back afterwards, or the later
    // small batches of this process would sleep for a GPU-size batch's stages.
    double timings[stage_bitmap_copy + 1] = {};
    bool known[stage_bitmap_copy + 1] = {};
    for (int32_t stage = stage_sha256; stage <= stage_bitmap_copy; stage++)
        known[stage] = stage_timing_lookup(stage, &timings[stage]);
    gpu_context* big = gpu_context_for_batch(0, gpu_batch_size);
    ASSERT_EQ(big->batch_nonces, gpu_batch_size);
    expect_whole_batch(big, 0xfffc0000u, 0x00c0ffeeu);
    release(big);
    for (int32_t stage = stage_sha256; stage <= stage_bitmap_copy; stage++)
        stage_timing_set(stage, known[stage] ? timings[stage] : 0.0);
}

TEST_F(Scan, NoHitReportsNothingAndPrintsNothing)
{
    const std::vector<uint8_t> header = test_header(12345, 678);
    const std::vector<uint8_t> target = target_with(0);  // nothing is below 0
    uint64_t winner = 0x1111;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(run_batch(context_, header.data(), target.data(), &winner));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(winner, 0x1111u) << "no hit leaves the winner alone";
    uint32_t index = 0;
    EXPECT_FALSE(first_hit(context_->hit_bitmap_host, context_->batch_nonces, &index));
}

TEST_F(Scan, HitAtNonceValueZeroIsReported)
{
    // Nonce value 0: nonce_lo 0 and nonce_hi 0. With the largest target nonce index 0 hits
    // (unless its hash_hi64 is all ones), and a hit at 0 must not pass for "no hit".
    std::vector<uint8_t> header = test_header(0, 0);
    ASSERT_NE(host_hash_hi64(header.data(), 0), ones);
    const std::vector<uint8_t> target = target_with(ones);
    uint64_t winner = 1;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(run_batch(context_, header.data(), target.data(), &winner));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), winner_line(0));
    EXPECT_EQ(winner, 0u);

    // Through scan_m7: a start of 1 - batch size puts the first batch's base at 0.
    const uint32_t n = batch_size;
    m7_set_nonce_hi(header.data(), 1 - n);
    uint32_t hashes = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(scan_m7(0, context_, header.data(), target.data(), ones, &hashes), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), winner_line(0));
    EXPECT_EQ(m7_get_nonce_hi(header.data()), 0u);
    EXPECT_EQ(hashes, n);
}

// The bases and counts of scan_m7 calls, with the final hashes of the last batch of each call
// checked at its first and last nonce index against the host for the base the call reports.
struct scan_outcome {
    int found;
    uint32_t nonce_hi, hashes;
};

scan_outcome scan(gpu_context* context, uint8_t* header, uint64_t target_hi, uint64_t limit)
{
    const std::vector<uint8_t> target = target_with(target_hi);
    scan_outcome out{};
    testing::internal::CaptureStdout();
    out.found = scan_m7(0, context, header, target.data(), limit, &out.hashes);
    testing::internal::GetCapturedStdout();
    out.nonce_hi = m7_get_nonce_hi(header);
    return out;
}

// The final hashes in the context are those of the batch at base (first and last index).
void expect_last_batch_at(gpu_context* context, const uint8_t* header, uint32_t base)
{
    const uint32_t n = context->batch_nonces;
    const std::vector<uint64_t> hashes = read_device(context->digest_bufs[7], 8 * size_t(n));
    std::vector<uint8_t> h(header, header + m7_header_size);
    m7_set_nonce_hi(h.data(), base);
    for (uint32_t i : {0u, n - 1}) {
        const std::vector<m7_result> r = reference_batch(h.data(), i, 1);
        EXPECT_EQ(hashes[3 * size_t(n) + i], r[0].hash_hi64) << "base " << base << " index " << i;
    }
}

TEST_F(Scan, SuccessiveCallsLeaveNoGapAndNoOverlap)
{
    const uint32_t n = batch_size;
    // The limit is compared with the base as it is, so bases that wrap past 2^32 look small:
    // this start stays clear of the wrap.
    std::vector<uint8_t> header = test_header(0x7ffffff6u, 0x5555aaaau);
    const uint32_t start = m7_get_nonce_hi(header.data());
    const std::vector<uint8_t> unchanged = header;

    // Three batches: the first base is start - 1 + n, and the loop leaves once a base is at or
    // past the limit, start - 1 + 3n (as an unsigned 64-bit value, no wrap in the limit).
    const uint32_t third_base = start - 1 + 3 * n;
    const scan_outcome first = scan(context_, header.data(), 0, third_base);
    EXPECT_EQ(first.found, 0);
    EXPECT_EQ(first.hashes, 3 * n);
    EXPECT_EQ(first.nonce_hi, third_base) << "the last batch's base";
    expect_last_batch_at(context_, header.data(), third_base);

    // The caller resumes at nonce_hi + 1: the next batch is the one right after, covering
    // third_base + n .. third_base + 2n - 1, and a limit below it still runs exactly it.
    m7_set_nonce_hi(header.data(), first.nonce_hi + 1);
    const scan_outcome second = scan(context_, header.data(), 0, 0);
    EXPECT_EQ(second.hashes, n);
    EXPECT_EQ(second.nonce_hi, third_base + n);
    expect_last_batch_at(context_, header.data(), third_base + n);

    // Nothing but nonce_hi changed.
    for (size_t b = 0; b < m7_header_size; b++) {
        if (b >= m7_nonce_hi_offset && b < m7_nonce_hi_offset + 4) continue;
        ASSERT_EQ(header[b], unchanged[b]) << "byte " << b;
    }
}

TEST_F(Scan, LimitIsTestedOnTheBaseAfterEachBatch)
{
    const uint32_t n = batch_size;
    struct limit_case {
        uint64_t limit;
        uint32_t batches;
    };
    const uint32_t start = 1000;
    const uint32_t base1 = start - 1 + n;
    const limit_case cases[] = {
        {0, 1},                 // already past: exactly one batch
        {base1, 1},             // a base equal to the limit is not below it
        {uint64_t(base1) + 1, 2},
        {uint64_t(base1) + n, 2},
        {uint64_t(base1) + n + 1, 3},
    };
    for (const limit_case& c : cases) {
        std::vector<uint8_t> header = test_header(start, 42);
        const scan_outcome out = scan(context_, header.data(), 0, c.limit);
        EXPECT_EQ(out.found, 0) << c.limit;
        EXPECT_EQ(out.hashes, c.batches * n) << "limit " << c.limit;
        EXPECT_EQ(out.nonce_hi, start - 1 + c.batches * n) << "limit " << c.limit;
    }
}

TEST_F(Scan, RestartFlagAlreadySetRunsExactlyOneBatch)
{
    const uint32_t n = batch_size;
    std::vector<uint8_t> header = test_header(77, 42);
    restart_flags[0].flag.store(1);
    const scan_outcome out = scan(context_, header.data(), 0, ones);
    EXPECT_EQ(out.found, 0);
    EXPECT_EQ(out.hashes, n);
    EXPECT_EQ(out.nonce_hi, 77 - 1 + n);
    expect_last_batch_at(context_, header.data(), 77 - 1 + n);
    EXPECT_EQ(restart_flags[0].flag.load(), 1u) << "the miner clears its own flag";
}

TEST_F(Scan, HashesDoneCountsEveryBatchRunTheOneWithTheHitToo)
{
    // A target whose only hits lie in the second batch: below the second batch's lowest
    // hash_hi64 plus one, when that is below the first batch's lowest. Starts are tried until
    // one gives such batches (about every other one does).
    const uint32_t n = batch_size;
    for (uint32_t attempt = 0; attempt < 8; attempt++) {
        std::vector<uint8_t> header = test_header(0xffffffffu - n - attempt * 7919u, 0x0f0f0f0fu);
        const uint32_t start = m7_get_nonce_hi(header.data());
        std::vector<uint8_t> base_header = header;
        m7_set_nonce_hi(base_header.data(), start - 1 + n);
        const std::vector<m7_result> both = reference_batch(base_header.data(), 0, 2 * n);
        auto lowest = [&](uint32_t from) {
            uint32_t best = from;
            for (uint32_t i = from; i < from + n; i++)
                if (both[i].hash_hi64 < both[best].hash_hi64) best = i;
            return best;
        };
        const uint32_t low1 = lowest(0), low2 = lowest(n);
        if (both[low2].hash_hi64 >= both[low1].hash_hi64) continue;

        const uint64_t target_hi = both[low2].hash_hi64 + 1;
        const std::vector<uint8_t> target = target_with(target_hi);
        uint32_t hashes = 0;
        testing::internal::CaptureStdout();
        ASSERT_EQ(scan_m7(0, context_, header.data(), target.data(), ones, &hashes), 1);
        const std::string printed = testing::internal::GetCapturedStdout();
        const uint32_t hit_hi = start - 1 + n + low2;  // base of the second batch + its index
        EXPECT_EQ(hashes, 2 * n) << "both batches count, the one with the hit too";
        EXPECT_EQ(m7_get_nonce_hi(header.data()), hit_hi);
        EXPECT_EQ(printed, winner_line(uint64_t(hit_hi) << 32 | 0x0f0f0f0fu));
        return;
    }
    FAIL() << "no start gave a first batch without hits and a second with one";
}

}  // namespace
