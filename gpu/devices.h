// What host code may ask about the devices without seeing a runtime: this header is free of
// runtime types, so start-up (app/) includes it in every build, and each program brings the
// definition with its device code (gpu/cuda_devices.cu).
#pragma once

#include <string>

// The number of devices the runtime offers: CUDA devices in the CUDA programs, one per
// logical processor on the CPU device. 0 when there are none or the runtime cannot be used
// (no driver, for instance); the reason is not kept.
int gpu_device_count();

// Whether the devices are NVIDIA GPUs (the CUDA programs), whose driver can report their
// temperatures, fans, power and clocks; false on the CPU device.
bool gpu_devices_are_nvidia();

// Device index's name and PCI bus id ("0000:01:00.0"; empty where there is none, as on the CPU
// device); false when the runtime cannot say.
bool gpu_device_identity(int index, std::string* name, std::string* bus_id);
