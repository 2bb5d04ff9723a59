#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "api/gpu_telemetry.h"

TEST(GpuTelemetry, ReadsEveryGpuThroughTheDriversLibrary)
{
    auto telemetry = gpu_telemetry::open(TOLLARD_NVML_STAND_IN, false);
    ASSERT_NE(telemetry, nullptr);
    const std::vector<gpu_reading> gpus = telemetry->read();
    ASSERT_EQ(gpus.size(), 2u);
    EXPECT_EQ(gpus[0].index, 0u);
    EXPECT_EQ(gpus[0].name, "Stand-in GPU \"Zero\"");
    EXPECT_EQ(gpus[0].bus_id, "00000000:01:00.0");
    EXPECT_EQ(gpus[1].bus_id, "00000000:02:00.0");
    EXPECT_EQ(gpus[0].temperature, 61);
    EXPECT_EQ(gpus[1].temperature, 72);
    EXPECT_EQ(gpus[0].fan, 0.4);
    EXPECT_FALSE(gpus[1].fan);  // the driver has no fan reading for it
    EXPECT_EQ(gpus[0].power, 150.0);
    EXPECT_EQ(gpus[1].power, 215.5);
    EXPECT_EQ(gpus[0].graphics_clock, 1800e6);
    EXPECT_EQ(gpus[0].sm_clock, 1810e6);
    EXPECT_EQ(gpus[1].memory_clock, 7000e6);
}

TEST(GpuTelemetry, NoLibraryNoTelemetry)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(gpu_telemetry::open("libtollard-no-such-nvml.so.1", false), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // With -D, one debug line says why.
    testing::internal::CaptureStderr();
    EXPECT_EQ(gpu_telemetry::open("libtollard-no-such-nvml.so.1", true), nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("] DEBUG: no GPU telemetry: libtollard-no-such-nvml.so.1"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    // A library without NVML's functions is refused as well.
    EXPECT_EQ(gpu_telemetry::open("libm.so.6", false), nullptr);
}
