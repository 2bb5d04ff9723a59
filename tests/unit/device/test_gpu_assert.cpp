// The GPUassert report: its one line, the exit status, and the way the process ends (output
// flushed, no exit handlers or static destructors run).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "gpu/device/gpu_assert.h"
#include "tests/unit/device/device_test_support.h"

namespace {

void announce_exit_handlers() { std::fputs("exit handlers ran\n", stderr); }

TEST(GpuAssertDeathTest, SuccessReturns)
{
    gpu_assert(cudaSuccess, "probe", 1);
    SUCCEED();
}

TEST(GpuAssertDeathTest, ReportsFlushesAndEndsWithoutRunningExitHandlers)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Standard output goes to standard error here, so its unflushed bytes show after the report;
    // an exit handler would add its own line.
    EXPECT_EXIT(
        {
            std::atexit(announce_exit_handlers);
            std::fflush(stdout);  // what the test program wrote so far stays where it was
            dup2(2, 1);
            std::fputs("pending output", stdout);  // no newline: held in the buffer
            gpu_assert(cudaErrorInvalidValue, "probe", 7);
        },
        testing::ExitedWithCode(1),
        "^GPUassert: " + std::string(cudaGetErrorString(cudaErrorInvalidValue)) + " probe 7\npending output$");
    EXPECT_EXIT(gpu_assert(cudaErrorInsufficientDriver, "scrapvane", 490), testing::ExitedWithCode(35),
                gpu_assert_pattern(cudaErrorInsufficientDriver, "scrapvane", 490));
}

}  // namespace
