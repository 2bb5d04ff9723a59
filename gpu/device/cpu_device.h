// The CPU device: our own stand-in for the CUDA runtime calls that tollard makes, so that the
// same host and unit code runs without an NVIDIA card. Host code never includes this header
// directly; it includes gpu/device/cuda_api.h, which picks this or NVIDIA's runtime.
//
// The model, as the program relies on it:
// - One device per logical processor. The current device is kept per host thread (device 0
//   until cudaSetDevice says otherwise); a device number beyond them fails with
//   cudaErrorInvalidDevice.
// - Device memory is host memory, 256-byte aligned and not cleared. All devices together hand
//   out at most the host's physical memory, so that too many miners fail at set-up with an
//   out-of-memory report instead of being killed later when their buffers fill. Constant symbols are host
//   globals shared by every device: an upload that finds the same bytes already there writes
//   nothing, so devices that set up at the same time never race.
// - Each device's default stream is one worker thread that runs copies and kernels in the
//   order they were queued. Calls return at once. A host-to-device copy takes its source
//   bytes at the call; every other copy runs in stream order. A copy asked of a drained
//   stream (nothing queued or running) is done at the call, which is its place in that order:
//   a host-to-device copy of any size, the others up to cpu_device_copy_at_call_bytes, so that
//   a stage's input costs the worker no wake-up of its own. cudaStreamQuery says whether the
//   queue is drained, cudaStreamSynchronize waits until it is. The worker runs each piece of
//   work at the scheduling priority of the thread that queued it (as far as it may), so a
//   miner thread at idle priority keeps its device at idle priority too. It can only go down:
//   Linux refuses an unprivileged thread the way back (from SCHED_IDLE to SCHED_OTHER, from a
//   higher nice value to a lower one), so a device that has run work for an idle thread stays
//   idle for the rest of the process, whatever the threads that queue to it later run at.
// - cpu_device_sleep_while_busy is the driver's predicted sleep on this device: it ends early
//   when the stream drains, which a GPU cannot tell its host.
// - A launch is checked as a GPU checks it (grid and block sizes, shared memory); a refused
//   one runs nothing and leaves cudaErrorInvalidConfiguration as the thread's last error.
//   Only one-dimensional grids and blocks run here (all the program launches); a y or z size
//   other than 1 is refused the same way.
// - Error codes are CUDA's numbers for the cases that occur, because they become exit
//   statuses; the texts are our own.
// - Only the default stream (0) exists; any other stream handle is refused.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

static_assert(std::endian::native == std::endian::little,
              "device buffers are read as little-endian words, as on a GPU");

enum cudaError : int {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInitializationError = 3,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidPitchValue = 12,
    cudaErrorInvalidSymbol = 13,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorInsufficientDriver = 35,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorInvalidResourceHandle = 400,
    cudaErrorNotReady = 600,
    cudaErrorLaunchFailure = 719,
    cudaErrorUnknown = 999,
};
using cudaError_t = cudaError;

enum cudaMemcpyKind : int {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4,  // the direction is found from the addresses
};

struct cpu_stream;  // never defined: the default stream is the null handle
using cudaStream_t = cpu_stream*;

struct dim3 {
    unsigned x, y, z;
    constexpr dim3(unsigned x_ = 1, unsigned y_ = 1, unsigned z_ = 1) : x(x_), y(y_), z(z_) {}
};

// What a kernel shell sees of the block it runs: its index, the block and grid sizes, and the
// block's dynamic shared memory (null when the launch asked for none).
struct cpu_block {
    uint32_t index;
    uint32_t threads;
    uint32_t blocks;
    void* dynamic_shared;
};

// The largest copy out of device memory that a drained stream does at the call (a larger one
// is queued, so that the call returns at once); host-to-device copies take their bytes at the
// call anyway and have no bound.
constexpr size_t cpu_device_copy_at_call_bytes = 64 * 1024;

// Launch limits, as on every GPU that CUDA 13 supports.
constexpr unsigned cpu_device_max_block_threads = 1024;
constexpr unsigned cpu_device_max_grid_x = 0x7fffffffu;
constexpr size_t cpu_device_max_shared_bytes = 48 * 1024;  // per block, without opt-in
// The most dynamic shared memory a kernel may opt in to (cudaFuncSetAttribute), as on sm_86,
// sm_89 and sm_120: the least of the architectures with 96 KiB layouts.
constexpr size_t cpu_device_max_shared_optin_bytes = 99 * 1024;

enum cudaFuncAttribute : int {
    cudaFuncAttributeMaxDynamicSharedMemorySize = 8,
};

// Sets *count to the number of devices (the logical processors, at least 1).
cudaError_t cudaGetDeviceCount(int* count);

// Makes device the calling thread's current device. cudaErrorInvalidDevice when it is
// negative or not below the device count.
cudaError_t cudaSetDevice(int device);

// Sets *device to the calling thread's current device.
cudaError_t cudaGetDevice(int* device);

// Allocates size bytes of device memory on the current device (256-byte aligned, not cleared)
// into *pointer. Size 0 gives a null pointer and success. cudaErrorMemoryAllocation, with
// *pointer unchanged, when the memory cannot be had.
cudaError_t cudaMalloc(void** pointer, size_t size);
template <typename T> cudaError_t cudaMalloc(T** pointer, size_t size)
{
    return cudaMalloc(reinterpret_cast<void**>(pointer), size);
}

// Frees memory from cudaMalloc (null: nothing) after the queued work of the device it was
// allocated on has finished. cudaErrorInvalidValue for any other address, including one that
// another free (finished or still waiting) has already taken: memory is never freed twice.
cudaError_t cudaFree(void* pointer);

// Allocates size bytes of page-locked host memory into *pointer (here ordinary host memory,
// 256-byte aligned, not counted against any device): what a GPU copies to and from without a
// staging copy. Size 0 gives a null pointer and success. cudaErrorMemoryAllocation, with
// *pointer unchanged, when the memory cannot be had.
cudaError_t cudaMallocHost(void** pointer, size_t size);
template <typename T> cudaError_t cudaMallocHost(T** pointer, size_t size)
{
    return cudaMallocHost(reinterpret_cast<void**>(pointer), size);
}

// Frees memory from cudaMallocHost (null: nothing) after the queued work of every device has
// finished. cudaErrorInvalidValue for any other address.
cudaError_t cudaFreeHost(void* pointer);

// Queues a copy of height rows of width bytes, row r from source + r * source_pitch to
// destination + r * destination_pitch, as cudaMemcpyAsync does (the same directions, device
// ranges, the whole span of the rows, inside one allocation). cudaErrorInvalidPitchValue when
// width exceeds a pitch. No rows or an empty width copy nothing.
cudaError_t cudaMemcpy2DAsync(void* destination, size_t destination_pitch, const void* source, size_t source_pitch,
                              size_t width, size_t height, cudaMemcpyKind kind, cudaStream_t stream = 0);

// Queues a copy of count bytes on the current device's stream (only the default stream, 0,
// exists). A host-to-device copy takes the source bytes now; the others read their source
// when they run. Device ranges must lie inside one allocation of cudaMalloc: otherwise, and
// for null addresses with a non-zero count, cudaErrorInvalidValue and nothing is queued.
cudaError_t cudaMemcpyAsync(void* destination, const void* source, size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream = 0);

// cudaMemcpyAsync, then waits until the stream has run it.
cudaError_t cudaMemcpy(void* destination, const void* source, size_t count, cudaMemcpyKind kind);

// Writes count bytes from source into a constant symbol at offset, after the current device's
// queued work has finished. Bytes equal to those already there are not written.
// cudaErrorInvalidValue when the range passes the symbol's end.
cudaError_t cpu_device_copy_to_symbol(void* symbol, size_t symbol_size, const void* source, size_t count,
                                      size_t offset, cudaMemcpyKind kind);
template <typename T>
cudaError_t cudaMemcpyToSymbol(const T& symbol, const void* source, size_t count, size_t offset = 0,
                               cudaMemcpyKind kind = cudaMemcpyHostToDevice)
{
    return cpu_device_copy_to_symbol(const_cast<void*>(static_cast<const void*>(&symbol)), sizeof(T), source,
                                     count, offset, kind);
}

// cudaSuccess when everything queued on the stream has run, cudaErrorNotReady otherwise.
cudaError_t cudaStreamQuery(cudaStream_t stream);

// Waits until everything queued on the stream has run.
cudaError_t cudaStreamSynchronize(cudaStream_t stream);

// Waits until everything queued on the current device has run.
cudaError_t cudaDeviceSynchronize();

// The calling thread's last error (cudaSuccess when none); cudaGetLastError also resets it.
// cudaErrorNotReady from a query is an answer, not an error, and is not recorded.
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();

// A text for every code (our own words); codes we do not know get a text that says so.
const char* cudaGetErrorString(cudaError_t error);

// Checks a launch configuration and queues body to run once per block, blocks in index order.
// A refused configuration queues nothing, records cudaErrorInvalidConfiguration as the last
// error and returns it.
// kernel identifies the kernel for its opt-in (cudaFuncSetAttribute); its dynamic shared
// memory may reach what it opted in to, else cpu_device_max_shared_bytes.
cudaError_t cpu_device_launch_body(const void* kernel, dim3 grid, dim3 block, size_t shared_bytes,
                                   cudaStream_t stream, std::function<void(const cpu_block&)> body);

// cudaFuncSetAttribute's work for a kernel identified by its address.
cudaError_t cpu_device_set_function_attribute(const void* kernel, cudaFuncAttribute attribute, int value);

// The opt-in of a kernel to more dynamic shared memory a block than cpu_device_max_shared_bytes
// (cudaFuncAttributeMaxDynamicSharedMemorySize), for all its later launches: value from 0 to
// cpu_device_max_shared_optin_bytes, else cudaErrorInvalidValue and the kernel keeps its limit.
template <typename... P>
cudaError_t cudaFuncSetAttribute(void (*kernel)(const cpu_block&, P...), cudaFuncAttribute attribute, int value)
{
    return cpu_device_set_function_attribute(reinterpret_cast<const void*>(kernel), attribute, value);
}

// Passes a kernel argument by implicit conversion, as a call to the kernel would.
template <typename T> T cpu_device_argument(T value) { return value; }

// The launch of a kernel shell written with TOLLARD_KERNEL: the arguments are converted to
// the parameter types and copied now, as a GPU launch does.
template <typename... P, typename... A>
cudaError_t cpu_device_launch(dim3 grid, dim3 block, size_t shared_bytes, cudaStream_t stream,
                              void (*kernel)(const cpu_block&, P...), A&&... arguments)
{
    static_assert(sizeof...(P) == sizeof...(A), "a kernel launch needs one argument per parameter");
    return cpu_device_launch_body(
        reinterpret_cast<const void*>(kernel), grid, block, shared_bytes, stream,
        [kernel, ... values = cpu_device_argument<std::decay_t<P>>(std::forward<A>(arguments))](
            const cpu_block& b) { kernel(b, values...); });
}

// Test and tuning hooks. All four apply to every allocation made after them, on devices
// already in use as on those used later; what is already allocated stays.
// Limits the device memory that cudaMalloc may hand out on device, as a card of that size
// would. Until it is set (or when it is set to SIZE_MAX) a device has no limit of its own and
// cpu_device_memory_limit reports the host memory; a limit above the host memory reports the
// host memory too, since no device can hand out more than all devices share.
void cpu_device_set_memory_limit(int device, size_t bytes);
size_t cpu_device_memory_limit(int device);
// The host memory that all devices share (default: the physical memory). A change bounds every
// device, whether it was first used before the change or after.
void cpu_device_set_host_memory(size_t bytes);
size_t cpu_device_host_memory();
// The number of host threads waiting in a synchronisation of device right now.
int cpu_device_waiting_threads(int device);
// What a device's stream has done since the device was made: the jobs its worker ran and the
// time it spent in them, how often the worker found its queue empty and slept until work came,
// and how often a host thread slept on the stream (a synchronisation or a predicted sleep that
// found it busy). The benchmarks set a batch's wall time against these: what the worker did
// not spend in jobs went to the hand-overs between the stages.
struct cpu_device_stream_counts {
    uint64_t jobs;
    uint64_t copies_at_call;  // copies asked of a drained stream, run at the call instead (no job)
    double busy_seconds;
    uint64_t worker_sleeps;
    uint64_t host_waits;
};
cpu_device_stream_counts cpu_device_counts(int device);

// Sleeps for up to microseconds on the current device's stream, and returns as soon as the
// stream is drained (at once when it already is). The driver's adaptive wait sleeps through a
// stage's predicted duration this way: with a plain sleep the worker stood idle for whatever
// the prediction overshot, and with every processor mining the predictions, shared by all
// devices, overshot a third of the time.
void cpu_device_sleep_while_busy(int64_t microseconds);
