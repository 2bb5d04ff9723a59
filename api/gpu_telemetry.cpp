#include "api/gpu_telemetry.h"

#include <dlfcn.h>

#include <cstring>

#include "base/log.h"

namespace {

// NVML's C interface, as its documentation gives it: functions return 0 for success, a device is
// an opaque pointer.
using nvml_device = void*;
using nvml_return = int;
constexpr nvml_return nvml_success = 0;
constexpr int nvml_temperature_gpu = 0;
constexpr int nvml_clock_graphics = 0;
constexpr int nvml_clock_sm = 1;
constexpr int nvml_clock_memory = 2;
constexpr unsigned nvml_name_size = 96;

// nvmlPciInfo_t: the legacy bus id, domain, bus, device, the two PCI ids, then the bus id.
struct nvml_pci_info {
    char bus_id_legacy[16];
    unsigned domain;
    unsigned bus;
    unsigned device;
    unsigned pci_device_id;
    unsigned pci_subsystem_id;
    char bus_id[32];
};

}  // namespace

struct gpu_telemetry::functions {
    nvml_return (*init)();
    nvml_return (*shutdown)();
    nvml_return (*device_count)(unsigned*);
    nvml_return (*device_by_index)(unsigned, nvml_device*);
    nvml_return (*name)(nvml_device, char*, unsigned);
    nvml_return (*pci_info)(nvml_device, nvml_pci_info*);
    nvml_return (*temperature)(nvml_device, int, unsigned*);
    nvml_return (*fan_speed)(nvml_device, unsigned*);
    nvml_return (*power_usage)(nvml_device, unsigned*);
    nvml_return (*clock_info)(nvml_device, int, unsigned*);
};

namespace {

template <typename F>
bool find(void* handle, const char* symbol, F* out)
{
    void* address = dlsym(handle, symbol);
    *out = reinterpret_cast<F>(address);
    return address != nullptr;
}

}  // namespace

std::unique_ptr<gpu_telemetry> gpu_telemetry::open(const char* library, bool debug)
{
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (debug) log_message(LOG_DEBUG, "DEBUG: no GPU telemetry: %s", dlerror());
        return nullptr;
    }
    auto f = std::make_unique<functions>();
    const bool found = find(handle, "nvmlInit_v2", &f->init) && find(handle, "nvmlShutdown", &f->shutdown) &&
                       find(handle, "nvmlDeviceGetCount_v2", &f->device_count) &&
                       find(handle, "nvmlDeviceGetHandleByIndex_v2", &f->device_by_index) &&
                       find(handle, "nvmlDeviceGetName", &f->name) &&
                       find(handle, "nvmlDeviceGetPciInfo_v3", &f->pci_info) &&
                       find(handle, "nvmlDeviceGetTemperature", &f->temperature) &&
                       find(handle, "nvmlDeviceGetFanSpeed", &f->fan_speed) &&
                       find(handle, "nvmlDeviceGetPowerUsage", &f->power_usage) &&
                       find(handle, "nvmlDeviceGetClockInfo", &f->clock_info);
    if (!found || f->init() != nvml_success) {
        if (debug) log_message(LOG_DEBUG, "DEBUG: no GPU telemetry: %s cannot be used", library);
        dlclose(handle);
        return nullptr;
    }
    return std::unique_ptr<gpu_telemetry>(new gpu_telemetry(handle, std::move(f)));
}

gpu_telemetry::gpu_telemetry(void* library_handle, std::unique_ptr<functions> f)
    : handle(library_handle), nvml(std::move(f))
{
}

gpu_telemetry::~gpu_telemetry()
{
    nvml->shutdown();
    dlclose(handle);
}

std::vector<gpu_reading> gpu_telemetry::read() const
{
    std::vector<gpu_reading> readings;
    unsigned count = 0;
    if (nvml->device_count(&count) != nvml_success) return readings;
    for (unsigned i = 0; i < count && i < 64; i++) {
        nvml_device device = nullptr;
        if (nvml->device_by_index(i, &device) != nvml_success) continue;
        gpu_reading r;
        r.index = i;
        char name[nvml_name_size] = {};
        if (nvml->name(device, name, sizeof name) == nvml_success) r.name.assign(name, strnlen(name, sizeof name));
        nvml_pci_info pci{};
        if (nvml->pci_info(device, &pci) == nvml_success) r.bus_id.assign(pci.bus_id, strnlen(pci.bus_id, sizeof pci.bus_id));
        unsigned value = 0;
        if (nvml->temperature(device, nvml_temperature_gpu, &value) == nvml_success) r.temperature = value;
        if (nvml->fan_speed(device, &value) == nvml_success) r.fan = value / 100.0;
        if (nvml->power_usage(device, &value) == nvml_success) r.power = value / 1000.0;  // milliwatts
        if (nvml->clock_info(device, nvml_clock_graphics, &value) == nvml_success) r.graphics_clock = value * 1e6;
        if (nvml->clock_info(device, nvml_clock_sm, &value) == nvml_success) r.sm_clock = value * 1e6;
        if (nvml->clock_info(device, nvml_clock_memory, &value) == nvml_success) r.memory_clock = value * 1e6;
        readings.push_back(r);
    }
    return readings;
}
