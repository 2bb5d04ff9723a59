// Everything one answer of the API server is rendered from: a copy of the snapshot, the rate
// windows, what is known of the devices and the GPUs' readings, taken together.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/gpu_telemetry.h"
#include "api/rate_windows.h"
#include "base/snapshot.h"
#include "net/pool_list.h"

struct device_description {
    std::string name;
    std::string bus_id;  // empty: not known
};

struct api_view {
    std::string version;
    snapshot_copy snapshot;
    double now = 0;  // monotonic seconds, as snapshot_clock gives them
    window_rates total;
    std::vector<window_rates> device_rates;             // per device
    std::vector<device_description> descriptions;       // per device
    std::optional<std::vector<gpu_reading>> gpus;       // empty: no NVML
    std::vector<pool_status> pools;                     // every pool of the list, in its order
};
