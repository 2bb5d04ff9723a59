// The scan driver's batches on the CPU device: whole batches of both sizes (this build's and a
// GPU's) against the host reference for every nonce, every flagged nonce reported lowest first
// with its printed line, a hit at nonce value 0, and scan_m7's arithmetic: the first batch at
// the start, the batch that reaches the limit ending there, the restart flag tested after each
// batch without hits, and successive calls that cover every nonce once, hits or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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
    for (const digest_unit* unit : digest_units)
        for (const unit_input& input : unit->inputs) EXPECT_EQ(cudaFree(input.address(*context)), cudaSuccess);
    EXPECT_EQ(cudaFree(context->hit_bitmap), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(context->hit_bitmap_host), cudaSuccess);
    std::free(context->hit_nonces);
    delete context;
}

// The lines the hits print, in their order.
std::string winner_lines(const std::vector<uint64_t>& nonces)
{
    std::string lines;
    for (uint64_t nonce : nonces) {
        char line[64];
        std::snprintf(line, sizeof line, "Checkhash found a winner, nonce %lld\n", (long long)nonce);
        lines += line;
    }
    return lines;
}

std::vector<uint64_t> reported(const uint64_t* hits, uint32_t count) { return {hits, hits + count}; }

// Every nonce of the batch that context last ran from header: its final hash against the host
// reference, and its flag in the host bitmap against the host's verdict (the product stays in
// the tail's registers: a wrong product shows in the hash). Returns the nonce values that the
// host finds hitting, lowest index first; counts the host's product lengths into lengths.
std::vector<uint64_t> expect_batch_equals_reference(gpu_context* context, const uint8_t* header, uint64_t target_hi,
                                                    std::map<size_t, uint32_t>* lengths = nullptr)
{
    const uint32_t n = context->batch_nonces;
    const std::vector<m7_result> reference = reference_batch(header, 0, n);
    const std::vector<uint64_t> hashes = read_device(context->digest_bufs[7], 8 * size_t(n));
    std::vector<uint64_t> hits;
    size_t wrong = 0;
    for (uint32_t i = 0; i < n; i++) {
        const m7_result& r = reference[i];
        bool same = true;
        if (lengths) (*lengths)[r.product_length]++;
        for (size_t j = 0; j < 4; j++) same &= hashes[j * n + i] == load_le64(r.final_hash + 8 * j);
        for (size_t j = 4; j < 8; j++) same &= hashes[j * n + i] == 0;
        const bool hit = m7_is_hit(r.hash_hi64, target_hi);
        const bool flagged = context->hit_bitmap_host[hit_bitmap_word(i)] >> hit_bitmap_bit(i) & 1;
        if ((!same || hit != flagged) && wrong++ < 5)
            ADD_FAILURE() << "batch of " << n << ": nonce index " << i << (same ? " flag" : " final hash");
        if (hit) hits.push_back(m7_thread_nonce(m7_get_nonce(header), i));
    }
    EXPECT_EQ(wrong, 0u) << "batch of " << n;
    return hits;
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
// nonce's final hash and flag equal the host's, and every flagged nonce is reported, lowest
// first, and printed as a signed 64-bit number in that order; each meets the target on the
// host.
void expect_whole_batch(gpu_context* context, uint32_t nonce_hi, uint32_t nonce_lo,
                        std::map<size_t, uint32_t>* lengths = nullptr)
{
    const std::vector<uint8_t> header = test_header(nonce_hi, nonce_lo);
    const uint64_t target_hi = uint64_t(1) << 58;
    const std::vector<uint8_t> target = target_with(target_hi);
    std::vector<uint64_t> hits(context->batch_nonces, 0x5a5a5a5a5a5a5a5aull);
    testing::internal::CaptureStdout();
    const uint32_t count = run_batch(context, header.data(), target.data(), hits.data());
    const std::string printed = testing::internal::GetCapturedStdout();

    const std::vector<uint64_t> expected = expect_batch_equals_reference(context, header.data(), target_hi, lengths);
    ASSERT_GT(expected.size(), 1u) << "the target was to make hits frequent";
    ASSERT_EQ(reported(hits.data(), count), expected);
    EXPECT_TRUE(std::is_sorted(expected.begin(), expected.end(), [&](uint64_t a, uint64_t b) {
        return uint32_t((a >> 32) - nonce_hi) < uint32_t((b >> 32) - nonce_hi);
    })) << "lowest nonce index first";
    EXPECT_EQ(hits[count], 0x5a5a5a5a5a5a5a5aull) << "nothing written past the hits";
    EXPECT_EQ(printed, winner_lines(expected));
    for (uint64_t hit : expected) {
        EXPECT_EQ(uint32_t(hit), nonce_lo) << "nonce_lo never changes";
        uint8_t h[m7_header_size];
        std::memcpy(h, header.data(), m7_header_size);
        m7_set_nonce(h, hit);
        EXPECT_TRUE(m7_header_meets_target(h, target.data())) << hit;
    }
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
    std::map<size_t, uint32_t> lengths;
    expect_whole_batch(big, 0xfffc0000u, 0x00c0ffeeu, &lengths);
    release(big);
    // Real digests give 300-byte products but where a top byte is zero: about one nonce in 256
    // per digest is shorter, and those lengths were among the batch's.
    EXPECT_GT(lengths[299], 1000u);
    EXPECT_GT(lengths[298], 0u);
    for (int32_t stage = stage_sha256; stage <= stage_bitmap_copy; stage++)
        stage_timing_set(stage, known[stage] ? timings[stage] : 0.0);
}

TEST_F(Scan, NoHitReportsNothingAndPrintsNothing)
{
    const std::vector<uint8_t> header = test_header(12345, 678);
    const std::vector<uint8_t> target = target_with(0);  // nothing is below 0
    std::vector<uint64_t> hits(context_->batch_nonces, 0x1111);
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_batch(context_, header.data(), target.data(), hits.data()), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(hits[0], 0x1111u) << "no hit writes nothing";
    uint32_t index = 0;
    EXPECT_FALSE(first_hit(context_->hit_bitmap_host, context_->batch_nonces, &index));
}

TEST_F(Scan, HitAtNonceValueZeroIsReported)
{
    // Nonce value 0: nonce_lo 0 and nonce_hi 0. With the largest target every nonce whose
    // hash_hi64 is not all ones hits, nonce index 0 among them, and a hit at 0 is a hit like
    // any other.
    std::vector<uint8_t> header = test_header(0, 0);
    ASSERT_NE(host_hash_hi64(header.data(), 0), ones);
    const std::vector<uint8_t> target = target_with(ones);
    const uint32_t n = batch_size;
    std::vector<uint64_t> hits(n, 1);
    testing::internal::CaptureStdout();
    const uint32_t count = run_batch(context_, header.data(), target.data(), hits.data());
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::vector<uint64_t> expected = expect_batch_equals_reference(context_, header.data(), ones);
    ASSERT_EQ(reported(hits.data(), count), expected);
    ASSERT_GE(count, n - 1) << "every nonce but a rare all-ones hash";
    EXPECT_EQ(hits[0], 0u);
    EXPECT_EQ(printed, winner_lines(expected));

    // Through scan_m7: the first batch begins at the start, 0.
    uint32_t hashes = 0;
    const uint64_t* found = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(scan_m7(0, context_, header.data(), target.data(), ones, &hashes, &found), count);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), printed);
    ASSERT_EQ(found, context_->hit_nonces);
    EXPECT_EQ(reported(found, count), expected);
    EXPECT_EQ(m7_get_nonce_hi(header.data()), n - 1) << "the last value the scan covered";
    EXPECT_EQ(hashes, n);
}

// What a scan_m7 call did: its hits, the header's nonce_hi on return and hashes done.
struct scan_outcome {
    uint32_t found;
    uint32_t nonce_hi, hashes;
    std::vector<uint64_t> hits;
};

scan_outcome scan(gpu_context* context, uint8_t* header, uint64_t target_hi, uint64_t limit)
{
    const std::vector<uint8_t> target = target_with(target_hi);
    scan_outcome out{};
    const uint64_t* hits = nullptr;
    testing::internal::CaptureStdout();
    out.found = scan_m7(0, context, header, target.data(), limit, &out.hashes, &hits);
    const std::string printed = testing::internal::GetCapturedStdout();
    out.nonce_hi = m7_get_nonce_hi(header);
    if (hits) out.hits = reported(hits, out.found);
    EXPECT_EQ(printed, winner_lines(out.hits)) << "every hit printed once, in its order";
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

TEST_F(Scan, FirstBatchBeginsAtTheStartAndTheNextCallRightAfterTheLast)
{
    const uint32_t n = batch_size;
    std::vector<uint8_t> header = test_header(0x7ffffff6u, 0x5555aaaau);
    const uint32_t start = m7_get_nonce_hi(header.data());
    const std::vector<uint8_t> unchanged = header;

    // Three batches, at start, start + n and start + 2n: the third is the first whose last
    // value reaches the limit.
    const uint32_t last = start + 3 * n - 1;
    const scan_outcome first = scan(context_, header.data(), 0, last);
    EXPECT_EQ(first.found, 0u);
    EXPECT_EQ(first.hashes, 3 * n);
    EXPECT_EQ(first.nonce_hi, last) << "the last value covered";
    expect_last_batch_at(context_, header.data(), start + 2 * n);

    // The caller resumes at nonce_hi + 1: the next batch is the one right after, and a limit
    // below it still runs exactly it.
    m7_set_nonce_hi(header.data(), first.nonce_hi + 1);
    const scan_outcome second = scan(context_, header.data(), 0, 0);
    EXPECT_EQ(second.hashes, n);
    EXPECT_EQ(second.nonce_hi, last + n);
    expect_last_batch_at(context_, header.data(), start + 3 * n);

    // Nothing but nonce_hi changed.
    for (size_t b = 0; b < m7_header_size; b++) {
        if (b >= m7_nonce_hi_offset && b < m7_nonce_hi_offset + 4) continue;
        ASSERT_EQ(header[b], unchanged[b]) << "byte " << b;
    }
}

TEST_F(Scan, TheBatchThatReachesTheLimitEndsAtIt)
{
    const uint32_t n = batch_size;
    struct limit_case {
        uint64_t limit;
        uint32_t hashes;
    };
    const uint32_t start = 1000;
    const uint64_t last1 = start + n - 1;  // a whole first batch's last value
    const limit_case cases[] = {
        {0, n},           // already behind the start: one whole batch
        {start, 1},       // the start alone
        {last1, n},       // exactly one whole batch
        {last1 + 1, n + 1},
        {last1 + n, 2 * n},
        {last1 + n + 1, 2 * n + 1},
    };
    for (const limit_case& c : cases) {
        std::vector<uint8_t> header = test_header(start, 42);
        const scan_outcome out = scan(context_, header.data(), 0, c.limit);
        EXPECT_EQ(out.found, 0u) << c.limit;
        EXPECT_EQ(out.hashes, c.hashes) << "limit " << c.limit;
        EXPECT_EQ(out.nonce_hi, start + c.hashes - 1) << "limit " << c.limit;
    }
}

// A short batch reports the hits of its own nonces only: none past the limit, and none from
// the flags an earlier, whole batch left in the bitmap past its end.
TEST_F(Scan, AShortBatchReportsOnlyItsOwnNonces)
{
    const uint32_t n = batch_size;
    std::vector<uint8_t> header = test_header(5000, 42);
    const scan_outcome whole = scan(context_, header.data(), ones, ones);  // every nonce hits
    ASSERT_EQ(whole.found, n);

    m7_set_nonce_hi(header.data(), 5000);
    const scan_outcome every = scan(context_, header.data(), ones, 5010);
    EXPECT_EQ(every.hashes, 11u);
    EXPECT_EQ(every.nonce_hi, 5010u);
    std::vector<uint64_t> expected;
    for (uint32_t hi = 5000; hi <= 5010; hi++) expected.push_back(uint64_t(hi) << 32 | 42);
    EXPECT_EQ(every.hits, expected) << "the nonces up to the limit, and not one past it";

    m7_set_nonce_hi(header.data(), 5000);
    const scan_outcome none = scan(context_, header.data(), 0, 5010);
    EXPECT_EQ(none.found, 0u) << "flags past the batch's end are an earlier batch's";
    EXPECT_EQ(none.hashes, 11u);
}

// A batch whose bitmap copy fails leaves the host bitmap as the batch before left it: its
// flags, reported against this batch's nonces, would go out as shares of nonces never hashed.
// The batch ends the process with the runtime's code instead. The device bitmap is moved to
// memory the device does not know: the tail still writes it, the copy from it is refused.
TEST(ScanDeathTest, ABatchWhoseBitmapCopyFailsStopsWithItsCode)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (cudaSetDevice(0) != cudaSuccess) std::_Exit(3);
            gpu_context* context = gpu_context_for_batch(0, 600);
            const std::vector<uint8_t> every_nonce_hits = target_with(ones);
            std::vector<uint8_t> header = test_header(7000, 42);
            if (run_batch(context, header.data(), every_nonce_hits.data(), context->hit_nonces) != 600) std::_Exit(4);
            std::vector<uint32_t> elsewhere(hit_bitmap_bytes_for(600) / 4);
            context->hit_bitmap = elsewhere.data();
            m7_set_nonce_hi(header.data(), 7600);
            run_batch(context, header.data(), every_nonce_hits.data(), context->hit_nonces);
            std::_Exit(5);
        },
        testing::ExitedWithCode(1), "^GPUassert: an argument is null or out of range scrapvane 530\n$");
}

// Two threads on one work: the first scans its share up to its end, the second from its own
// start 32 values further. No nonce's share comes from both (a pool takes the second as a
// duplicate), and between them they find every hit of the nonces they covered.
TEST_F(Scan, NeighbouringSharesOfOneWorkNeverMeet)
{
    const uint32_t n = batch_size;
    const uint32_t first_start = 0x20000000u, range_end = first_start + 5 * n / 2, second_start = range_end + 32;
    const uint64_t target_hi = ones / (n / 4);  // about four hits a batch
    std::vector<uint64_t> first, second;

    std::vector<uint8_t> header = test_header(first_start, 0x2468ace0u);
    for (int call = 0; call < 64 && m7_get_nonce_hi(header.data()) < range_end; call++) {
        const scan_outcome out = scan(context_, header.data(), target_hi, range_end);
        first.insert(first.end(), out.hits.begin(), out.hits.end());
        m7_set_nonce_hi(header.data(), out.nonce_hi + (out.nonce_hi < range_end));
    }
    ASSERT_EQ(m7_get_nonce_hi(header.data()), range_end) << "the first share ends at its end";

    m7_set_nonce_hi(header.data(), second_start);
    second = scan(context_, header.data(), target_hi, uint64_t(second_start) + n - 1).hits;
    for (const uint64_t hit : first) {
        EXPECT_LE(hit >> 32, range_end) << "a hit past the first share's end";
        EXPECT_EQ(std::count(second.begin(), second.end(), hit), 0) << "found by both threads";
    }

    std::vector<uint8_t> from = header;
    m7_set_nonce_hi(from.data(), first_start);
    const std::vector<m7_result> reference = reference_batch(from.data(), 0, range_end - first_start + 1);
    size_t expected = 0;
    for (const m7_result& r : reference) expected += m7_is_hit(r.hash_hi64, target_hi);
    EXPECT_EQ(first.size(), expected) << "every hit of the first share, each once";
    EXPECT_GT(expected, 0u);
}

TEST_F(Scan, ScanStopsAtTheTopOfTheCounter)
{
    // A scan allowed past 2^32 whose batches step past it must stop at the top rather than
    // wrap into thread 0's nonces, and say that the share is used up; one allowed up to the
    // last thread's share end (33 below 2^32) stops there.
    const uint32_t n = batch_size;
    const uint64_t range_end = 0xffffffffull - 32;
    const uint32_t start = uint32_t(range_end) - n - n / 2;  // a second whole batch would pass 2^32
    const struct {
        uint64_t limit;
        uint32_t last;
    } cases[] = {{ones, 0xffffffffu}, {uint64_t(1) << 32, 0xffffffffu}, {range_end, uint32_t(range_end)}};
    for (const auto& c : cases) {
        std::vector<uint8_t> header = test_header(start, 42);
        const scan_outcome out = scan(context_, header.data(), 0, c.limit);
        EXPECT_EQ(out.found, 0u);
        EXPECT_EQ(out.nonce_hi, c.last) << "limit " << c.limit << ": not a small wrapped value";
        EXPECT_EQ(out.hashes, c.last - start + 1) << "limit " << c.limit;
    }
}

TEST_F(Scan, RestartFlagAlreadySetRunsExactlyOneBatch)
{
    const uint32_t n = batch_size;
    std::vector<uint8_t> header = test_header(77, 42);
    restart_flags[0].flag.store(1);
    const scan_outcome out = scan(context_, header.data(), 0, ones);
    EXPECT_EQ(out.found, 0u);
    EXPECT_EQ(out.hashes, n);
    EXPECT_EQ(out.nonce_hi, 77 + n - 1);
    expect_last_batch_at(context_, header.data(), 77);
    EXPECT_EQ(restart_flags[0].flag.load(), 1u) << "the miner clears its own flag";
}

TEST_F(Scan, HashesDoneCountsEveryBatchRunTheOneWithTheHitsToo)
{
    // A target whose only hits lie in the second batch: below the second batch's lowest
    // hash_hi64 plus one, when that is below the first batch's lowest. Starts are tried until
    // one gives such batches (about every other one does).
    const uint32_t n = batch_size;
    for (uint32_t attempt = 0; attempt < 8; attempt++) {
        std::vector<uint8_t> header = test_header(0x10000000u + attempt * 7919u, 0x0f0f0f0fu);
        const uint32_t start = m7_get_nonce_hi(header.data());
        const std::vector<m7_result> both = reference_batch(header.data(), 0, 2 * n);
        auto lowest = [&](uint32_t from) {
            uint32_t best = from;
            for (uint32_t i = from; i < from + n; i++)
                if (both[i].hash_hi64 < both[best].hash_hi64) best = i;
            return best;
        };
        const uint32_t low1 = lowest(0), low2 = lowest(n);
        if (both[low2].hash_hi64 >= both[low1].hash_hi64) continue;

        const scan_outcome out = scan(context_, header.data(), both[low2].hash_hi64 + 1, ones);
        EXPECT_EQ(out.hashes, 2 * n) << "both batches count, the one with the hits too";
        EXPECT_EQ(out.nonce_hi, start + 2 * n - 1) << "the end of the batch with the hits, not a hit";
        ASSERT_GE(out.found, 1u);
        EXPECT_EQ(out.hits[0], uint64_t(start + low2) << 32 | 0x0f0f0f0fu);
        return;
    }
    FAIL() << "no start gave a first batch without hits and a second with one";
}

// The miner's way of scanning one work: call after call, each from the last value the previous
// one covered plus 1, some ending at a batch with hits, some at the limit. Together they cover
// every nonce from the start once: their hits are exactly the host's hits over that range, in
// order, none twice, and the hashes done add up to the range.
TEST_F(Scan, SuccessiveCallsCoverEveryNonceOnceWithHitsInBetween)
{
    const uint32_t n = batch_size;
    std::vector<uint8_t> header = test_header(0x40000000u, 0x13572468u);
    const uint32_t start = m7_get_nonce_hi(header.data());
    // About one hit in three batches: some calls end at a hit, others run to the limit.
    const uint64_t target_hi = ones / (3 * uint64_t(n));
    std::vector<uint64_t> hits;
    uint64_t covered = 0;
    int ended_by_hits = 0, ended_by_limit = 0;
    for (int call = 0; call < 16; call++) {
        const uint32_t from = m7_get_nonce_hi(header.data());
        ASSERT_EQ(from, uint32_t(start + covered)) << "call " << call << " begins right after the last";
        const scan_outcome out = scan(context_, header.data(), target_hi, uint64_t(from) + 2 * n);
        EXPECT_TRUE(out.hashes % n == 0 || out.hashes == 2 * n + 1) << "call " << call << ": " << out.hashes;
        EXPECT_EQ(out.nonce_hi, from + out.hashes - 1) << "call " << call;
        covered += out.hashes;
        (out.found ? ended_by_hits : ended_by_limit)++;
        if (!out.found) {
            EXPECT_EQ(out.hashes, 2 * n + 1) << "up to the limit, the third batch a single nonce";
        }
        hits.insert(hits.end(), out.hits.begin(), out.hits.end());
        m7_set_nonce_hi(header.data(), out.nonce_hi + 1);
    }
    EXPECT_GT(ended_by_hits, 1);
    EXPECT_GT(ended_by_limit, 1);

    std::vector<uint8_t> first = header;
    m7_set_nonce_hi(first.data(), start);
    const std::vector<m7_result> reference = reference_batch(first.data(), 0, uint32_t(covered));
    std::vector<uint64_t> expected;
    for (uint32_t i = 0; i < covered; i++)
        if (m7_is_hit(reference[i].hash_hi64, target_hi)) expected.push_back(m7_thread_nonce(m7_get_nonce(first.data()), i));
    EXPECT_EQ(hits, expected);
}

}  // namespace
