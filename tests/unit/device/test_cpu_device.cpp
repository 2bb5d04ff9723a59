// The CPU device as the program relies on it: one stream per device that runs its work in
// order behind calls that return at once, copies that take their bytes at the call, refused
// launches that run nothing, and CUDA's error codes.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gpu/device/cuda_api.h"
#include "tests/unit/device/device_test_support.h"

namespace {

TOLLARD_KERNEL(fill_words, uint32_t* out, uint32_t count, uint32_t value)
{
    TOLLARD_FOR_EACH_THREAD(local, i)
        if (uint32_t(i) < count) out[i] = value;
}

// Fills the block's dynamic shared memory (bytes of it) and stores its last word, so a block
// that ran without all the memory it asked for shows under the sanitizers.
TOLLARD_KERNEL(fill_dynamic_shared, uint32_t* out, uint32_t bytes)
{
    TOLLARD_DYNAMIC_SHARED(uint32_t, scratch);
    for (uint32_t w = 0; w < bytes / 4; w++) scratch[w] = w;
    out[TOLLARD_BLOCK_INDEX] = scratch[bytes / 4 - 1];
}

TOLLARD_KERNEL(record_priority, int* out)
{
    out[0] = getpriority(PRIO_PROCESS, 0);
    out[1] = sched_getscheduler(0);
}

int device_count()
{
    int count = 0;
    cudaGetDeviceCount(&count);
    return count;
}

// The last device belongs to the priority test alone: a worker can lower its priority but
// never raise it again, so that device stays at idle priority for the rest of the process.
int idle_device() { return device_count() - 1; }

// Tests that change a device's settings (and put them back) use this one, away from the
// others and from the idle device whenever there are three devices or more.
int settings_device() { return std::max(0, device_count() - 2); }

// The i-th device that tests may run work on (all but the idle device), wrapping round.
int working_device(int i)
{
    const int count = device_count();
    return i % (count >= 3 ? count - 1 : count);
}

std::vector<uint32_t> read_words(const uint32_t* device_words, size_t count)
{
    std::vector<uint32_t> out(count);
    EXPECT_EQ(cudaMemcpy(out.data(), device_words, count * 4, cudaMemcpyDeviceToHost), cudaSuccess);
    return out;
}

class CpuDevice : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
        cudaGetLastError();
    }
};

TEST_F(CpuDevice, RunsQueuedWorkInOrderBehindCallsThatReturnAtOnce)
{
    uint32_t* log = nullptr;
    ASSERT_EQ(cudaMalloc(&log, 64), cudaSuccess);
    const uint32_t empty[16] = {};
    ASSERT_EQ(cudaMemcpy(log, empty, sizeof empty, cudaMemcpyHostToDevice), cudaSuccess);

    stream_gate gate;  // nothing behind it can run until it opens: every call below must return
    TOLLARD_LAUNCH(append_mark, 1, 1, 0, log, 1u);
    const uint32_t rewrite[2] = {1, 5};  // the log becomes "one entry: 5", then 3 is appended
    ASSERT_EQ(cudaMemcpyAsync(log, rewrite, sizeof rewrite, cudaMemcpyHostToDevice, 0), cudaSuccess);
    TOLLARD_LAUNCH(append_mark, 1, 1, 0, log, 3u);
    EXPECT_EQ(cudaStreamQuery(0), cudaErrorNotReady);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "a query's 'not ready' is no error";

    gate.open();
    EXPECT_EQ(cudaStreamSynchronize(0), cudaSuccess);
    EXPECT_EQ(cudaStreamQuery(0), cudaSuccess);
    EXPECT_EQ(read_words(log, 3), (std::vector<uint32_t>{2, 5, 3})) << "the three ran out of order";
    EXPECT_EQ(cudaFree(log), cudaSuccess);
}

TEST_F(CpuDevice, HostToDeviceCopyTakesItsBytesAtTheCallAndDeviceToHostWaitsItsTurn)
{
    uint32_t* words = nullptr;
    ASSERT_EQ(cudaMalloc(&words, 16), cudaSuccess);
    uint32_t source[4] = {1, 2, 3, 4};
    uint32_t back[4] = {9, 9, 9, 9};
    {
        stream_gate gate;
        ASSERT_EQ(cudaMemcpyAsync(words, source, sizeof source, cudaMemcpyHostToDevice, 0), cudaSuccess);
        std::memset(source, 0xee, sizeof source);  // too late: the copy already holds 1, 2, 3, 4
        ASSERT_EQ(cudaMemcpyAsync(back, words, sizeof back, cudaMemcpyDeviceToHost, 0), cudaSuccess);
        EXPECT_EQ(back[0], 9u) << "the copy back ran before the work queued ahead of it";
        gate.open();
        ASSERT_EQ(cudaStreamSynchronize(0), cudaSuccess);
    }
    EXPECT_EQ(std::vector<uint32_t>(back, back + 4), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(cudaFree(words), cudaSuccess);
}

// A copy asked of a drained stream is done by the call itself (no job, no wake-up): its place
// in stream order is now. Copies out of device memory past the bound, and every copy while
// work is queued, wait their turn on the worker.
TEST_F(CpuDevice, CopyAskedOfADrainedStreamIsDoneAtTheCallAndOthersAreQueued)
{
    constexpr size_t big = cpu_device_copy_at_call_bytes + 64;
    uint8_t* device_bytes = nullptr;  // a source that holds the mark, then a destination
    ASSERT_EQ(cudaMalloc(&device_bytes, 2 * big), cudaSuccess);
    uint8_t* const source = device_bytes;
    uint8_t* const destination = device_bytes + big;
    std::vector<uint8_t> host(big), back(big), zeros(big, 0);
    struct copy {
        const char* what;
        std::function<cudaError_t()> ask;
        const uint8_t* last_byte;  // the last byte the copy writes
        bool at_call;              // on a drained stream
    } copies[] = {
        {"host to device, past the bound",
         [&] { return cudaMemcpyAsync(destination, host.data(), big, cudaMemcpyHostToDevice, 0); },
         destination + big - 1, true},
        {"device to host, within it",
         [&] { return cudaMemcpyAsync(back.data(), source, 4096, cudaMemcpyDeviceToHost, 0); }, back.data() + 4095,
         true},
        {"device to device, past it",
         [&] { return cudaMemcpyAsync(destination, source, big, cudaMemcpyDeviceToDevice, 0); },
         destination + big - 1, false},
        {"rows from the device, within it",
         [&] { return cudaMemcpy2DAsync(back.data(), 128, source, 256, 64, 8, cudaMemcpyDeviceToHost, 0); },
         back.data() + 128 * 7 + 63, true},
        {"rows from the host, past it",
         [&] {
             return cudaMemcpy2DAsync(destination, big / 8, host.data(), big / 8, big / 8, 8, cudaMemcpyHostToDevice, 0);
         },
         destination + big - 1, true},
    };
    uint8_t mark = 1;
    for (const copy& c : copies)
        for (const bool busy : {false, true}) {
            // Both sources hold the mark, both destinations zeros.
            mark += 2;
            std::fill(host.begin(), host.end(), mark);
            std::fill(back.begin(), back.end(), 0);
            ASSERT_EQ(cudaMemcpy(source, host.data(), big, cudaMemcpyHostToDevice), cudaSuccess);
            ASSERT_EQ(cudaMemcpy(destination, zeros.data(), big, cudaMemcpyHostToDevice), cudaSuccess);
            std::optional<stream_gate> gate;
            if (busy) gate.emplace();
            const cpu_device_stream_counts before = cpu_device_counts(0);
            ASSERT_EQ(c.ask(), cudaSuccess) << c.what;
            const bool at_call = c.at_call && !busy;
            const std::string what = std::string(c.what) + (busy ? ", stream busy" : ", stream drained");
            EXPECT_EQ(cpu_device_counts(0).copies_at_call - before.copies_at_call, at_call ? 1u : 0u) << what;
            // Read before any wait: done already, or still held behind the gate.
            if (at_call || busy) EXPECT_EQ(*c.last_byte, at_call ? mark : 0) << what;
            if (busy) gate->open();
            ASSERT_EQ(cudaStreamSynchronize(0), cudaSuccess);
            EXPECT_EQ(*c.last_byte, mark) << what;
            EXPECT_EQ(cpu_device_counts(0).jobs - before.jobs, at_call ? 0u : busy ? 2u : 1u) << what;
        }
    EXPECT_EQ(cudaFree(device_bytes), cudaSuccess);
}

// The driver's predicted sleep: cut short when the stream drains, whole while it is busy.
TEST_F(CpuDevice, SleepWhileBusyEndsWhenTheStreamDrainsAndNotBefore)
{
    using clock = std::chrono::steady_clock;
    const auto seconds_since = [](clock::time_point t) { return std::chrono::duration<double>(clock::now() - t).count(); };

    auto start = clock::now();
    cpu_device_sleep_while_busy(30'000'000);
    EXPECT_LT(seconds_since(start), 10.0) << "a drained stream must not sleep out the 30 s";

    {
        stream_gate gate;
        start = clock::now();
        cpu_device_sleep_while_busy(50'000);
        EXPECT_GE(seconds_since(start), 0.050) << "the stream was still busy: the sleep must last";
        EXPECT_EQ(cudaStreamQuery(0), cudaErrorNotReady);

        std::thread opener([&gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gate.open();
        });
        start = clock::now();
        cpu_device_sleep_while_busy(30'000'000);
        const double slept = seconds_since(start);
        opener.join();
        EXPECT_GE(slept, 0.015);
        EXPECT_LT(slept, 10.0) << "the sleep outlasted the stream's work";
        EXPECT_EQ(cudaStreamQuery(0), cudaSuccess) << "woke before the stream drained";
    }
}

// The counts the benchmarks read the hand-overs from: every job, the worker's time in them,
// its sleeps for want of work, and the host's sleeps on a busy stream.
TEST_F(CpuDevice, StreamCountsCountJobsTheirTimeAndTheSleepsOnBothSides)
{
    uint32_t* words = nullptr;
    ASSERT_EQ(cudaMalloc(&words, 64), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(0), cudaSuccess);
    const cpu_device_stream_counts before = cpu_device_counts(0);
    {
        stream_gate gate;
        TOLLARD_LAUNCH(fill_words, 1, 16, 0, words, 16u, 7u);
        std::thread opener([&gate] {
            while (cpu_device_waiting_threads(0) < 1) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gate.open();
        });
        EXPECT_EQ(cudaStreamSynchronize(0), cudaSuccess);
        opener.join();
        const cpu_device_stream_counts after = cpu_device_counts(0);
        EXPECT_EQ(after.jobs - before.jobs, 2u) << "the held kernel and the fill";
        EXPECT_GE(after.busy_seconds - before.busy_seconds, 0.015) << "the held kernel ran for 20 ms or more";
        // Before the held kernel the worker may have slept (or not yet reached its wait); the
        // fill, queued while it was busy, needed no wake-up.
        EXPECT_LE(after.worker_sleeps - before.worker_sleeps, 1u) << "the worker slept between two queued jobs";
        EXPECT_EQ(after.host_waits - before.host_waits, 1u) << "the synchronisation found the stream busy";
    }
    EXPECT_EQ(cpu_device_counts(device_count()).jobs, 0u) << "no such device: no counts";
    EXPECT_EQ(cudaFree(words), cudaSuccess);
}

TEST_F(CpuDevice, EachDeviceHasItsOwnStreamAndEachThreadItsOwnCurrentDevice)
{
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    if (count < 2) GTEST_SKIP() << "one logical processor: one device";
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    stream_gate gate;
    EXPECT_EQ(cudaStreamQuery(0), cudaErrorNotReady);
    std::thread other([] {
        int device = -1;
        cudaGetDevice(&device);
        EXPECT_EQ(device, 0) << "a new thread starts on device 0";
        EXPECT_EQ(cudaStreamQuery(0), cudaSuccess) << "device 0 is not held by device 1's work";
    });
    other.join();
    int device = -1;
    cudaGetDevice(&device);
    EXPECT_EQ(device, 1);
    gate.open();
    EXPECT_EQ(cudaStreamSynchronize(0), cudaSuccess);
    EXPECT_EQ(cudaStreamQuery(0), cudaSuccess);
}

TEST_F(CpuDevice, WorkRunsAtThePriorityOfTheThreadThatQueuedIt)
{
    // A miner thread that lowers itself to idle priority: its device's work must not go on at
    // normal priority on the worker thread. The worker cannot come back from idle, so the
    // device must be one that no other test runs work on: devices 0 and 1 are the others'.
    if (device_count() < 3) GTEST_SKIP() << "no device to spare for idle priority";
    const int device = idle_device();
    int seen[2] = {0, -1};
    std::thread miner([device, &seen] {
        ASSERT_EQ(cudaSetDevice(device), cudaSuccess);
        ASSERT_EQ(setpriority(PRIO_PROCESS, 0, 19), 0);
        sched_param none{};
        ASSERT_EQ(sched_setscheduler(0, SCHED_IDLE, &none), 0);
        int* out = nullptr;
        ASSERT_EQ(cudaMalloc(&out, sizeof seen), cudaSuccess);
        TOLLARD_LAUNCH(record_priority, 1, 1, 0, out);
        EXPECT_EQ(cudaMemcpy(seen, out, sizeof seen, cudaMemcpyDeviceToHost), cudaSuccess);
        EXPECT_EQ(cudaFree(out), cudaSuccess);
    });
    miner.join();
    EXPECT_EQ(seen[0], 19);
    EXPECT_EQ(seen[1], SCHED_IDLE);
}

TEST_F(CpuDevice, RefusedLaunchRunsNothingAndLeavesInvalidConfiguration)
{
    struct launch {
        const char* what;
        dim3 grid, block;
        size_t shared;
        bool runs;
    } launches[] = {
        {"block of 0 threads", dim3(1), dim3(0), 0, false},
        {"block of 1025 threads", dim3(1), dim3(1025), 0, false},
        {"more shared memory than a block has", dim3(1), dim3(32), 48 * 1024 + 1, false},
        {"grid of 0 blocks", dim3(0), dim3(32), 0, false},
        {"grid past 2^31 - 1 blocks", dim3(0x80000000u), dim3(32), 0, false},
        {"two-dimensional block", dim3(1), dim3(32, 2), 0, false},
        {"block of 1024 threads", dim3(1), dim3(1024), 0, true},
        {"all the shared memory a block has", dim3(2), dim3(512), 48 * 1024, true},
    };
    uint32_t* out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, 1024 * 4), cudaSuccess);
    for (const launch& l : launches) {
        const std::vector<uint32_t> pattern(1024, 0xa5a5a5a5);
        ASSERT_EQ(cudaMemcpy(out, pattern.data(), 1024 * 4, cudaMemcpyHostToDevice), cudaSuccess);
        TOLLARD_LAUNCH(fill_words, l.grid, l.block, l.shared, out, 1024u, 7u);
        EXPECT_EQ(cudaPeekAtLastError(), l.runs ? cudaSuccess : cudaErrorInvalidConfiguration) << l.what;
        EXPECT_EQ(cudaGetLastError(), l.runs ? cudaSuccess : cudaErrorInvalidConfiguration) << l.what;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << l.what << ": reading the last error resets it";
        ASSERT_EQ(cudaStreamSynchronize(0), cudaSuccess);
        EXPECT_EQ(read_words(out, 1024), std::vector<uint32_t>(1024, l.runs ? 7 : 0xa5a5a5a5)) << l.what;
    }
    EXPECT_EQ(cudaFree(out), cudaSuccess);
}

// Past 48 KiB a kernel's launches need its opt-in, and get at most what it opted in to; a
// refused opt-in keeps the kernel's limit, and other kernels keep theirs.
TEST_F(CpuDevice, DynamicSharedMemoryPast48KiBNeedsTheKernelsOptIn)
{
    uint32_t* out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, 2 * 4), cudaSuccess);
    const auto launch = [out](uint32_t bytes) {
        TOLLARD_LAUNCH(fill_dynamic_shared, dim3(2), dim3(32), bytes, out, bytes);
        const cudaError_t error = cudaGetLastError();
        EXPECT_EQ(cudaStreamSynchronize(0), cudaSuccess);
        return error;
    };
    constexpr uint32_t kib = 1024;
    EXPECT_EQ(launch(48 * kib), cudaSuccess);
    EXPECT_EQ(launch(48 * kib + 4), cudaErrorInvalidConfiguration) << "no opt-in yet";
    EXPECT_EQ(cudaFuncSetAttribute(fill_dynamic_shared, cudaFuncAttributeMaxDynamicSharedMemorySize, 96 * kib),
              cudaSuccess);
    EXPECT_EQ(launch(96 * kib), cudaSuccess);
    EXPECT_EQ(read_words(out, 2), std::vector<uint32_t>(2, 96 * kib / 4 - 1));
    EXPECT_EQ(launch(96 * kib + 4), cudaErrorInvalidConfiguration) << "past the opt-in";
    const int past_optin = int(cpu_device_max_shared_optin_bytes) + 4;
    EXPECT_EQ(cudaFuncSetAttribute(fill_dynamic_shared, cudaFuncAttributeMaxDynamicSharedMemorySize, past_optin),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFuncSetAttribute(fill_dynamic_shared, cudaFuncAttributeMaxDynamicSharedMemorySize, -1),
              cudaErrorInvalidValue);
    (void)cudaGetLastError();
    EXPECT_EQ(launch(96 * kib), cudaSuccess) << "a refused opt-in keeps the last one";
    TOLLARD_LAUNCH(fill_words, dim3(1), dim3(32), 48 * kib + 4, out, 2u, 7u);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << "another kernel keeps its limit";
    EXPECT_EQ(cudaFree(out), cudaSuccess);
}

TEST_F(CpuDevice, DeviceNumberOutOfRangeIsInvalidDevice)
{
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, int(std::thread::hardware_concurrency())) << "one device per logical processor";
    ASSERT_EQ(cudaSetDevice(count - 1), cudaSuccess);
    for (int number : {count, count + 1, -1}) {
        EXPECT_EQ(cudaSetDevice(number), cudaErrorInvalidDevice) << number;
        EXPECT_EQ(int(cudaErrorInvalidDevice), 101);
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice) << number;
    }
    int current = -1;
    cudaGetDevice(&current);
    EXPECT_EQ(current, count - 1) << "a refused selection keeps the current device";
}

TEST_F(CpuDevice, AllocationThatCannotBeHadIsMemoryAllocation)
{
    void* unchanged = reinterpret_cast<void*>(0x1234);
    void* p = unchanged;
    EXPECT_EQ(cudaMalloc(&p, SIZE_MAX / 2), cudaErrorMemoryAllocation);
    EXPECT_EQ(p, unchanged);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);

    // A device of limited size: what is freed can be had again.
    const int device = settings_device();
    ASSERT_EQ(cudaSetDevice(device), cudaSuccess);
    const size_t physical = cpu_device_memory_limit(device);
    EXPECT_GE(physical, size_t(1) << 30) << "a device offers the host's physical memory";
    EXPECT_LT(physical, SIZE_MAX / 2);
    cpu_device_set_memory_limit(device, 1000);
    void* a = nullptr;
    void* b = nullptr;
    EXPECT_EQ(cudaMalloc(&a, 600), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&b, 600), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaMalloc(&b, 400), cudaSuccess);
    EXPECT_EQ(cudaFree(a), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&a, 600), cudaSuccess);
    EXPECT_EQ(cudaFree(a), cudaSuccess);
    EXPECT_EQ(cudaFree(b), cudaSuccess);
    cpu_device_set_memory_limit(device, physical);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 256, 0u) << "device memory is 256-byte aligned";
}

TEST_F(CpuDevice, SecondFreeOfAPointerFailsEvenWhileTheFirstWaitsForTheStream)
{
    // The first free waits behind a closed gate; the second comes while it waits. Without a
    // claim both would pass the lookup and free the memory twice.
    void* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 64), cudaSuccess);
    cudaError_t first = cudaErrorUnknown, second = cudaErrorUnknown;
    std::atomic<bool> second_returned = false;
    {
        stream_gate gate;
        std::thread first_free([p, &first] { first = cudaFree(p); });
        while (cpu_device_waiting_threads(0) < 1) std::this_thread::yield();
        std::thread second_free([p, &second, &second_returned] {
            second = cudaFree(p);
            second_returned = true;
        });
        // A second free that waited for the stream too would never return while it is closed.
        while (!second_returned && cpu_device_waiting_threads(0) < 2) std::this_thread::yield();
        EXPECT_TRUE(second_returned) << "the second free waits for the stream as if it were to free";
        gate.open();
        first_free.join();
        second_free.join();
    }
    EXPECT_EQ(first, cudaSuccess);
    EXPECT_EQ(second, cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(p), cudaErrorInvalidValue) << "a freed pointer stays unknown";
}

TEST_F(CpuDevice, DevicesTogetherHandOutNoMoreThanTheHostsMemory)
{
    // Quarters of the host's memory, alternately from two devices, until one is refused: the
    // devices share the host's memory, so at most four quarters can be had. (A small host, so
    // that the test takes no real memory.)
    const size_t physical = cpu_device_host_memory();
    EXPECT_EQ(physical, cpu_device_memory_limit(0));
    cpu_device_set_host_memory(10 << 20);
    EXPECT_EQ(cpu_device_memory_limit(0), size_t(10 << 20)) << "device 0, in use before the change, follows it";
    const size_t quarter = cpu_device_host_memory() / 4;
    std::vector<void*> taken;
    size_t total = 0;
    for (int i = 0; i < 8; i++) {
        ASSERT_EQ(cudaSetDevice(i % 2 ? std::min(1, device_count() - 1) : 0), cudaSuccess);
        void* p = nullptr;
        if (cudaMalloc(&p, quarter) != cudaSuccess) break;
        taken.push_back(p);
        total += quarter;
    }
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_GE(taken.size(), 1u);
    EXPECT_GE(taken.size(), 3u) << "(other tests of this process may hold a little memory)";
    EXPECT_LE(total, cpu_device_host_memory());
    for (void* p : taken) EXPECT_EQ(cudaFree(p), cudaSuccess);
    void* again = nullptr;
    EXPECT_EQ(cudaMalloc(&again, 3 * quarter), cudaSuccess) << "freed memory can be had again";
    EXPECT_EQ(cudaFree(again), cudaSuccess);
    cpu_device_set_host_memory(physical);
}

TEST_F(CpuDevice, CopiesCheckTheirArguments)
{
    uint32_t* words = nullptr;
    ASSERT_EQ(cudaMalloc(&words, 16), cudaSuccess);
    uint32_t host[8] = {};
    struct copy {
        const char* what;
        void* destination;
        const void* source;
        size_t count;
        cudaMemcpyKind kind;
        cudaError_t expected;
    } copies[] = {
        {"null destination", nullptr, host, 4, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"null source", words, nullptr, 4, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"past the allocation's end", words, host, 20, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"host memory as the device side", host, words, 4, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"unknown direction", words, host, 4, cudaMemcpyKind(7), cudaErrorInvalidMemcpyDirection},
        {"nothing to copy", nullptr, nullptr, 0, cudaMemcpyHostToDevice, cudaSuccess},
        {"direction from the addresses", words, host, 16, cudaMemcpyDefault, cudaSuccess},
    };
    for (const copy& c : copies) {
        EXPECT_EQ(cudaMemcpyAsync(c.destination, c.source, c.count, c.kind, 0), c.expected) << c.what;
        EXPECT_EQ(cudaGetLastError(), c.expected) << c.what;
    }
    cudaStream_t other = reinterpret_cast<cudaStream_t>(&host);
    EXPECT_EQ(cudaMemcpyAsync(words, host, 4, cudaMemcpyHostToDevice, other), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamQuery(other), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaFree(host), cudaErrorInvalidValue) << "not an allocation of the device";
    EXPECT_EQ(cudaFree(words), cudaSuccess);
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
}

// Rows of 4 bytes out of every 16, as the bitmap copy takes the flag words of each group, both
// ways; the bytes between the rows are left as they were. The checks of cudaMemcpyAsync apply
// to the whole span of the rows, and the rows must fit their pitches.
TEST_F(CpuDevice, RowCopiesMoveTheRowsAloneAndCheckTheirSpan)
{
    uint8_t* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, 64), cudaSuccess);
    uint8_t* pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, 64), cudaSuccess);
    std::vector<uint8_t> source(64);
    for (size_t i = 0; i < source.size(); i++) source[i] = uint8_t(i + 1);
    std::memset(pinned, 0xee, 64);
    ASSERT_EQ(cudaMemcpy(device, pinned, 64, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy2DAsync(device, 16, source.data(), 16, 4, 4, cudaMemcpyHostToDevice), cudaSuccess);
    source.assign(64, 0);  // the rows were taken at the call
    std::memset(pinned, 0, 64);
    EXPECT_EQ(cudaMemcpy2DAsync(pinned, 16, device, 16, 4, 3, cudaMemcpyDeviceToHost), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(0), cudaSuccess);
    for (size_t i = 0; i < 64; i++) {
        const bool copied = i % 16 < 4 && i < 48;
        EXPECT_EQ(pinned[i], copied ? uint8_t(i + 1) : 0) << i;
    }
    const struct {
        const char* what;
        void* destination;
        size_t destination_pitch;
        const void* source;
        size_t width, height;
        cudaMemcpyKind kind;
        cudaError_t expected;
    } copies[] = {
        {"the last row past the allocation", pinned, 16, device + 13, 4, 4, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {"host memory as the device side", device, 16, pinned, 4, 4, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {"a row wider than its pitch", pinned, 16, device, 17, 1, cudaMemcpyDeviceToHost, cudaErrorInvalidPitchValue},
        {"no rows", nullptr, 16, nullptr, 4, 0, cudaMemcpyDeviceToHost, cudaSuccess},
        {"the span exactly", pinned, 16, device + 12, 4, 4, cudaMemcpyDeviceToHost, cudaSuccess},
    };
    for (const auto& c : copies) {
        EXPECT_EQ(cudaMemcpy2DAsync(c.destination, c.destination_pitch, c.source, 16, c.width, c.height, c.kind),
                  c.expected)
            << c.what;
        EXPECT_EQ(cudaGetLastError(), c.expected) << c.what;
    }
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess) << "after the queued copies";
    EXPECT_EQ(cudaFreeHost(pinned), cudaErrorInvalidValue) << "freed twice";
    EXPECT_EQ(cudaFreeHost(device), cudaErrorInvalidValue) << "device memory";
    EXPECT_EQ(cudaFreeHost(nullptr), cudaSuccess);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue) << "the last failure";
}

// A page of its own, so that the test can make it read-only.
alignas(4096) uint8_t protected_symbol[4096];

TEST_F(CpuDevice, SymbolUploadOfTheSameBytesWritesNothing)
{
    std::vector<uint8_t> table(4096);
    for (size_t i = 0; i < table.size(); i++) table[i] = uint8_t(i * 7);
    ASSERT_EQ(cudaMemcpyToSymbol(protected_symbol, table.data(), table.size()), cudaSuccess);
    EXPECT_EQ(std::memcmp(protected_symbol, table.data(), table.size()), 0);

    // A write now would fault: every device may upload the same table again at the same time
    // (each thread below on a device of its own, when there are enough).
    ASSERT_EQ(mprotect(protected_symbol, sizeof protected_symbol, PROT_READ), 0);
    EXPECT_EQ(cudaMemcpyToSymbol(protected_symbol, table.data(), table.size()), cudaSuccess);
    EXPECT_EQ(cudaMemcpyToSymbol(protected_symbol, table.data() + 96, 32, 96), cudaSuccess);
    std::vector<std::thread> devices;
    for (int d = 0; d < 4; d++)
        devices.emplace_back([&table, device = working_device(d)] {
            ASSERT_EQ(cudaSetDevice(device), cudaSuccess);
            EXPECT_EQ(cudaMemcpyToSymbol(protected_symbol, table.data(), table.size()), cudaSuccess) << device;
        });
    for (auto& t : devices) t.join();
    ASSERT_EQ(mprotect(protected_symbol, sizeof protected_symbol, PROT_READ | PROT_WRITE), 0);

    EXPECT_EQ(cudaMemcpyToSymbol(protected_symbol, table.data(), 4096, 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpyToSymbol(protected_symbol, table.data(), 4097), cudaErrorInvalidValue);
    table[100] ^= 1;
    EXPECT_EQ(cudaMemcpyToSymbol(protected_symbol, table.data() + 100, 1, 100), cudaSuccess);
    EXPECT_EQ(protected_symbol[100], table[100]);
}

TEST(CpuDeviceErrors, EveryCodeHasItsOwnText)
{
    const cudaError_t codes[] = {cudaSuccess,
                                 cudaErrorInvalidValue,
                                 cudaErrorMemoryAllocation,
                                 cudaErrorInitializationError,
                                 cudaErrorInvalidConfiguration,
                                 cudaErrorInvalidPitchValue,
                                 cudaErrorInvalidSymbol,
                                 cudaErrorInvalidMemcpyDirection,
                                 cudaErrorInsufficientDriver,
                                 cudaErrorNoDevice,
                                 cudaErrorInvalidDevice,
                                 cudaErrorInvalidResourceHandle,
                                 cudaErrorNotReady,
                                 cudaErrorLaunchFailure,
                                 cudaErrorUnknown};
    const int numbers[] = {0, 1, 2, 3, 9, 12, 13, 21, 35, 100, 101, 400, 600, 719, 999};
    std::set<std::string> texts;
    for (size_t i = 0; i < std::size(codes); i++) {
        EXPECT_EQ(int(codes[i]), numbers[i]) << "the runtime's number, which becomes an exit status";
        const std::string text = cudaGetErrorString(codes[i]);
        EXPECT_FALSE(text.empty()) << numbers[i];
        EXPECT_EQ(text.find('\n'), std::string::npos) << numbers[i];
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), std::size(codes)) << "two codes share a text";
    EXPECT_STREQ(cudaGetErrorString(cudaSuccess), "no error");
    EXPECT_STREQ(cudaGetErrorString(cudaError_t(12345)), "unrecognised error code");
}

}  // namespace
