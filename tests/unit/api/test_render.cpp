#include <gtest/gtest.h>
#include <jansson.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "api/metrics_text.h"
#include "api/summary_json.h"

namespace {

// A view of a miner with two devices, 90 s into its run, connected to a pool.
api_view mining_view()
{
    api_view v;
    v.version = "2.4";
    v.now = 1090;
    snapshot_copy& s = v.snapshot;
    s.started = 1800000000;
    s.started_monotonic = 1000;
    s.devices.resize(2);
    s.devices[0] = {6000000, 2.5, 3, 1, 0};
    s.devices[1] = {4000000, 1.25, 2, 0, 1};
    s.accepted = 5;
    s.rejected = 1;
    s.stale = 2;
    s.invalid = 1;
    s.last_reject_reason = "Job not found (=stale)";
    s.last_share = 1800000080;
    s.latency_counts[0] = 4;
    s.latency_counts[3] = 2;
    s.latency_sum = 0.31;
    s.latency_count = 6;
    s.pool.known = true;
    s.pool.url = "stratum+tcp://pool.example:3333";
    s.pool.protocol = "stratum";
    s.pool.connected = true;
    s.pool.difficulty = 2;
    s.pool.connected_at = 1030;
    s.pool.reconnects = 1;
    s.pool.latency = 0.0625;
    v.total.rate[0] = 111000;
    v.total.rate[1] = 110000;
    v.device_rates.resize(2);
    v.device_rates[0].rate[0] = 66000;
    v.device_rates[1].rate[0] = 45000;
    v.descriptions = {{"CPU device 0", ""}, {"GeForce \"Test\"", "00000000:01:00.0"}};
    v.pools = {{"stratum+tcp://pool.example:3333", "stratum", 5, 1, 2, true}};
    return v;
}

// The same miner with a backup pool, mined on now after the first one failed; the list hands its
// URLs over as kept, and one of them still holds credentials.
api_view backup_view()
{
    api_view v = mining_view();
    v.snapshot.pool.url = "stratum+ssl://backup.example:3334";
    v.snapshot.pool.tls = true;
    v.pools = {{"stratum+tcp://pool.example:3333", "stratum", 3, 1, 2, false},
               {"https://worker:pa55@node.example:8332/", "getwork", 2, 0, 0, true}};
    return v;
}

struct parsed_json {
    explicit parsed_json(const std::string& text)
    {
        json_error_t error;
        root = json_loads(text.c_str(), 0, &error);
        EXPECT_NE(root, nullptr) << error.text << "\n" << text;
    }
    ~parsed_json() { json_decref(root); }
    json_t* root;
};

json_t* at(json_t* object, const std::string& path)
{
    std::stringstream parts(path);
    std::string part;
    while (object && std::getline(parts, part, '.')) {
        if (json_is_array(object))
            object = json_array_get(object, std::stoul(part));
        else
            object = json_object_get(object, part.c_str());
    }
    return object;
}

double number_at(json_t* root, const std::string& path)
{
    json_t* value = at(root, path);
    EXPECT_TRUE(json_is_number(value)) << path;
    return json_number_value(value);
}

// The samples of a metrics text, "name{labels}" -> value, and the families' HELP and TYPE.
struct parsed_metrics {
    explicit parsed_metrics(const std::string& text)
    {
        std::stringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("# HELP ", 0) == 0) {
                helped.insert(line.substr(7, line.find(' ', 7) - 7));
            } else if (line.rfind("# TYPE ", 0) == 0) {
                const size_t space = line.find(' ', 7);
                types[line.substr(7, space - 7)] = line.substr(space + 1);
            } else {
                const size_t space = line.rfind(' ');
                samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
            }
        }
    }
    std::set<std::string> helped;
    std::map<std::string, std::string> types;
    std::map<std::string, double> samples;
};

}  // namespace

TEST(ApiSummary, EveryFieldFromTheSnapshot)
{
    parsed_json j(render_summary(mining_view()));
    json_t* r = j.root;
    EXPECT_STREQ(json_string_value(at(r, "version")), "2.4");
    EXPECT_EQ(number_at(r, "uptime"), 90);
    EXPECT_EQ(number_at(r, "hashes"), 10000000);
    EXPECT_EQ(number_at(r, "hashrate.total.10s"), 111000);
    EXPECT_EQ(number_at(r, "hashrate.total.60s"), 110000);
    EXPECT_TRUE(json_is_null(at(r, "hashrate.total.15m")));  // not covered yet
    EXPECT_EQ(number_at(r, "hashrate.devices.1.10s"), 45000);
    EXPECT_TRUE(json_is_null(at(r, "hashrate.devices.1.60s")));
    EXPECT_EQ(number_at(r, "shares.accepted"), 5);
    EXPECT_EQ(number_at(r, "shares.rejected"), 1);
    EXPECT_EQ(number_at(r, "shares.stale"), 2);
    EXPECT_EQ(number_at(r, "shares.invalid"), 1);
    EXPECT_EQ(number_at(r, "shares.expected"), 3.75);
    EXPECT_EQ(number_at(r, "shares.last_share"), 1800000080);
    EXPECT_STREQ(json_string_value(at(r, "shares.last_reject_reason")), "Job not found (=stale)");
    EXPECT_STREQ(json_string_value(at(r, "pool.url")), "stratum+tcp://pool.example:3333");
    EXPECT_STREQ(json_string_value(at(r, "pool.protocol")), "stratum");
    EXPECT_TRUE(json_is_false(at(r, "pool.tls")));
    EXPECT_TRUE(json_is_true(at(r, "pool.connected")));
    EXPECT_EQ(number_at(r, "pool.difficulty"), 2);
    EXPECT_EQ(number_at(r, "pool.connection_uptime"), 60);
    EXPECT_EQ(number_at(r, "pool.reconnects"), 1);
    EXPECT_EQ(number_at(r, "pool.latency_ms"), 62.5);
    EXPECT_EQ(json_array_size(at(r, "pools")), 1u);  // one pool: the current one, with the run's counts
    EXPECT_STREQ(json_string_value(at(r, "pools.0.url")), "stratum+tcp://pool.example:3333");
    EXPECT_TRUE(json_is_true(at(r, "pools.0.active")));
    EXPECT_EQ(number_at(r, "pools.0.accepted"), 5);
    EXPECT_EQ(json_array_size(at(r, "devices")), 2u);
    EXPECT_EQ(number_at(r, "devices.1.index"), 1);
    EXPECT_STREQ(json_string_value(at(r, "devices.1.name")), "GeForce \"Test\"");
    EXPECT_STREQ(json_string_value(at(r, "devices.1.bus_id")), "00000000:01:00.0");
    EXPECT_TRUE(json_is_null(at(r, "devices.0.bus_id")));
    EXPECT_EQ(number_at(r, "devices.0.hashrate.10s"), 66000);
    EXPECT_EQ(number_at(r, "devices.0.accepted"), 3);
    EXPECT_EQ(number_at(r, "devices.0.rejected"), 1);
    EXPECT_EQ(number_at(r, "devices.1.hashes"), 4000000);
    EXPECT_TRUE(json_is_null(at(r, "gpus")));  // no NVML
}

TEST(ApiSummary, EveryPoolOfTheListWithItsOwnCountsAndTheActiveOne)
{
    parsed_json j(render_summary(backup_view()));
    json_t* r = j.root;
    ASSERT_EQ(json_array_size(at(r, "pools")), 2u);
    struct expected_pool {
        const char* url;
        const char* protocol;
        bool active;
        double accepted, rejected, stale;
    };
    const expected_pool expected[] = {{"stratum+tcp://pool.example:3333", "stratum", false, 3, 1, 2},
                                      {"https://node.example:8332/", "getwork", true, 2, 0, 0}};
    for (size_t i = 0; i < 2; i++) {
        const std::string p = "pools." + std::to_string(i) + ".";
        const expected_pool& e = expected[i];
        EXPECT_STREQ(json_string_value(at(r, p + "url")), e.url) << i;
        EXPECT_STREQ(json_string_value(at(r, p + "protocol")), e.protocol) << i;
        EXPECT_EQ(json_is_true(at(r, p + "active")), e.active) << i;
        EXPECT_EQ(number_at(r, p + "accepted"), e.accepted) << i;
        EXPECT_EQ(number_at(r, p + "rejected"), e.rejected) << i;
        EXPECT_EQ(number_at(r, p + "stale"), e.stale) << i;
    }
    // The pool object is the one mined on now; the run's counts stay the sum of the pools'.
    EXPECT_STREQ(json_string_value(at(r, "pool.url")), "stratum+ssl://backup.example:3334");
    EXPECT_EQ(number_at(r, "shares.accepted"), 5);
    EXPECT_EQ(render_summary(backup_view()).find("pa55"), std::string::npos);

    const parsed_metrics m(render_metrics(backup_view()));
    EXPECT_DOUBLE_EQ(m.samples.at("tollard_pool_shares_total{pool=\"1\",result=\"accepted\"}"), 3);
    EXPECT_DOUBLE_EQ(m.samples.at("tollard_pool_shares_total{pool=\"2\",result=\"accepted\"}"), 2);
    EXPECT_DOUBLE_EQ(m.samples.at("tollard_pool_shares_total{pool=\"1\",result=\"stale\"}"), 2);
    EXPECT_DOUBLE_EQ(m.samples.at("tollard_pool_active{pool=\"1\"}"), 0);
    EXPECT_DOUBLE_EQ(m.samples.at("tollard_pool_active{pool=\"2\"}"), 1);
}

TEST(ApiSummary, BenchmarkModeHasNoPoolAndUnknownsAreNull)
{
    api_view v;
    v.version = "2.4";
    v.snapshot.devices.resize(1);
    v.device_rates.resize(1);
    v.device_rates[0].rate[0] = std::nan("");  // never a number JSON cannot hold
    parsed_json j(render_summary(v));
    EXPECT_TRUE(json_is_null(at(j.root, "pool")));
    EXPECT_EQ(json_array_size(at(j.root, "pools")), 0u);
    EXPECT_TRUE(json_is_null(at(j.root, "shares.last_share")));
    EXPECT_TRUE(json_is_null(at(j.root, "shares.last_reject_reason")));
    EXPECT_TRUE(json_is_null(at(j.root, "hashrate.total.10s")));
    EXPECT_TRUE(json_is_null(at(j.root, "devices.0.hashrate.10s")));
}

TEST(ApiSummary, GpuReadingsWhenNvmlIsThere)
{
    api_view v = mining_view();
    gpu_reading g;
    g.index = 0;
    g.name = "Card";
    g.bus_id = "00000000:01:00.0";
    g.temperature = 64;
    g.power = 151.5;
    g.graphics_clock = 1.8e9;
    v.gpus = std::vector<gpu_reading>{g};
    parsed_json j(render_summary(v));
    EXPECT_EQ(number_at(j.root, "gpus.0.temperature_c"), 64);
    EXPECT_EQ(number_at(j.root, "gpus.0.power_w"), 151.5);
    EXPECT_EQ(number_at(j.root, "gpus.0.clocks.graphics_hz"), 1.8e9);
    EXPECT_TRUE(json_is_null(at(j.root, "gpus.0.fan")));
    EXPECT_STREQ(json_string_value(at(j.root, "gpus.0.bus_id")), "00000000:01:00.0");
}

TEST(ApiHistory, SamplesOldestFirst)
{
    parsed_json j(render_history({{1800000010, 1500.5, 1, 0, 0}, {1800000020, 1600, 2, 1, 3}}));
    EXPECT_EQ(number_at(j.root, "interval"), 10);
    EXPECT_EQ(json_array_size(at(j.root, "samples")), 2u);
    EXPECT_EQ(number_at(j.root, "samples.0.time"), 1800000010);
    EXPECT_EQ(number_at(j.root, "samples.0.hashrate"), 1500.5);
    EXPECT_EQ(number_at(j.root, "samples.1.accepted"), 2);
    EXPECT_EQ(number_at(j.root, "samples.1.rejected"), 1);
    EXPECT_EQ(number_at(j.root, "samples.1.stale"), 3);
}

TEST(ApiMetrics, EveryFamilyWithHelpTypeAndTheSnapshotsValues)
{
    const parsed_metrics m(render_metrics(mining_view()));
    const std::map<std::string, std::string> families = {
        {"tollard_build_info", "gauge"},
        {"tollard_uptime_seconds", "gauge"},
        {"tollard_hashes_total", "counter"},
        {"tollard_hashrate_hashes_per_second", "gauge"},
        {"tollard_shares_total", "counter"},
        {"tollard_shares_expected_total", "counter"},
        {"tollard_pool_connected", "gauge"},
        {"tollard_pool_difficulty", "gauge"},
        {"tollard_pool_reconnects_total", "counter"},
        {"tollard_share_latency_seconds", "histogram"},
        {"tollard_pool_shares_total", "counter"},
        {"tollard_pool_active", "gauge"},
    };
    EXPECT_EQ(m.types, families);
    for (const auto& f : families) EXPECT_TRUE(m.helped.count(f.first)) << f.first;
    const std::map<std::string, double> expected = {
        {"tollard_build_info{version=\"2.4\"}", 1},
        {"tollard_uptime_seconds", 90},
        {"tollard_hashes_total{device=\"0\"}", 6000000},
        {"tollard_hashes_total{device=\"1\"}", 4000000},
        {"tollard_shares_total{result=\"accepted\"}", 5},
        {"tollard_shares_total{result=\"rejected\"}", 1},
        {"tollard_shares_total{result=\"stale\"}", 2},
        {"tollard_shares_total{result=\"invalid\"}", 1},
        {"tollard_shares_expected_total", 3.75},
        {"tollard_pool_connected", 1},
        {"tollard_pool_difficulty", 2},
        {"tollard_pool_reconnects_total", 1},
        {"tollard_share_latency_seconds_bucket{le=\"0.01\"}", 4},
        {"tollard_share_latency_seconds_bucket{le=\"0.05\"}", 4},
        {"tollard_share_latency_seconds_bucket{le=\"0.1\"}", 6},  // cumulative
        {"tollard_share_latency_seconds_bucket{le=\"+Inf\"}", 6},
        {"tollard_share_latency_seconds_sum", 0.31},
        {"tollard_share_latency_seconds_count", 6},
        {"tollard_pool_shares_total{pool=\"1\",result=\"accepted\"}", 5},
        {"tollard_pool_shares_total{pool=\"1\",result=\"rejected\"}", 1},
        {"tollard_pool_shares_total{pool=\"1\",result=\"stale\"}", 2},
        {"tollard_pool_active{pool=\"1\"}", 1},
    };
    for (const auto& e : expected) {
        ASSERT_TRUE(m.samples.count(e.first)) << e.first;
        EXPECT_DOUBLE_EQ(m.samples.at(e.first), e.second) << e.first;
    }
    // The 60 s window is not covered for any device yet: no sample rather than a made-up zero.
    for (const auto& s : m.samples) EXPECT_NE(s.first.rfind("tollard_hashrate_hashes_per_second", 0), 0u) << s.first;
    EXPECT_EQ(m.samples.count("tollard_share_latency_seconds_bucket{le=\"10\"}"), 1u);
}

TEST(ApiMetrics, GpuGaugesOnlyWithReadingsAndLabelsEscaped)
{
    api_view v = mining_view();
    EXPECT_EQ(render_metrics(v).find("tollard_gpu_"), std::string::npos);
    v.device_rates[1].rate[1] = 44000;
    gpu_reading a, b;
    a.index = 0;
    a.name = "Card \"A\"\\x";
    a.bus_id = "00000000:01:00.0";
    a.temperature = 64;
    a.fan = 0.4;
    a.memory_clock = 7e9;
    b.index = 1;
    b.name = "B\nline";
    b.bus_id = "00000000:02:00.0";
    b.temperature = 70;
    v.gpus = std::vector<gpu_reading>{a, b};
    const parsed_metrics m(render_metrics(v));
    EXPECT_DOUBLE_EQ(m.samples.at("tollard_hashrate_hashes_per_second{device=\"1\"}"), 44000);
    EXPECT_DOUBLE_EQ(m.samples.at("tollard_gpu_info{gpu=\"0\",name=\"Card \\\"A\\\"\\\\x\",bus_id=\"00000000:01:00.0\"}"), 1);
    EXPECT_DOUBLE_EQ(m.samples.at("tollard_gpu_info{gpu=\"1\",name=\"B\\nline\",bus_id=\"00000000:02:00.0\"}"), 1);
    EXPECT_DOUBLE_EQ(m.samples.at("tollard_gpu_temperature_celsius{gpu=\"1\",bus_id=\"00000000:02:00.0\"}"), 70);
    EXPECT_DOUBLE_EQ(m.samples.at("tollard_gpu_fan_speed_ratio{gpu=\"0\",bus_id=\"00000000:01:00.0\"}"), 0.4);
    EXPECT_EQ(m.samples.count("tollard_gpu_fan_speed_ratio{gpu=\"1\",bus_id=\"00000000:02:00.0\"}"), 0u);
    EXPECT_DOUBLE_EQ(
        m.samples.at("tollard_gpu_clock_hertz{gpu=\"0\",bus_id=\"00000000:01:00.0\",clock=\"memory\"}"), 7e9);
    EXPECT_EQ(m.types.count("tollard_gpu_power_watts"), 0u);  // no GPU gives it
    EXPECT_EQ(m.types.at("tollard_gpu_clock_hertz"), "gauge");
}

// Prometheus's own checker (Debian's prometheus package) on a text with every family, the GPU
// gauges too: it must find nothing to say.
TEST(ApiMetrics, PromtoolFindsNothingToSay)
{
    const char* promtool = "/usr/bin/promtool";
    ASSERT_EQ(access(promtool, X_OK), 0) << "promtool not found (Debian's prometheus package)";
    api_view v = backup_view();
    v.device_rates[0].rate[1] = 66000;
    gpu_reading g;
    g.index = 0;
    g.name = "Card \"A\"";
    g.bus_id = "00000000:01:00.0";
    g.temperature = 64;
    g.fan = 0.4;
    g.power = 150;
    g.graphics_clock = 1.8e9;
    g.sm_clock = 1.8e9;
    g.memory_clock = 7e9;
    v.gpus = std::vector<gpu_reading>{g};
    const std::string text = render_metrics(v);
    char path[] = "/tmp/tollard-metrics-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    const std::string command = std::string(promtool) + " check metrics < " + path + " 2>&1";
    FILE* output = popen(command.c_str(), "r");
    ASSERT_NE(output, nullptr);
    std::string said;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, output)) said.append(buffer, n);
    const int status = pclose(output);
    unlink(path);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "") << text;
}
