/*
 * Lets a test hold a device's stream on a latch, record the order in which kernels run, and build
 * headers and expected error text. Work queued after the gate's kernel waits until open() releases
 * it.
 */
#include "tests/unit/device/device_test_support.h"

#include <cstring>

#include "gpu/m7_header.h"

TOLLARD_KERNEL(wait_for_gate, std::latch* gate) { gate->wait(); }

TOLLARD_KERNEL(append_mark, uint32_t* log, uint32_t mark) { log[1 + log[0]++] = mark; }

stream_gate::stream_gate()
{
    cudaGetDevice(&device_);
    TOLLARD_LAUNCH(wait_for_gate, 1, 1, 0, &gate_);
}

stream_gate::~stream_gate()
{
    // Must come before the synchronize, which would otherwise wait forever; the wait keeps gate_
    // alive until the kernel is done with it.
    open();
    int current = 0;
    cudaGetDevice(&current);
    cudaSetDevice(device_);
    cudaStreamSynchronize(0);
    cudaSetDevice(current);
}

void stream_gate::open()
{
    // The latch starts at 1 and must not go below zero, so only the first call counts down.
    if (!opened_.exchange(true)) gate_.count_down();
}

std::vector<uint8_t> test_header(uint32_t nonce_hi, uint32_t nonce_lo)
{
    std::vector<uint8_t> header(m7_header_size);
    for (size_t i = 0; i < header.size(); i++) header[i] = uint8_t(i * 151 + 29);
    m7_set_nonce(header.data(), uint64_t(nonce_hi) << 32 | nonce_lo);
    return header;
}

std::string gpu_assert_pattern(cudaError_t code, const char* file, int line)
{
    std::string text = std::string("GPUassert: ") + cudaGetErrorString(code) + " " + file + " " + std::to_string(line);
    std::string escaped = "^";
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) escaped += '\\';
        escaped += c;
    }
    return escaped + "\n$";
}
