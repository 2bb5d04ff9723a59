#include "api/summary_json.h"

#include <jansson.h>

#include <cmath>
#include <cstdlib>

namespace {

// A number, or null when there is none (json_real refuses NaN and the infinities).
json_t* optional_number(const std::optional<double>& value)
{
    return value && std::isfinite(*value) ? json_real(*value) : json_null();
}

json_t* optional_text(const std::string& text)
{
    return text.empty() ? json_null() : json_stringn(text.data(), text.size());
}

// {"10s": x, "60s": x, "15m": x}
json_t* windows_object(const window_rates& rates)
{
    static const char* const names[rate_window_count] = {"10s", "60s", "15m"};
    json_t* object = json_object();
    for (size_t w = 0; w < rate_window_count; w++) json_object_set_new(object, names[w], optional_number(rates.rate[w]));
    return object;
}

double expected_shares(const snapshot_copy& s)
{
    double sum = 0;
    for (const snapshot_device& d : s.devices) sum += d.expected;
    return sum;
}

json_t* shares_object(const snapshot_copy& s)
{
    return json_pack("{s:I, s:I, s:I, s:I, s:o, s:o, s:f}", "accepted", json_int_t(s.accepted), "rejected",
                     json_int_t(s.rejected), "stale", json_int_t(s.stale), "invalid", json_int_t(s.invalid),
                     "last_reject_reason", optional_text(s.last_reject_reason), "last_share",
                     s.last_share ? json_integer(json_int_t(s.last_share)) : json_null(), "expected",
                     expected_shares(s));
}

json_t* pool_object(const api_view& view)
{
    const snapshot_pool& p = view.snapshot.pool;
    if (!p.known) return json_null();
    return json_pack("{s:s%, s:s%, s:b, s:b, s:o, s:o, s:I, s:o}", "url", p.url.data(), p.url.size(), "protocol",
                     p.protocol.data(), p.protocol.size(), "tls", int(p.tls), "connected", int(p.connected),
                     "difficulty", p.difficulty > 0 ? json_real(p.difficulty) : json_null(), "connection_uptime",
                     p.connected ? json_real(view.now - p.connected_at) : json_null(), "reconnects",
                     json_int_t(p.reconnects), "latency_ms",
                     p.latency >= 0 ? json_real(p.latency * 1000) : json_null());
}

// Every pool of the list, in its order, with its own counts and whether it is the one mined on
// now; with one pool, that pool with the whole run's counts. None in benchmark mode.
json_t* pools_array(const api_view& view)
{
    json_t* pools = json_array();
    if (!view.snapshot.pool.known) return pools;
    for (const pool_status& p : view.pools) {
        // The list keeps its URLs without credentials already; a page must never show one.
        const std::string url = url_without_credentials(p.url.c_str());
        json_array_append_new(pools, json_pack("{s:s%, s:s, s:b, s:I, s:I, s:I}", "url", url.data(), url.size(),
                                               "protocol", p.protocol, "active", int(p.active), "accepted",
                                               json_int_t(p.accepted), "rejected", json_int_t(p.rejected),
                                               "stale", json_int_t(p.stale)));
    }
    return pools;
}

json_t* devices_array(const api_view& view)
{
    json_t* devices = json_array();
    for (size_t i = 0; i < view.snapshot.devices.size(); i++) {
        const snapshot_device& d = view.snapshot.devices[i];
        const device_description none;
        const device_description& about = i < view.descriptions.size() ? view.descriptions[i] : none;
        const window_rates rates = i < view.device_rates.size() ? view.device_rates[i] : window_rates{};
        json_array_append_new(devices, json_pack("{s:I, s:o, s:o, s:o, s:I, s:I, s:I, s:I}", "index", json_int_t(i),
                                                 "name", optional_text(about.name), "bus_id",
                                                 optional_text(about.bus_id), "hashrate", windows_object(rates),
                                                 "hashes", json_int_t(d.hashes), "accepted", json_int_t(d.accepted),
                                                 "rejected", json_int_t(d.rejected), "invalid",
                                                 json_int_t(d.invalid)));
    }
    return devices;
}

json_t* gpus_array(const api_view& view)
{
    if (!view.gpus) return json_null();
    json_t* gpus = json_array();
    for (const gpu_reading& g : *view.gpus) {
        json_t* clocks = json_pack("{s:o, s:o, s:o}", "graphics_hz", optional_number(g.graphics_clock), "sm_hz",
                                   optional_number(g.sm_clock), "memory_hz", optional_number(g.memory_clock));
        json_array_append_new(gpus, json_pack("{s:I, s:o, s:o, s:o, s:o, s:o, s:o}", "index", json_int_t(g.index),
                                              "name", optional_text(g.name), "bus_id", optional_text(g.bus_id),
                                              "temperature_c", optional_number(g.temperature), "fan",
                                              optional_number(g.fan), "power_w", optional_number(g.power),
                                              "clocks", clocks));
    }
    return gpus;
}

std::string dump(json_t* value)
{
    std::string text;
    if (char* raw = json_dumps(value, JSON_COMPACT)) {
        text = raw;
        std::free(raw);
    }
    json_decref(value);
    return text + "\n";
}

}  // namespace

std::string render_summary(const api_view& view)
{
    const snapshot_copy& s = view.snapshot;
    uint64_t hashes = 0;
    for (const snapshot_device& d : s.devices) hashes += d.hashes;
    json_t* device_rates = json_array();
    for (size_t i = 0; i < s.devices.size(); i++)
        json_array_append_new(device_rates,
                              windows_object(i < view.device_rates.size() ? view.device_rates[i] : window_rates{}));
    json_t* hashrate = json_pack("{s:o, s:o}", "total", windows_object(view.total), "devices", device_rates);
    const double uptime = view.now - s.started_monotonic;
    return dump(json_pack("{s:s%, s:I, s:I, s:o, s:o, s:o, s:o, s:o, s:o}", "version", view.version.data(),
                          view.version.size(), "uptime", json_int_t(uptime > 0 ? uptime : 0), "hashes",
                          json_int_t(hashes), "hashrate", hashrate, "shares", shares_object(s), "pool",
                          pool_object(view), "pools", pools_array(view), "devices", devices_array(view), "gpus",
                          gpus_array(view)));
}

std::string render_history(const std::vector<history_sample>& samples)
{
    json_t* list = json_array();
    for (const history_sample& h : samples)
        json_array_append_new(list, json_pack("{s:I, s:f, s:I, s:I, s:I}", "time", json_int_t(h.time), "hashrate",
                                              h.hashrate, "accepted", json_int_t(h.accepted), "rejected",
                                              json_int_t(h.rejected), "stale", json_int_t(h.stale)));
    return dump(json_pack("{s:i, s:o}", "interval", history_interval, "samples", list));
}
