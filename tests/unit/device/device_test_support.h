// Helpers for the tests of the CPU device, the scan driver and the digest units: a stream
// whose progress the test controls (a held kernel keeps it busy until the test opens its
// gate), device buffers, test headers, and the expected GPUassert report.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <string>
#include <vector>

#include "gpu/device/cuda_api.h"

// Blocks the stream's worker until gate is counted down.
TOLLARD_KERNEL(wait_for_gate, std::latch* gate);

// Appends mark to a log in device memory: log[0] counts the entries that follow it.
TOLLARD_KERNEL(append_mark, uint32_t* log, uint32_t mark);

// A gate that opens when the test says so, or at the latest when it goes out of scope, so that
// a failed assertion never leaves a worker blocked.
class stream_gate {
public:
    // Queues a held kernel on the calling thread's current device.
    stream_gate();
    // Opens the gate and waits until the held kernel has left it.
    ~stream_gate();
    stream_gate(const stream_gate&) = delete;
    stream_gate& operator=(const stream_gate&) = delete;
    void open();

private:
    int device_ = 0;
    std::latch gate_{1};
    std::atomic<bool> opened_{false};
};

// A device allocation filled from host words, freed at the end of the scope.
template <typename T> class device_buffer {
public:
    explicit device_buffer(const std::vector<T>& initial) : count_(initial.size())
    {
        EXPECT_EQ(cudaMalloc(&words_, count_ * sizeof(T)), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(words_, initial.data(), count_ * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
    }
    ~device_buffer() { cudaFree(words_); }
    device_buffer(const device_buffer&) = delete;
    device_buffer& operator=(const device_buffer&) = delete;

    T* get() const { return words_; }
    // The buffer's contents once the work queued before the call has run.
    std::vector<T> read() const
    {
        std::vector<T> out(count_);
        EXPECT_EQ(cudaMemcpy(out.data(), words_, count_ * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
        return out;
    }

private:
    size_t count_;
    T* words_ = nullptr;
};

// A 122-byte header of varied bytes (hdr_f included) carrying nonce_lo and nonce_hi.
std::vector<uint8_t> test_header(uint32_t nonce_hi, uint32_t nonce_lo);

// A regular expression for exactly the line "GPUassert: <text of code> <file> <line>\n".
std::string gpu_assert_pattern(cudaError_t code, const char* file, int line);
