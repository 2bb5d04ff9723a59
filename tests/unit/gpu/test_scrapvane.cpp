// The scan driver's set-up and its adaptive wait: the context's buffers, the GPUassert reports
// of device selection and of each allocation step, and wait_stage against a stream whose
// completion the test controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <thread>

#include "gpu/device/cuda_api.h"
#include "gpu/scrapvane.h"
#include "gpu/units.h"
#include "tests/unit/device/device_test_support.h"
#include "tests/unit/gpu/batch_check.h"
#include "base/time.h"

namespace {

// The test's own timing reads the system's monotonic clock, never the clocks a test replaces.
double seconds_since(time_value start)
{
    const time_value d = elapsed_time(system_monotonic_clock(), start);
    return d.seconds + d.microseconds * 1e-6;
}

// Opens gate once a host thread is waiting in a synchronisation of device 0 and at least
// hold_microseconds have passed since then, so the waiter measures at least that long; runs
// before_opening (if any) just before it opens.
std::thread open_after_waiter(stream_gate& gate, int64_t hold_microseconds, void (*before_opening)() = nullptr)
{
    return std::thread([&gate, hold_microseconds, before_opening] {
        while (cpu_device_waiting_threads(0) == 0) std::this_thread::yield();
        const time_value seen = system_monotonic_clock();
        while (seconds_since(seen) * 1e6 < double(hold_microseconds)) std::this_thread::yield();
        if (before_opening) before_opening();
        gate.open();
    });
}

// A clock reader in place for the scope of the record, the one before it restored at its end.
class clock_swap {
public:
    clock_swap(clock_reader (*set)(clock_reader), clock_reader reader) : set_(set), previous_(set(reader)) {}
    ~clock_swap() { set_(previous_); }
    clock_swap(const clock_swap&) = delete;
    clock_swap& operator=(const clock_swap&) = delete;

private:
    clock_reader (*set_)(clock_reader);
    clock_reader previous_;
};

// A wall clock that runs wall_step_seconds ahead of the system's.
std::atomic<int32_t> wall_step_seconds{0};
time_value stepped_wall_clock()
{
    time_value now = system_wall_clock();
    now.seconds += wall_step_seconds.load();
    return now;
}

// A monotonic clock that moves on by exactly one second from one reading to the next.
std::atomic<int32_t> monotonic_ticks{0};
time_value ticking_monotonic_clock() { return {monotonic_ticks++, 0}; }

class WaitStage : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(cudaSetDevice(0), cudaSuccess); }
};

TEST_F(WaitStage, FirstSightingStoresHalfTheMeasuredRemainderWithoutSleeping)
{
    const int32_t stage = 1001;
    double entry = -1;
    ASSERT_FALSE(stage_timing_lookup(stage, &entry));

    stream_gate gate;
    std::thread opener = open_after_waiter(gate, 2000);
    const time_value start = system_monotonic_clock();
    EXPECT_EQ(wait_stage(stage), cudaSuccess);
    const double outer = seconds_since(start);
    opener.join();

    EXPECT_EQ(cudaStreamQuery(0), cudaSuccess) << "wait_stage returned before the stream was done";
    ASSERT_TRUE(stage_timing_lookup(stage, &entry));
    // The remainder is at least the 2 ms the gate stayed shut after the wait began, and at most
    // the whole call.
    EXPECT_GE(entry, 0.5 * 0.002);
    EXPECT_LE(entry, 0.5 * outer + 1e-6);
}

TEST_F(WaitStage, KnownStageSleepsFirstThenAddsFivePercentOfTheNewObservation)
{
    const int32_t stage = 1002;
    const double before = 0.02;
    stage_timing_set(stage, before);

    stream_gate gate;
    std::thread opener = open_after_waiter(gate, 0);  // opens as soon as the sleep is over
    const time_value start = system_monotonic_clock();
    EXPECT_EQ(wait_stage(stage), cudaSuccess);
    const double outer = seconds_since(start);
    opener.join();

    const double predicted = 0.95 * before;
    EXPECT_GE(outer, predicted) << "the wait did not sleep for the prediction";
    double entry = -1;
    ASSERT_TRUE(stage_timing_lookup(stage, &entry));
    EXPECT_GE(entry, 0.95 * before + 0.05 * predicted);
    EXPECT_LE(entry, 0.95 * before + 0.05 * (outer + 1e-6));
}

// A GPU's host sleeps out its prediction; the CPU device's worker would stand idle meanwhile,
// so there the sleep ends with the stage.
TEST_F(WaitStage, OnTheCpuDeviceTheSleepEndsWhenTheStageDoes)
{
    const int32_t stage = 1005;
    stage_timing_set(stage, 40.0);  // predicts 38 s

    stream_gate gate;
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.open();
    });
    const time_value start = system_monotonic_clock();
    EXPECT_EQ(wait_stage(stage), cudaSuccess);
    const double outer = seconds_since(start);
    opener.join();

    EXPECT_LT(outer, 10.0) << "the wait slept on after the stage had ended";
    EXPECT_EQ(cudaStreamQuery(0), cudaSuccess);
    double entry = -1;
    ASSERT_TRUE(stage_timing_lookup(stage, &entry));
    EXPECT_GE(entry, 0.95 * 40.0) << "the prediction is still learned";
}

TEST_F(WaitStage, StageAlwaysFinishedDecaysByFactor09975PerCall)
{
    // A stage seen first while already finished learns 0.
    double entry = -1;
    EXPECT_EQ(wait_stage(1003), cudaSuccess);
    ASSERT_TRUE(stage_timing_lookup(1003, &entry));
    EXPECT_EQ(entry, 0.0);

    // An entry of 1000 s would sleep 950 s per call if the finished stream were slept on.
    const int32_t stage = 1004;
    stage_timing_set(stage, 1000.0);
    const time_value start = system_monotonic_clock();
    for (int call = 1; call <= 6; call++) {
        EXPECT_EQ(wait_stage(stage), cudaSuccess);
        ASSERT_TRUE(stage_timing_lookup(stage, &entry));
        EXPECT_NEAR(entry, 1000.0 * std::pow(0.9975, call), 1e-9) << call;
    }
    EXPECT_LT(seconds_since(start), 60.0) << "a finished stage was slept on";
}

TEST_F(WaitStage, StepOfTheWallClockDuringAWaitLeavesTheEntryNearTheRealDuration)
{
    // The wall clock jumps an hour ahead while the stage's synchronisation waits (an NTP step, a
    // resume from suspend). Timed on the wall clock the entry would become half an hour for a
    // stage seen the first time, three minutes for a known one, and every miner would then
    // sleep that long before the stage; the entry must stay near what the wait really took.
    const clock_swap swap(set_wall_clock_reader, stepped_wall_clock);
    const struct {
        int32_t stage;
        std::optional<double> seeded;
    } cases[] = {{1005, std::nullopt}, {1006, 0.002}};
    for (const auto& c : cases) {
        wall_step_seconds = 0;
        if (c.seeded) stage_timing_set(c.stage, *c.seeded);
        stream_gate gate;
        std::thread opener = open_after_waiter(gate, 2000, [] { wall_step_seconds = 3600; });
        const time_value start = system_monotonic_clock();
        EXPECT_EQ(wait_stage(c.stage), cudaSuccess);
        const double outer = seconds_since(start);
        opener.join();
        ASSERT_EQ(wall_step_seconds.load(), 3600) << "the wall clock was stepped during the wait";

        double entry = -1;
        ASSERT_TRUE(stage_timing_lookup(c.stage, &entry)) << c.stage;
        const double real = std::max(c.seeded.value_or(0.0), outer);
        EXPECT_GT(entry, 0.0) << c.stage;
        EXPECT_LT(entry, 3 * real) << c.stage << ": the wait took " << outer << " s";
    }
}

TEST_F(WaitStage, LearnsTheTimeItWaitedFromTheMonotonicClock)
{
    // One second from the reading before the synchronisation to the one after it: a stage seen
    // the first time learns half of it, exactly.
    const clock_swap swap(set_monotonic_clock_reader, ticking_monotonic_clock);
    const int32_t stage = 1007;
    stream_gate gate;
    std::thread opener = open_after_waiter(gate, 0);
    EXPECT_EQ(wait_stage(stage), cudaSuccess);
    opener.join();
    double entry = -1;
    ASSERT_TRUE(stage_timing_lookup(stage, &entry));
    EXPECT_EQ(entry, 0.5);
}

TEST(GpuThreadInit, MakesEveryBufferOfTheContextOnTheThreadsDevice)
{
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    const int device = count > 1 ? 1 : 0;
    gpu_context* context = gpu_thread_init(device);
    ASSERT_NE(context, nullptr);
    int current = -1;
    cudaGetDevice(&current);
    EXPECT_EQ(current, device);

    // Each buffer is device memory of its full size: its last word can be copied out.
    struct buffer {
        const void* start;
        size_t bytes;
    } buffers[] = {
        {context->digest_bufs[0], digest_buffer_bytes}, {context->digest_bufs[7], digest_buffer_bytes},
        {context->hit_bitmap, hit_bitmap_bytes},          {context->sha256_input, sha256_input_bytes},
        {context->sha512_input, sha512_input_bytes},
    };
    for (const buffer& b : buffers) {
        uint64_t last = 0;
        EXPECT_EQ(cudaMemcpy(&last, static_cast<const uint8_t*>(b.start) + b.bytes - 8, 8, cudaMemcpyDeviceToHost),
                  cudaSuccess)
            << b.bytes;
    }
    for (uint64_t* p : context->digest_bufs) EXPECT_NE(p, nullptr);
    EXPECT_NE(context->hit_bitmap_host, nullptr);
    context->hit_bitmap_host[hit_bitmap_bytes / 4 - 1] = 1;  // the host copy is host memory
    ASSERT_NE(context->hit_nonces, nullptr);
    context->hit_nonces[context->batch_nonces - 1] = 1;  // room for every nonce of a batch to hit

    // A miner keeps its context for good; the test gives all of it back (over half a GiB that
    // would otherwise count against the host memory for the rest of the process).
    for (uint64_t* p : context->digest_bufs) EXPECT_EQ(cudaFree(p), cudaSuccess);
    for (const digest_unit* unit : digest_units)
        for (const unit_input& input : unit->inputs) {
            void* p = input.address(*context);
            EXPECT_NE(p, nullptr) << input.field;
            EXPECT_EQ(cudaFree(p), cudaSuccess) << input.field;
        }
    EXPECT_EQ(cudaFree(context->hit_bitmap), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(context->hit_bitmap_host), cudaSuccess);
    std::free(context->hit_nonces);
    delete context;
}

TEST(GpuThreadInitDeathTest, EachFailingStepReportsItsLineAndExitsWithTheCode)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EXIT(gpu_thread_init(count), testing::ExitedWithCode(101),
                gpu_assert_pattern(cudaErrorInvalidDevice, "scrapvane", 490));

    // A device too small for the buffers: each limit lets the unit inputs and the steps
    // before the named one through and stops it. (The CPU build's buffers are small, so the
    // inputs are counted exactly, not with a margin.)
    size_t inputs = 0;
    for (const digest_unit* unit : digest_units)
        for (const unit_input& input : unit->inputs) inputs += input.bytes;
    struct step {
        size_t limit;
        int line;
    } steps[] = {
        {inputs + 3 * digest_buffer_bytes, 509},                                          // the fourth digest buffer
        {inputs + 8 * digest_buffer_bytes - 1, 509},                  // the final-hash buffer
        {inputs + 8 * digest_buffer_bytes + hit_bitmap_bytes / 2, 522},  // the hit bitmap
    };
    for (const step& s : steps)
        EXPECT_EXIT(
            {
                cpu_device_set_memory_limit(0, s.limit);
                gpu_thread_init(0);
            },
            testing::ExitedWithCode(2), gpu_assert_pattern(cudaErrorMemoryAllocation, "scrapvane", s.line))
            << s.line;
}

// The units' set-ups run in their order, Whirlpool first: on a device with room for just the
// inputs allocated so far, the next set-up in the order is the one that fails.
TEST(GpuThreadInitDeathTest, UnitSetUpsRunInTheirOrder)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const m7_digest_index order[] = {m7_whirlpool, m7_sha256, m7_sha512, m7_haval256,
                                     m7_tiger,     m7_ripemd160, m7_keccak512};
    ASSERT_EQ(std::size(order), std::size(digest_units));
    size_t room = 0;  // bytes the set-ups before this one allocate
    for (const m7_digest_index digest : order) {
        const unit_case& c = case_of(digest);
        EXPECT_EXIT(
            {
                cpu_device_set_memory_limit(0, room);
                gpu_thread_init(0);
            },
            testing::ExitedWithCode(2), gpu_assert_pattern(cudaErrorMemoryAllocation, c.source, c.allocation_line))
            << c.source << " after " << room << " bytes";
        for (const unit_input& input : unit_of(c).inputs) room += input.bytes;
    }
}

// Each batch operation waits on its own stage and on no other: its entry of the timing table
// changes and every other entry stays.
TEST(StageNumbers, EachDigestUnitWaitsOnItsOwnStage)
{
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    (void)cudaGetLastError();  // the Whirlpool set-up stops on any error left pending
    static gpu_context* context = gpu_thread_init(0);  // kept: a context lives for the process
    const uint8_t header[122] = {1, 2, 3};
    // 110 microseconds each: a wait that finds the stream busy sleeps 104.5 of them. The entry
    // learns 0.9975 of itself plus 0.05 of the measured rest, so it keeps its value only after a
    // rest of 5.5 microseconds, which a clock counting whole microseconds never measures (with
    // 100, a rest of 5 left the entry as it was, and a busy machine found that now and then).
    const double seeded = 110e-6;
    for (const unit_case& c : unit_cases()) {
        for (int32_t stage = 1; stage <= 7; stage++) stage_timing_set(stage, seeded);
        unit_of(c).batch(64, 0, header, context->digest_bufs[c.digest], context);
        for (int32_t stage = 1; stage <= 7; stage++) {
            double entry = 0;
            ASSERT_TRUE(stage_timing_lookup(stage, &entry));
            if (stage == c.stage)
                EXPECT_NE(entry, seeded) << "stage " << stage;
            else
                EXPECT_EQ(entry, seeded) << "unit of stage " << c.stage << " touched stage " << stage;
        }
    }
}

}  // namespace

namespace {

// A batch waits on the seven digest stages, the tail (8) and the bitmap copy (9), each of
// which learns; the stages the separate product, final-hash and check launches had (8 to 15)
// are not waited on any more, so 10 and after stay as they were.
TEST(StageNumbers, ABatchWaitsOnTheDigestsTheTailAndTheBitmapCopyOnly)
{
    EXPECT_EQ(stage_tail, 8);
    EXPECT_EQ(stage_bitmap_copy, 9);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    (void)cudaGetLastError();
    static gpu_context* context = gpu_thread_init(0);  // kept: a context lives for the process
    const uint8_t header[122] = {4, 5, 6};
    const uint8_t target[32] = {};
    const double seeded = 110e-6;  // no rest of whole microseconds keeps it: see above
    for (int32_t stage = 1; stage <= 15; stage++) stage_timing_set(stage, seeded);
    run_batch_stages(context, header, target);
    for (int32_t stage = 1; stage <= 15; stage++) {
        double entry = 0;
        ASSERT_TRUE(stage_timing_lookup(stage, &entry));
        if (stage <= stage_bitmap_copy)
            EXPECT_NE(entry, seeded) << "stage " << stage << " was waited on";
        else
            EXPECT_EQ(entry, seeded) << "stage " << stage << " is no stage of a batch";
    }
}

}  // namespace
