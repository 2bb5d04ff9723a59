// The device count, for start-up's default number of miner threads.
#include "gpu/devices.h"

#include <string>

#include "gpu/device/cuda_api.h"

int gpu_device_count()
{
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess) {
        // A failed call stays the calling thread's last error; no later check of this thread
        // should take it for a failure of its own.
        (void)cudaGetLastError();
        return 0;
    }
    return count < 0 ? 0 : count;
}

bool gpu_devices_are_nvidia()
{
    return !TOLLARD_CPU_DEVICE;
}

bool gpu_device_identity(int index, std::string* name, std::string* bus_id)
{
#if TOLLARD_CPU_DEVICE
    *name = "CPU device " + std::to_string(index);
    bus_id->clear();
    return true;
#else
    cudaDeviceProp properties;
    if (cudaGetDeviceProperties(&properties, index) != cudaSuccess) {
        (void)cudaGetLastError();  // not this thread's next check's failure
        return false;
    }
    *name = properties.name;
    char bus[32] = {};
    if (cudaDeviceGetPCIBusId(bus, int(sizeof bus), index) == cudaSuccess)
        *bus_id = bus;
    else
        (void)cudaGetLastError();
    return true;
#endif
}
