/* A stand-in for the NVIDIA driver's NVML library, for the tests of the GPU telemetry: it
 * exports the few functions tollard loads, under their real names, and reports two made-up
 * GPUs. The second one has no fan reading (NVML's "not supported", 3), as a passively cooled
 * card would. Return values are NVML's: 0 success, 1 not initialised, 2 invalid argument. */
#include <string.h>

struct stand_in_pci {
    char bus_id_legacy[16];
    unsigned domain, bus, device, pci_device_id, pci_subsystem_id;
    char bus_id[32];
};

static int initialised;
static int gpus[2];

int nvmlInit_v2(void) { initialised = 1; return 0; }
int nvmlShutdown(void) { initialised = 0; return 0; }

int nvmlDeviceGetCount_v2(unsigned* count)
{
    if (!initialised) return 1;
    *count = 2;
    return 0;
}

int nvmlDeviceGetHandleByIndex_v2(unsigned index, void** device)
{
    if (!initialised) return 1;
    if (index > 1) return 2;
    *device = &gpus[index];
    return 0;
}

static int index_of(void* device) { return device == &gpus[1] ? 1 : 0; }

int nvmlDeviceGetName(void* device, char* name, unsigned length)
{
    const char* names[2] = {"Stand-in GPU \"Zero\"", "Stand-in GPU One"};
    if (length < strlen(names[index_of(device)]) + 1) return 2;
    strcpy(name, names[index_of(device)]);
    return 0;
}

int nvmlDeviceGetPciInfo_v3(void* device, struct stand_in_pci* pci)
{
    memset(pci, 0, sizeof *pci);
    strcpy(pci->bus_id, index_of(device) ? "00000000:02:00.0" : "00000000:01:00.0");
    pci->bus = index_of(device) + 1;
    return 0;
}

int nvmlDeviceGetTemperature(void* device, int sensor, unsigned* celsius)
{
    if (sensor != 0) return 2;
    *celsius = index_of(device) ? 72 : 61;
    return 0;
}

int nvmlDeviceGetFanSpeed(void* device, unsigned* percent)
{
    if (index_of(device)) return 3;
    *percent = 40;
    return 0;
}

int nvmlDeviceGetPowerUsage(void* device, unsigned* milliwatts)
{
    *milliwatts = index_of(device) ? 215500 : 150000;
    return 0;
}

int nvmlDeviceGetClockInfo(void* device, int type, unsigned* mhz)
{
    (void)device;
    if (type < 0 || type > 2) return 2;
    *mhz = type == 2 ? 7000 : 1800 + (unsigned)type * 10;
    return 0;
}
