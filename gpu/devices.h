// What host code may ask about the devices without seeing a runtime: this header is free of
// runtime types, so start-up (app/) includes it in every build, and each program brings the
// definition with its device code (gpu/cuda_devices.cu).
#pragma once

// The number of devices the runtime offers: CUDA devices in the CUDA programs, one per
// logical processor on the CPU device. 0 when there are none or the runtime cannot be used
// (no driver, for instance); the reason is not kept.
int gpu_device_count();
