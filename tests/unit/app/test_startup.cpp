#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "app/startup.h"
#include "base/state.h"
#include "gpu/devices.h"
#include "tests/unit/app/option_fixture.h"
#include "tests/unit/net/ca_file_fixture.h"
#include "tests/unit/support/test_data.h"
#include "work/workio.h"

using StartUp = option_test;

TEST_F(StartUp, UpstreamThatFailsForGoodEndsTheProgramWithStatusTwo)
{
    // No retries on a port where nothing listens: the stratum thread gives up after its first
    // attempt and sends the workio thread the null item that ends it, all within the program,
    // so that no thread of the test reads the program's records while start-up writes them.
    argument_vector args({"tollard", "-t", "1", "-r", "0", "-o", "stratum+tcp://127.0.0.1:1"});
    // The child is started afresh rather than forked from this threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The banner goes nowhere; the log on standard error is what the death test reads.
    EXPECT_EXIT((freopen("/dev/null", "w", stdout), _exit(tollard_main(args.argc(), args.argv()))),
                ::testing::ExitedWithCode(exit_upstream_failed),
                // The stratum thread may give up before or after the banner.
                "\\[[^]]+\\] 1 miner threads started, using 'm7' algorithm\\.\n"
                "(.*\n)*"
                "\\[[^]]+\\] workio thread dead, exiting\\.\n$");
}

TEST_F(StartUp, CaFileThatCannotServeIsRefusedBeforeAnythingStarts)
{
    // Once a connection is tried with such a file, it fails and (by default) is retried for
    // ever; with no retries the program would end after one attempt, with another status.
    temporary_folder folder;
    const struct {
        std::string file;
        const char* problem;
    } cases[] = {
        {folder.path() + "/missing.pem", "cannot be read: No such file or directory"},
        {folder.write("empty.pem", ""), "is empty"},
        {folder.write("garbage.pem", "garbage\n"), "holds no PEM certificate"},
    };
    for (const auto& c : cases) {
        const std::string config = folder.write("pool.json", "{\"cert\": \"" + c.file + "\"}");
        argument_vector args(
            {"tollard", "-t", "1", "-r", "0", "-c", config.c_str(), "-o", "stratum+ssl://127.0.0.1:1"});
        int status = -1;
        const std::string err = capture_stderr([&] { status = tollard_main(args.argc(), args.argv()); });
        EXPECT_EQ(status, 1) << c.file;
        EXPECT_EQ(err, "tollard: cert file '" + c.file + "' " + c.problem + "\n" + hint);
        EXPECT_EQ(thread_records, nullptr);  // nothing was started
        reset_options();
    }
}

TEST_F(StartUp, ABackupPoolsCaFileThatCannotServeIsRefusedAtStartUpToo)
{
    // Unchecked, it would fail only once the first pool fails, at every attempt on the backup.
    temporary_folder folder;
    const std::string file = folder.write("empty.pem", "");
    const std::string config = folder.write(
        "pools.json", "{\"failover-retries\": \"1\", \"pools\": [{\"url\": \"stratum+ssl://127.0.0.1:2\", "
                      "\"cert\": \"" + file + "\"}]}");
    argument_vector args({"tollard", "-t", "1", "-r", "0", "-R", "1", "-c", config.c_str(), "-o",
                          "stratum+tcp://127.0.0.1:1"});
    // In a child (whose folder has a name of its own): without the check the program would
    // start and mine.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [&] {
        freopen("/dev/null", "w", stdout);
        const int status = tollard_main(args.argc(), args.argv());
        fflush(stderr);
        _exit(status);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "^tollard: cert file '[^']*/empty\\.pem' is empty\n");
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
