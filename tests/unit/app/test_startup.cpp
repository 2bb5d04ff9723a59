#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "app/startup.h"
#include "base/queue.h"
#include "base/state.h"
#include "gpu/devices.h"
#include "tests/unit/app/option_fixture.h"
#include "tests/unit/support/test_data.h"

namespace {

// Waits, in the background, for start-up to create the workio queue (record 1 with one
// miner), then sends the null item that ends the workio thread.
void end_workio_thread_when_started()
{
    std::thread([] {
        message_queue* queue = nullptr;
        while (!queue) {
            usleep(1000);
            thread_record* records = __atomic_load_n(&thread_records, __ATOMIC_ACQUIRE);
            if (records) queue = __atomic_load_n(&records[1].queue, __ATOMIC_ACQUIRE);
        }
        queue_push(queue, nullptr);
    }).detach();
}

}  // namespace

using StartUp = option_test;

TEST_F(StartUp, EndOfTheWorkioThreadEndsTheProgramWithStatusZero)
{
    argument_vector args({"tollard", "-t", "1", "-o", "stratum+tcp://127.0.0.1:1"});
    // The banner goes nowhere; the log on standard error is what the death test reads.
    EXPECT_EXIT((freopen("/dev/null", "w", stdout), end_workio_thread_when_started(),
                 _exit(tollard_main(args.argc(), args.argv()))),
                ::testing::ExitedWithCode(0),
                // The stratum thread's attempts on the URL may be logged in between.
                "\\[[^]]+\\] 1 miner threads started, using 'm7' algorithm\\.\n"
                "(.*\n)*"
                "\\[[^]]+\\] workio thread dead, exiting\\.\n$");
}

TEST_F(StartUp, NoUrlReturnsOneBeforeTheBanner)
{
    argument_vector args({"miner"});
    int status = -1;
    const std::string err = capture_stderr([&] { status = tollard_main(args.argc(), args.argv()); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "miner: no URL supplied\n" + hint);
    EXPECT_EQ(thread_records, nullptr);  // nothing was started
}

TEST(DeviceCount, OnePerLogicalProcessorInTheCpuBuild)
{
    // What start-up takes as the default number of miner threads; the CUDA programs count
    // their GPUs instead (tests/program/test_cuda_programs.py).
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    EXPECT_EQ(gpu_device_count(), processors < 1 ? 1 : int(processors));
}
