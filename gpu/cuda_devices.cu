// The device count, for start-up's default number of miner threads.
#include "gpu/devices.h"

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
