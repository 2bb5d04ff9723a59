/*
 * Checks how stratum_gen_work turns the job held in a stratum_context into a work record: where
 * the header fields land, which extranonce2 is handed out and what target results. The fixture
 * prepares a subscribed context with a job, and the tests adjust it before calling. The job's
 * extranonce2 is a counter: a successful call gives the work its current value and then advances
 * it. Later tests cover refused and failed calls, and two threads drawing from one context.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/state.h"
#include "net/hex.h"
#include "net/stratum_work.h"
#include "tests/unit/support/failing_malloc.h"
#include "tests/unit/support/test_data.h"

namespace {

// Uses malloc because the fixture releases these buffers with free. An empty vector still gets one
// byte, so the result does not depend on what malloc(0) returns, and memcpy is skipped since
// data() may be null.
uint8_t* heap_bytes(const std::vector<uint8_t>& bytes)
{
    uint8_t* p = static_cast<uint8_t*>(malloc(bytes.size() ? bytes.size() : 1));
    if (!bytes.empty()) memcpy(p, bytes.data(), bytes.size());
    return p;
}

// Releases the two heap copies a work owns and nulls them, so that freeing the same record again
// does nothing.
void free_work_parts(work* w)
{
    free(w->job_id);
    free(w->extranonce2);
    w->job_id = nullptr;
    w->extranonce2 = nullptr;
}


// The range is half open: 112 to 120 gives bytes 112 to 119, 16 characters.
std::string header_hex(const work& w, size_t from, size_t to)
{
    return to_hex(w.data + from, to - from);
}

// A subscribed context holding one job, and a work record whose bytes are pre-filled with a
// guard pattern so that any byte written outside the documented places shows.
class StratumGenWork : public ::testing::Test {
protected:
    std::unique_ptr<stratum_context> context = std::make_unique<stratum_context>();
    work w{};

    void SetUp() override
    {
        memset(w.data, 0xEE, sizeof w.data);
        subscribe({0xAA, 0xBB}, 2);
        context->job.job_id = strdup("job-7");
        for (int i = 0; i < 32; i++) {
            context->job.hdr_a[i] = uint8_t(i);
            context->job.hdr_b[i] = uint8_t(0x40 + i);
            context->job.hdr_c[i] = uint8_t(0x80 + i);
        }
        set_job_fields("0000000000000001", "0000000000000002", "0003");
        context->job.difficulty = 1;
    }

    // Runs after a failed ASSERT as well, so a test may stop early and its malloc and strdup
    // buffers are still freed.
    void TearDown() override
    {
        free_work_parts(&w);
        free(context->job.job_id);
        free(context->job.extranonce2);
        free(context->extranonce1);
    }

    // What a subscribe followed by a notify with a new job id leaves: the counter zeroed.
    void subscribe(const std::vector<uint8_t>& extranonce1, size_t extranonce2_size)
    {
        free(context->extranonce1);
        free(context->job.extranonce2);
        context->extranonce1 = heap_bytes(extranonce1);
        context->extranonce1_size = extranonce1.size();
        context->extranonce2_size = extranonce2_size;
        context->job.extranonce2 = heap_bytes(std::vector<uint8_t>(extranonce2_size, 0));
        context->job.extranonce2_size = extranonce2_size;
    }

    // A failed ASSERT_TRUE returns from this helper only; the calling test goes on but is marked
    // as failed.
    void set_job_fields(const char* hdr_d, const char* hdr_e, const char* hdr_f)
    {
        ASSERT_TRUE(hex2bin(context->job.hdr_d, hdr_d, 8));
        ASSERT_TRUE(hex2bin(context->job.hdr_e, hdr_e, 8));
        ASSERT_TRUE(hex2bin(context->job.hdr_f, hdr_f, 2));
    }

    std::string counter() const { return to_hex(context->job.extranonce2, context->job.extranonce2_size); }
    std::string work_extranonce2() const { return to_hex(w.extranonce2, w.extranonce2_size); }

    // Bytes 122..127 are not part of the header and keep the guard pattern.
    void expect_tail_untouched() const { EXPECT_EQ(header_hex(w, 122, 128), "eeeeeeeeeeee"); }
};

// The header holds these fields in the reverse byte order of the hex text: hdr_d 00000000539a3f10
// becomes 10 3f 9a 53 00 00 00 00 at bytes 96 to 103. hdr_e follows at 104 to 111, and hdr_f 0004
// becomes 04 00 at 120.
TEST_F(StratumGenWork, PlacesJobFieldsLittleEndian)
{
    struct case_ { const char *hdr_d, *hdr_e, *hdr_f, *bytes_96_111, *bytes_120_121; } cases[] = {
        {"00000000539a3f10", "0000000000000000", "0004", "103f9a5300000000" "0000000000000000", "0400"},
        {"0000000000000000", "ffffffffffffffff", "0000", "0000000000000000" "ffffffffffffffff", "0000"},  // notify -1
        {"0000000000000000", "0000000000030d40", "1234", "0000000000000000" "400d030000000000", "3412"},  // 200000
    };
    for (const auto& c : cases) {
        set_job_fields(c.hdr_d, c.hdr_e, c.hdr_f);
        ASSERT_TRUE(stratum_gen_work(context.get(), &w));
        EXPECT_EQ(header_hex(w, 96, 112), c.bytes_96_111) << c.hdr_d << " " << c.hdr_e;
        EXPECT_EQ(header_hex(w, 120, 122), c.bytes_120_121) << c.hdr_f;
    }
    EXPECT_EQ(header_hex(w, 0, 32), to_hex(context->job.hdr_a, 32));
    EXPECT_EQ(header_hex(w, 32, 64), to_hex(context->job.hdr_b, 32));
    EXPECT_EQ(header_hex(w, 64, 96), to_hex(context->job.hdr_c, 32));
    EXPECT_STREQ(w.job_id, "job-7");
    EXPECT_NE(w.job_id, context->job.job_id);  // an own copy
    expect_tail_untouched();
}

// The work receives the value from before the increment, so three calls hand out 0, 1 and 2 and
// leave 3 in the job.
TEST_F(StratumGenWork, EachCallHandsOutTheNextExtranonce2)
{
    const char* expected[] = {"aabb000000000000", "aabb010000000000", "aabb020000000000"};
    for (const char* nonce : expected) {
        ASSERT_TRUE(stratum_gen_work(context.get(), &w));
        EXPECT_EQ(header_hex(w, 112, 120), nonce);  // the rest of the nonce field is zero
        EXPECT_EQ(w.extranonce2_size, 2u);
        EXPECT_EQ(work_extranonce2(), std::string(nonce).substr(4, 4));
    }
    EXPECT_EQ(counter(), "0300");
}

// The first byte is the least significant, so the carry runs to the right: ff 00 is 255, and the
// next value, 256, is 00 01. When every byte is ff the counter starts again at zero and the call
// still succeeds.
TEST_F(StratumGenWork, CounterCarriesAndWraps)
{
    struct case_ { std::vector<uint8_t> before; const char *handed_out, *after; } cases[] = {
        {{0xFF, 0x00}, "ff00", "0001"},
        {{0xFF, 0xFF}, "ffff", "0000"},
        {{0xFF, 0xFF, 0xFF, 0x7F}, "ffffff7f", "00000080"},
    };
    for (const auto& c : cases) {
        subscribe({0xAA, 0xBB}, c.before.size());
        memcpy(context->job.extranonce2, c.before.data(), c.before.size());
        ASSERT_TRUE(stratum_gen_work(context.get(), &w));
        EXPECT_EQ(work_extranonce2(), c.handed_out);
        EXPECT_EQ(counter(), c.after);
    }
}

// Read as a little-endian number, the target for difficulty 65536 has ffff at bytes 26 and 27, and
// for difficulty 1 at bytes 28 and 29. A difficulty 2^16 times smaller thus gives a target 2^16
// times larger.
TEST_F(StratumGenWork, TargetIsTheDifficultyOver65536)
{
    struct case_ { double difficulty; const char* target; } cases[] = {
        {65536, "000000000000000000000000000000000000000000000000" "0000ffff" "00000000"},
        {1, "000000000000000000000000000000000000000000000000" "00000000" "ffff0000"},
    };
    for (const auto& c : cases) {
        context->job.difficulty = c.difficulty;
        ASSERT_TRUE(stratum_gen_work(context.get(), &w));
        EXPECT_EQ(to_hex(w.target, 32), c.target) << c.difficulty;
    }
}

TEST_F(StratumGenWork, DebugLogsHeaderAndTarget)
{
    opt.debug = true;
    bool built = false;
    const std::string logged = capture_stderr([&] { built = stratum_gen_work(context.get(), &w); });
    // The option is process-wide, so it is switched off before the ASSERT, which could otherwise
    // leave it on for later tests.
    opt.debug = false;
    ASSERT_TRUE(built);
    const std::vector<std::string> expected = {
        "DEBUG: stratum_gen_work data " + header_hex(w, 0, 122),  // 244 hex characters
        "DEBUG: stratum_gen_work target " + to_hex(w.target, 32),
    };
    EXPECT_EQ(log_messages(logged), expected);

    // Without debug nothing is logged.
    EXPECT_EQ(capture_stderr([&] { stratum_gen_work(context.get(), &w); }), "");
}

TEST_F(StratumGenWork, ReplacesTheWorksPreviousCopies)
{
    ASSERT_TRUE(stratum_gen_work(context.get(), &w));
    free(context->job.job_id);
    context->job.job_id = strdup("job-8");
    // Growing from two bytes to four means that a copy written over the work's old block would run
    // past its end.
    subscribe({0xAA, 0xBB}, 4);
    ASSERT_TRUE(stratum_gen_work(context.get(), &w));  // LeakSanitizer sees the old copies freed
    EXPECT_STREQ(w.job_id, "job-8");
    EXPECT_EQ(work_extranonce2(), "00000000");
}

TEST_F(StratumGenWork, NewExtranonce2SizeRestartsTheCounter)
{
    // A reconnection subscribed with a larger size; the job held is still the old one.
    context->job.extranonce2[0] = 0x05;
    // Only the subscription's size changes; the job keeps its two-byte counter at 5. The call must
    // restart with three zero bytes instead of extending 05 00, so it hands out 00 00 00 and
    // leaves 01 00 00.
    context->extranonce2_size = 3;
    ASSERT_TRUE(stratum_gen_work(context.get(), &w));
    EXPECT_EQ(work_extranonce2(), "000000");
    EXPECT_EQ(header_hex(w, 112, 120), "aabb000000000000");
    EXPECT_EQ(context->job.extranonce2_size, 3u);
    EXPECT_EQ(counter(), "010000");
}

// Both extranonces share the eight bytes 112 to 119: 2 + 6 just fits, while 2 + 7 would reach byte
// 120, where hdr_f goes. A refusal has to come before any write, so that header and counter stay
// as they were.
TEST_F(StratumGenWork, ExtranoncesThatOverrunTheNonceFieldBuildNoWork)
{
    struct case_ { size_t extranonce1_size, extranonce2_size; bool fits; } cases[] = {
        {2, 6, true},    // exactly 8
        {4, 4, true},
        {2, 7, false},
        {6, 4, false},
        {8, 1, false},
        {12, 3, false},  // extranonce1 alone is too long
    };
    for (const auto& c : cases) {
        memset(w.data, 0xEE, sizeof w.data);
        subscribe(std::vector<uint8_t>(c.extranonce1_size, 0xAA), c.extranonce2_size);
        // Non-zero bytes 01, 02, 03 and so on show both where the counter lands and whether a
        // refused call advanced it.
        for (size_t i = 0; i < c.extranonce2_size; i++) context->job.extranonce2[i] = uint8_t(i + 1);
        const std::string counter_before = counter();
        bool built = false;
        const std::string logged = capture_stderr([&] { built = stratum_gen_work(context.get(), &w); });
        const std::string label = std::to_string(c.extranonce1_size) + "+" + std::to_string(c.extranonce2_size);
        EXPECT_EQ(built, c.fits) << label;
        EXPECT_EQ(logged.find("do not fit the 8-byte nonce") != std::string::npos, !c.fits) << label << ": " << logged;
        expect_tail_untouched();
        if (c.fits) {
            EXPECT_EQ(header_hex(w, 112, 120), std::string(2 * c.extranonce1_size, 'a') + counter_before) << label;
            EXPECT_EQ(header_hex(w, 120, 122), "0300") << label;  // hdr_f in place
        } else {
            EXPECT_EQ(header_hex(w, 0, 122), std::string(244, 'e')) << label;  // nothing written
            EXPECT_EQ(counter(), counter_before) << label;                   // nothing handed out
        }
    }
}

TEST_F(StratumGenWork, WithoutAJobNothingChanges)
{
    free(context->job.job_id);
    context->job.job_id = nullptr;
    EXPECT_FALSE(stratum_gen_work(context.get(), &w));
    EXPECT_EQ(w.job_id, nullptr);
    EXPECT_EQ(header_hex(w, 0, 4), "eeeeeeee");
    EXPECT_EQ(counter(), "0000");
}

TEST_F(StratumGenWork, AllocationFailureLeavesWorkAndJobUnchanged)
{
    if (!TOLLARD_FAILING_MALLOC) GTEST_SKIP() << "the sanitizers bring allocators of their own";
    // This call succeeds, so the work owns real copies and the counter stands at 1; the failing
    // calls below must leave all of that alone.
    ASSERT_TRUE(stratum_gen_work(context.get(), &w));
    const std::string before = header_hex(w, 0, 128) + to_hex(w.target, 32);
    // The job id copy, then the extranonce2 copy: each failing in turn.
    for (int succeeding = 0; succeeding < 2; succeeding++) {
        bool built = true;
        const std::string logged = capture_stderr([&] {
            // Lives only inside the lambda, so malloc works again by the time capture_stderr reads
            // the text back.
            failing_malloc failing(succeeding);
            built = stratum_gen_work(context.get(), &w);
        });
        EXPECT_FALSE(built) << succeeding;
        EXPECT_NE(logged.find("stratum_gen_work: out of memory"), std::string::npos) << logged;
        EXPECT_EQ(header_hex(w, 0, 128) + to_hex(w.target, 32), before);
        EXPECT_STREQ(w.job_id, "job-7");
        EXPECT_EQ(work_extranonce2(), "0000");
        EXPECT_EQ(counter(), "0100");
    }
}

// Each thread has a work and a result vector of its own, so the context is the only thing the
// callers contend for.
TEST_F(StratumGenWork, ConcurrentCallersNeverShareAnExtranonce2)
{
    subscribe({0xAA, 0xBB}, 4);
    constexpr int calls = 20000;
    std::vector<std::string> seen[2];
    auto caller = [&](int t) {
        work mine{};
        for (int i = 0; i < calls; i++) {
            if (!stratum_gen_work(context.get(), &mine)) break;
            seen[t].push_back(to_hex(mine.extranonce2, mine.extranonce2_size));
        }
        free_work_parts(&mine);
    };
    std::thread first(caller, 0), second(caller, 1);
    first.join();
    second.join();
    ASSERT_EQ(seen[0].size(), size_t(calls));
    ASSERT_EQ(seen[1].size(), size_t(calls));
    std::set<std::string> all(seen[0].begin(), seen[0].end());
    all.insert(seen[1].begin(), seen[1].end());
    // A value handed out twice would appear only once in the set. The counter must end at 40000,
    // which is 0x9c40 and reads 409c0000.
    EXPECT_EQ(all.size(), size_t(2 * calls));
    // Every value from 0 to 2 * calls - 1 was handed out exactly once.
    EXPECT_EQ(counter(), to_hex(std::vector<uint8_t>{uint8_t(2 * calls), uint8_t((2 * calls) >> 8), 0, 0}));
}

}  // namespace
