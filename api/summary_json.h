// The JSON answers: /api/summary and /api/history.
#pragma once

#include <string>
#include <vector>

#include "api/api_view.h"

// The summary: version, uptime, hashes, hashrate {total, devices}, shares, pool, pools, devices
// and gpus; null for what is not known (a window not yet covered, no pool in benchmark mode,
// no NVML).
std::string render_summary(const api_view& view);

// {"interval": seconds, "samples": [{"time", "hashrate", "accepted", "rejected", "stale"}, ...]},
// oldest first; the counts are those since start at the sample's time.
std::string render_history(const std::vector<history_sample>& samples);
