// GPU telemetry through NVML, the NVIDIA driver's management library, loaded at run time (by
// dlopen): nothing of NVML is needed to build, and a machine without the driver simply has no
// telemetry.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

// One GPU's readings; a reading the driver does not give is empty.
struct gpu_reading {
    unsigned index = 0;
    std::string name;
    std::string bus_id;
    std::optional<double> temperature;      // degrees Celsius
    std::optional<double> fan;              // 0..1 of full speed
    std::optional<double> power;            // watts
    std::optional<double> graphics_clock;   // hertz
    std::optional<double> sm_clock;         // hertz
    std::optional<double> memory_clock;     // hertz
};

class gpu_telemetry {
public:
    // The driver's library under its usual name.
    static constexpr const char* nvml_library = "libnvidia-ml.so.1";

    // Loads library (a name or path chosen by the program, never by outside input) and starts
    // NVML; null when either fails, after one debug line when debug is set.
    static std::unique_ptr<gpu_telemetry> open(const char* library, bool debug);
    ~gpu_telemetry();
    gpu_telemetry(const gpu_telemetry&) = delete;
    gpu_telemetry& operator=(const gpu_telemetry&) = delete;

    // Every GPU's readings now. Called from one thread at a time.
    std::vector<gpu_reading> read() const;

private:
    struct functions;
    gpu_telemetry(void* handle, std::unique_ptr<functions> f);
    void* handle;
    std::unique_ptr<functions> nvml;
};
