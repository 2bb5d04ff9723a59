#include "api/metrics_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

const char metrics_content_type[] = "text/plain; version=0.0.4; charset=utf-8";

std::string metrics_label_value(const std::string& value)
{
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

namespace {

std::string number(double value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    // The shortest form that reads back as the same double.
    char text[32];
    for (int digits = 15; digits <= 17; digits++) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

class metrics_writer {
public:
    void family(const char* name, const char* type, const char* help)
    {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    void sample(const std::string& name, const std::string& labels, double value)
    {
        text += name + (labels.empty() ? "" : "{" + labels + "}") + " " + number(value) + "\n";
    }
    std::string text;
};

std::string label(const char* name, const std::string& value)
{
    return std::string(name) + "=\"" + metrics_label_value(value) + "\"";
}

void write_hashes(metrics_writer& out, const api_view& view)
{
    const snapshot_copy& s = view.snapshot;
    out.family("tollard_hashes_total", "counter", "Hashes done since start, per device.");
    for (size_t i = 0; i < s.devices.size(); i++)
        out.sample("tollard_hashes_total", label("device", std::to_string(i)), double(s.devices[i].hashes));
    out.family("tollard_hashrate_hashes_per_second", "gauge",
               "Hash rate over the last 60 seconds, per device (absent until a minute has passed).");
    for (size_t i = 0; i < s.devices.size() && i < view.device_rates.size(); i++)
        if (view.device_rates[i].rate[1])
            out.sample("tollard_hashrate_hashes_per_second", label("device", std::to_string(i)),
                       *view.device_rates[i].rate[1]);
}

void write_shares(metrics_writer& out, const snapshot_copy& s)
{
    out.family("tollard_shares_total", "counter",
               "Shares by result: accepted or rejected by the pool, stale (dropped before sending), invalid "
               "(failed the host check).");
    out.sample("tollard_shares_total", label("result", "accepted"), s.accepted);
    out.sample("tollard_shares_total", label("result", "rejected"), s.rejected);
    out.sample("tollard_shares_total", label("result", "stale"), s.stale);
    out.sample("tollard_shares_total", label("result", "invalid"), s.invalid);
    double expected = 0;
    for (const snapshot_device& d : s.devices) expected += d.expected;
    out.family("tollard_shares_expected_total", "counter",
               "Shares the hashes done should have found at the targets they were hashed for.");
    out.sample("tollard_shares_expected_total", "", expected);
}

void write_pool(metrics_writer& out, const snapshot_copy& s)
{
    out.family("tollard_pool_connected", "gauge", "1 while the pool or node is reachable, else 0.");
    out.sample("tollard_pool_connected", "", s.pool.connected ? 1 : 0);
    out.family("tollard_pool_difficulty", "gauge", "The share difficulty in force (0 until known).");
    out.sample("tollard_pool_difficulty", "", s.pool.difficulty);
    out.family("tollard_pool_reconnects_total", "counter", "Connections to the pool made after the first.");
    out.sample("tollard_pool_reconnects_total", "", s.pool.reconnects);
    out.family("tollard_share_latency_seconds", "histogram",
               "Seconds from sending a share to the pool's answer.");
    uint64_t cumulative = 0;
    for (size_t b = 0; b <= share_latency_buckets; b++) {
        cumulative += s.latency_counts[b];
        const std::string bound = b < share_latency_buckets ? number(share_latency_bounds[b]) : "+Inf";
        out.sample("tollard_share_latency_seconds_bucket", label("le", bound), double(cumulative));
    }
    out.sample("tollard_share_latency_seconds_sum", "", s.latency_sum);
    out.sample("tollard_share_latency_seconds_count", "", double(s.latency_count));
}

// Each pool's own counts, labelled with its place in the list as the console numbers it
// ("pool 2 of 3"); none in benchmark mode, where there is no pool.
void write_pool_shares(metrics_writer& out, const api_view& view)
{
    if (!view.snapshot.pool.known || view.pools.empty()) return;
    out.family("tollard_pool_shares_total", "counter",
               "Shares of each pool of the list by result: accepted or rejected by it, stale (dropped before "
               "sending).");
    for (size_t i = 0; i < view.pools.size(); i++) {
        const pool_status& p = view.pools[i];
        const std::string pool = label("pool", std::to_string(i + 1)) + ",";
        out.sample("tollard_pool_shares_total", pool + label("result", "accepted"), p.accepted);
        out.sample("tollard_pool_shares_total", pool + label("result", "rejected"), p.rejected);
        out.sample("tollard_pool_shares_total", pool + label("result", "stale"), p.stale);
    }
    out.family("tollard_pool_active", "gauge", "1 for the pool of the list mined on now, else 0.");
    for (size_t i = 0; i < view.pools.size(); i++)
        out.sample("tollard_pool_active", label("pool", std::to_string(i + 1)), view.pools[i].active ? 1 : 0);
}

// One gauge family per reading, a sample per GPU that gives it.
void write_gpu_family(metrics_writer& out, const std::vector<gpu_reading>& gpus, const char* name, const char* help,
                      std::optional<double> gpu_reading::*field, const char* extra = nullptr)
{
    bool any = false;
    for (const gpu_reading& g : gpus) any = any || (g.*field).has_value();
    if (!any) return;
    if (!extra) out.family(name, "gauge", help);
    for (const gpu_reading& g : gpus) {
        if (!(g.*field)) continue;
        std::string labels = label("gpu", std::to_string(g.index)) + "," + label("bus_id", g.bus_id);
        if (extra) labels += "," + label("clock", extra);
        out.sample(name, labels, *(g.*field));
    }
}

void write_gpus(metrics_writer& out, const std::vector<gpu_reading>& gpus)
{
    if (gpus.empty()) return;
    out.family("tollard_gpu_info", "gauge", "1 per GPU, with its name and PCI bus id.");
    for (const gpu_reading& g : gpus)
        out.sample("tollard_gpu_info",
                   label("gpu", std::to_string(g.index)) + "," + label("name", g.name) + "," + label("bus_id", g.bus_id),
                   1);
    write_gpu_family(out, gpus, "tollard_gpu_temperature_celsius", "GPU temperature.", &gpu_reading::temperature);
    write_gpu_family(out, gpus, "tollard_gpu_fan_speed_ratio", "Fan speed, 0 to 1 of full speed.", &gpu_reading::fan);
    write_gpu_family(out, gpus, "tollard_gpu_power_watts", "Power drawn by the GPU.", &gpu_reading::power);
    bool clocks = false;
    for (const gpu_reading& g : gpus) clocks = clocks || g.graphics_clock || g.sm_clock || g.memory_clock;
    if (!clocks) return;
    out.family("tollard_gpu_clock_hertz", "gauge", "GPU clocks: graphics, sm and memory.");
    write_gpu_family(out, gpus, "tollard_gpu_clock_hertz", "", &gpu_reading::graphics_clock, "graphics");
    write_gpu_family(out, gpus, "tollard_gpu_clock_hertz", "", &gpu_reading::sm_clock, "sm");
    write_gpu_family(out, gpus, "tollard_gpu_clock_hertz", "", &gpu_reading::memory_clock, "memory");
}

}  // namespace

std::string render_metrics(const api_view& view)
{
    metrics_writer out;
    out.family("tollard_build_info", "gauge", "Always 1; the label gives the version of tollard.");
    out.sample("tollard_build_info", label("version", view.version), 1);
    out.family("tollard_uptime_seconds", "gauge", "Seconds since tollard started.");
    const double uptime = view.now - view.snapshot.started_monotonic;
    out.sample("tollard_uptime_seconds", "", uptime > 0 ? uptime : 0);
    write_hashes(out, view);
    write_shares(out, view.snapshot);
    write_pool(out, view.snapshot);
    write_pool_shares(out, view);
    if (view.gpus) write_gpus(out, *view.gpus);
    return out.text;
}
