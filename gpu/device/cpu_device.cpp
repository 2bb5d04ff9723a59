#include "gpu/device/cpu_device.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The scheduling class and nice value of a host thread (Linux keeps both per thread).
struct thread_priority {
    int policy;
    int nice;
    bool operator==(const thread_priority&) const = default;
};

// The first version of the kernel's struct sched_attr (48 bytes), which glibc does not declare.
struct kernel_sched_attr {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime, sched_deadline, sched_period;
};
static_assert(sizeof(kernel_sched_attr) == 48);

// Every job asks for it, so it is one system call (sched_getattr gives both) rather than two.
thread_priority calling_thread_priority()
{
    kernel_sched_attr attributes{};
    if (syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0)
        return {sched_getscheduler(0), getpriority(PRIO_PROCESS, 0)};
    return {int(attributes.sched_policy), attributes.sched_nice};
}

// Gives the calling thread the priority p, as far as it is allowed to; a refusal (raising a
// priority without the right to, which Linux gives only to privileged threads) leaves it as
// it is, so a worker once lowered stays lowered.
void adopt_priority(const thread_priority& p)
{
    const thread_priority now = calling_thread_priority();
    if (p.policy >= 0 && p.policy != now.policy) {
        sched_param none{};
        sched_setscheduler(0, p.policy, &none);
    }
    if (p.nice != now.nice) setpriority(PRIO_PROCESS, 0, p.nice);
}

// A piece of queued work and the priority of the thread that queued it.
struct job {
    std::function<void()> run;
    thread_priority priority;
};

// One device: its stream's queue, the worker thread that drains it, and its memory account.
struct device_state {
    std::mutex lock;
    std::condition_variable work_ready;  // the worker waits here for jobs
    std::condition_variable drained;     // synchronisations wait here for an empty queue
    std::deque<job> jobs;
    bool running = false;                // the worker holds a job taken off the queue
    int waiting = 0;                     // host threads inside a synchronisation
    cpu_device_stream_counts counts{};   // under lock
    size_t memory_used = 0;              // under the runtime's memory_lock
    size_t memory_limit = SIZE_MAX;      // likewise; SIZE_MAX: none of its own, the host memory
};

struct allocation {
    int device;
    size_t size;
};

// Everything the runtime keeps. Made once and never destroyed: worker threads may still be
// running a kernel while the process exits, and must not meet a destroyed queue or lock.
struct runtime_state {
    int device_count;
    size_t host_memory;  // all devices together hand out no more; under memory_lock
    size_t host_memory_used = 0;  // by all devices, under memory_lock
    std::mutex devices_lock;
    std::vector<device_state*> devices;   // made on first use
    std::mutex memory_lock;
    std::map<uintptr_t, allocation> allocations;  // by start address
    std::map<uintptr_t, size_t> host_allocations; // cudaMallocHost's, by start address
    std::mutex symbol_lock;               // uploads to constant symbols, one at a time
    std::mutex attribute_lock;
    std::map<const void*, size_t> shared_optins;  // kernels' dynamic shared memory limits, under attribute_lock
};

runtime_state& runtime()
{
    static runtime_state* state = [] {
        auto* s = new runtime_state;
        const long processors = sysconf(_SC_NPROCESSORS_ONLN);
        s->device_count = processors < 1 ? 1 : int(processors);
        const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
        s->host_memory = pages > 0 && page_size > 0 ? size_t(pages) * size_t(page_size) : SIZE_MAX;
        s->devices.assign(size_t(s->device_count), nullptr);
        return s;
    }();
    return *state;
}

thread_local int current_device = 0;
thread_local cudaError_t last_error = cudaSuccess;

// Records a failure as the calling thread's last error and returns it.
cudaError_t fail(cudaError_t error)
{
    last_error = error;
    return error;
}

// The stream: runs the jobs in queue order. The work runs at the priority of the thread that
// queued it, so a miner thread that lowers itself to idle priority lowers its device too.
void run_worker(device_state* d)
{
    thread_priority mine = calling_thread_priority();
    std::unique_lock<std::mutex> held(d->lock);
    for (;;) {
        if (d->jobs.empty()) {
            d->work_ready.wait(held, [d] { return !d->jobs.empty(); });
            d->counts.worker_sleeps++;
        }
        job next = std::move(d->jobs.front());
        d->jobs.pop_front();
        d->running = true;
        held.unlock();
        if (!(next.priority == mine)) {
            adopt_priority(next.priority);
            mine = calling_thread_priority();
        }
        const auto started = std::chrono::steady_clock::now();
        next.run();
        next.run = nullptr;  // what the job captured (staged bytes) goes before the queue looks drained
        const auto ended = std::chrono::steady_clock::now();
        held.lock();
        d->counts.jobs++;
        d->counts.busy_seconds += std::chrono::duration<double>(ended - started).count();
        d->running = false;
        if (d->jobs.empty()) {
            // Woken under the lock, a waiting host thread would only block on it again (on a
            // processor shared with the worker, two more switches before it runs).
            held.unlock();
            d->drained.notify_all();
            held.lock();
        }
    }
}

// The state of a valid device number, made with its worker on first use.
device_state& device(int number)
{
    runtime_state& r = runtime();
    std::lock_guard<std::mutex> guard(r.devices_lock);
    device_state*& d = r.devices[size_t(number)];
    if (!d) {
        d = new device_state;
        std::thread worker(run_worker, d);
        char name[32];  // "device 9999" at most, within the 15 characters a thread name has
        snprintf(name, sizeof name, "device %d", number);
        pthread_setname_np(worker.native_handle(), name);
        worker.detach();
    }
    return *d;
}

bool valid_device(int number) { return number >= 0 && number < runtime().device_count; }

void enqueue(device_state& d, std::function<void()> work)
{
    job queued{std::move(work), calling_thread_priority()};
    {
        std::lock_guard<std::mutex> guard(d.lock);
        d.jobs.push_back(std::move(queued));
    }
    d.work_ready.notify_one();
}

bool drained(device_state& d) { return d.jobs.empty() && !d.running; }

// A copy asked of a drained stream runs at the call, on the calling thread: with nothing
// queued or running its place in stream order is now, and the device's lock, held throughout,
// keeps any work queued meanwhile behind it. That spares the worker a wake-up and the host a
// hand-over for each stage's input (a batch uploads seven). A host-to-device copy takes its
// bytes at the call in any case, so doing the copy itself costs the caller no more; copies
// that read the device are bounded (cpu_device_copy_at_call_bytes) so that the call still
// returns at once.
template <typename C> bool copied_at_call(device_state& d, C&& copy)
{
    std::lock_guard<std::mutex> guard(d.lock);
    if (!drained(d)) return false;
    copy();
    d.counts.copies_at_call++;
    return true;
}

void synchronise(device_state& d)
{
    std::unique_lock<std::mutex> held(d.lock);
    d.waiting++;
    if (!drained(d)) d.counts.host_waits++;
    d.drained.wait(held, [&d] { return drained(d); });
    d.waiting--;
}

// True when [address, address + count) lies inside one allocation of cudaMalloc.
bool inside_allocation(const void* address, size_t count)
{
    runtime_state& r = runtime();
    const uintptr_t start = reinterpret_cast<uintptr_t>(address);
    std::lock_guard<std::mutex> guard(r.memory_lock);
    auto it = r.allocations.upper_bound(start);
    if (it == r.allocations.begin()) return false;
    --it;
    const uintptr_t offset = start - it->first;
    return offset < it->second.size && count <= it->second.size - offset;
}

// The direction of a cudaMemcpyDefault copy, found from where the two ranges lie.
cudaMemcpyKind resolve_direction(void* destination, const void* source, size_t count)
{
    const bool to_device = inside_allocation(destination, count);
    const bool from_device = inside_allocation(source, count);
    if (to_device) return from_device ? cudaMemcpyDeviceToDevice : cudaMemcpyHostToDevice;
    return from_device ? cudaMemcpyDeviceToHost : cudaMemcpyHostToHost;
}

bool ranges_valid(void* destination, const void* source, size_t count, cudaMemcpyKind kind)
{
    const bool to_device = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
    const bool from_device = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
    return (!to_device || inside_allocation(destination, count)) &&
           (!from_device || inside_allocation(source, count));
}

}  // namespace

cudaError_t cudaGetDeviceCount(int* count)
{
    if (!count) return fail(cudaErrorInvalidValue);
    *count = runtime().device_count;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int number)
{
    if (!valid_device(number)) return fail(cudaErrorInvalidDevice);
    device(number);
    current_device = number;
    return cudaSuccess;
}

cudaError_t cudaGetDevice(int* number)
{
    if (!number) return fail(cudaErrorInvalidValue);
    *number = current_device;
    return cudaSuccess;
}

cudaError_t cudaMalloc(void** pointer, size_t size)
{
    if (!pointer) return fail(cudaErrorInvalidValue);
    if (size == 0) {
        *pointer = nullptr;
        return cudaSuccess;
    }
    runtime_state& r = runtime();
    device_state& d = device(current_device);
    std::lock_guard<std::mutex> guard(r.memory_lock);
    // Every device draws on the same host memory: a miner that asks for more than is there
    // must hear so now, not be killed by the kernel once its buffers fill.
    const bool device_has_room = size <= d.memory_limit - std::min(d.memory_used, d.memory_limit);
    const bool host_has_room = size <= r.host_memory - std::min(r.host_memory_used, r.host_memory);
    if (!device_has_room || !host_has_room) return fail(cudaErrorMemoryAllocation);
    void* memory = nullptr;
    if (posix_memalign(&memory, 256, size) != 0) return fail(cudaErrorMemoryAllocation);
    r.allocations[reinterpret_cast<uintptr_t>(memory)] = {current_device, size};
    d.memory_used += size;
    r.host_memory_used += size;
    *pointer = memory;
    return cudaSuccess;
}

cudaError_t cudaFree(void* pointer)
{
    if (!pointer) return cudaSuccess;
    runtime_state& r = runtime();
    allocation found;
    {
        // Taking the pointer out now claims it: a second free of it, even one that comes
        // while this one waits for the stream, finds nothing and fails instead of freeing
        // twice; so do copies asked for from now on. Its bytes stay counted until freed.
        std::lock_guard<std::mutex> guard(r.memory_lock);
        auto it = r.allocations.find(reinterpret_cast<uintptr_t>(pointer));
        if (it == r.allocations.end()) return fail(cudaErrorInvalidValue);
        found = it->second;
        r.allocations.erase(it);
    }
    // Work already queued may still use the memory.
    device_state& d = device(found.device);
    synchronise(d);
    std::lock_guard<std::mutex> guard(r.memory_lock);
    d.memory_used -= found.size;
    r.host_memory_used -= found.size;
    std::free(pointer);
    return cudaSuccess;
}

cudaError_t cudaMemcpyAsync(void* destination, const void* source, size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream)
{
    if (stream) return fail(cudaErrorInvalidResourceHandle);
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return fail(cudaErrorInvalidMemcpyDirection);
    if (count == 0) return cudaSuccess;
    if (!destination || !source) return fail(cudaErrorInvalidValue);
    if (kind == cudaMemcpyDefault) kind = resolve_direction(destination, source, count);
    if (!ranges_valid(destination, source, count, kind)) return fail(cudaErrorInvalidValue);

    device_state& d = device(current_device);
    const bool from_host = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyHostToHost;
    if ((from_host || count <= cpu_device_copy_at_call_bytes) &&
        copied_at_call(d, [&] { std::memcpy(destination, source, count); }))
        return cudaSuccess;
    if (from_host) {
        // The caller may reuse its buffer as soon as we return: take the bytes now.
        auto staged = std::make_shared<std::vector<uint8_t>>(static_cast<const uint8_t*>(source),
                                                              static_cast<const uint8_t*>(source) + count);
        enqueue(d, [destination, staged] { std::memcpy(destination, staged->data(), staged->size()); });
    } else {
        enqueue(d, [destination, source, count] { std::memcpy(destination, source, count); });
    }
    return cudaSuccess;
}

cudaError_t cudaMallocHost(void** pointer, size_t size)
{
    if (!pointer) return fail(cudaErrorInvalidValue);
    if (size == 0) {
        *pointer = nullptr;
        return cudaSuccess;
    }
    void* memory = nullptr;
    if (posix_memalign(&memory, 256, size) != 0) return fail(cudaErrorMemoryAllocation);
    runtime_state& r = runtime();
    std::lock_guard<std::mutex> guard(r.memory_lock);
    r.host_allocations[reinterpret_cast<uintptr_t>(memory)] = size;
    *pointer = memory;
    return cudaSuccess;
}

cudaError_t cudaFreeHost(void* pointer)
{
    if (!pointer) return cudaSuccess;
    runtime_state& r = runtime();
    {
        std::lock_guard<std::mutex> guard(r.memory_lock);
        if (!r.host_allocations.erase(reinterpret_cast<uintptr_t>(pointer))) return fail(cudaErrorInvalidValue);
    }
    // Work queued on any device may still copy into or out of it.
    std::vector<device_state*> made;
    {
        std::lock_guard<std::mutex> guard(r.devices_lock);
        for (device_state* d : r.devices)
            if (d) made.push_back(d);
    }
    for (device_state* d : made) synchronise(*d);
    std::free(pointer);
    return cudaSuccess;
}

cudaError_t cudaMemcpy2DAsync(void* destination, size_t destination_pitch, const void* source, size_t source_pitch,
                              size_t width, size_t height, cudaMemcpyKind kind, cudaStream_t stream)
{
    if (stream) return fail(cudaErrorInvalidResourceHandle);
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return fail(cudaErrorInvalidMemcpyDirection);
    if (width > destination_pitch || width > source_pitch) return fail(cudaErrorInvalidPitchValue);
    if (width == 0 || height == 0) return cudaSuccess;
    if (!destination || !source) return fail(cudaErrorInvalidValue);
    // The span from the first row's start to the last row's end.
    const size_t destination_span = (height - 1) * destination_pitch + width;
    const size_t source_span = (height - 1) * source_pitch + width;
    if (kind == cudaMemcpyDefault) kind = resolve_direction(destination, source, std::max(destination_span, source_span));
    const bool to_device = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
    const bool from_device = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
    if ((to_device && !inside_allocation(destination, destination_span)) ||
        (from_device && !inside_allocation(source, source_span)))
        return fail(cudaErrorInvalidValue);

    auto* to = static_cast<uint8_t*>(destination);
    const auto* from = static_cast<const uint8_t*>(source);
    device_state& d = device(current_device);
    const auto copy_rows = [to, destination_pitch, from, source_pitch, width, height] {
        for (size_t row = 0; row < height; row++)
            std::memcpy(to + row * destination_pitch, from + row * source_pitch, width);
    };
    if ((!from_device || width * height <= cpu_device_copy_at_call_bytes) && copied_at_call(d, copy_rows))
        return cudaSuccess;
    if (!from_device) {
        // The caller may reuse its buffer as soon as we return: take the rows now.
        auto staged = std::make_shared<std::vector<uint8_t>>();
        staged->reserve(width * height);
        for (size_t row = 0; row < height; row++)
            staged->insert(staged->end(), from + row * source_pitch, from + row * source_pitch + width);
        enqueue(d, [to, destination_pitch, width, height, staged] {
            for (size_t row = 0; row < height; row++)
                std::memcpy(to + row * destination_pitch, staged->data() + row * width, width);
        });
    } else {
        enqueue(d, copy_rows);
    }
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* destination, const void* source, size_t count, cudaMemcpyKind kind)
{
    const cudaError_t status = cudaMemcpyAsync(destination, source, count, kind, 0);
    if (status != cudaSuccess) return status;
    synchronise(device(current_device));
    return cudaSuccess;
}

cudaError_t cpu_device_copy_to_symbol(void* symbol, size_t symbol_size, const void* source, size_t count,
                                      size_t offset, cudaMemcpyKind kind)
{
    if (kind != cudaMemcpyHostToDevice && kind != cudaMemcpyDeviceToDevice && kind != cudaMemcpyDefault)
        return fail(cudaErrorInvalidMemcpyDirection);
    if (offset > symbol_size || count > symbol_size - offset) return fail(cudaErrorInvalidValue);
    if (count == 0) return cudaSuccess;
    if (!source) return fail(cudaErrorInvalidValue);
    // In stream order: kernels queued before the upload still see the old values.
    synchronise(device(current_device));
    uint8_t* target = static_cast<uint8_t*>(symbol) + offset;
    std::lock_guard<std::mutex> guard(runtime().symbol_lock);
    // Every device shares the one host copy. The set-ups of all devices upload the same
    // tables, so only the first upload writes; later ones read, and never race with kernels
    // that other devices are running over those tables.
    if (std::memcmp(target, source, count) != 0) std::memcpy(target, source, count);
    return cudaSuccess;
}

cudaError_t cudaStreamQuery(cudaStream_t stream)
{
    if (stream) return fail(cudaErrorInvalidResourceHandle);
    device_state& d = device(current_device);
    std::lock_guard<std::mutex> guard(d.lock);
    return drained(d) ? cudaSuccess : cudaErrorNotReady;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream)
{
    if (stream) return fail(cudaErrorInvalidResourceHandle);
    synchronise(device(current_device));
    return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize()
{
    synchronise(device(current_device));
    return cudaSuccess;
}

cudaError_t cudaGetLastError()
{
    const cudaError_t error = last_error;
    last_error = cudaSuccess;
    return error;
}

cudaError_t cudaPeekAtLastError() { return last_error; }

const char* cudaGetErrorString(cudaError_t error)
{
    switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "an argument is null or out of range";
    case cudaErrorMemoryAllocation: return "not enough device memory left";
    case cudaErrorInitializationError: return "the device could not be initialised";
    case cudaErrorInvalidConfiguration: return "launch configuration not possible on this device";
    case cudaErrorInvalidPitchValue: return "a copy's row is wider than its pitch";
    case cudaErrorInvalidSymbol: return "no such device symbol";
    case cudaErrorInvalidMemcpyDirection: return "unknown copy direction";
    case cudaErrorInsufficientDriver: return "no driver that this runtime can use";
    case cudaErrorNoDevice: return "no device present";
    case cudaErrorInvalidDevice: return "no device with that number";
    case cudaErrorInvalidResourceHandle: return "no such stream or handle";
    case cudaErrorNotReady: return "queued work has not finished yet";
    case cudaErrorLaunchFailure: return "a kernel failed while running";
    case cudaErrorUnknown: return "unknown device error";
    }
    return "unrecognised error code";
}

cudaError_t cpu_device_set_function_attribute(const void* kernel, cudaFuncAttribute attribute, int value)
{
    if (!kernel || attribute != cudaFuncAttributeMaxDynamicSharedMemorySize || value < 0 ||
        size_t(value) > cpu_device_max_shared_optin_bytes)
        return fail(cudaErrorInvalidValue);
    runtime_state& r = runtime();
    std::lock_guard<std::mutex> guard(r.attribute_lock);
    r.shared_optins[kernel] = size_t(value);
    return cudaSuccess;
}

namespace {

size_t dynamic_shared_limit(const void* kernel)
{
    runtime_state& r = runtime();
    std::lock_guard<std::mutex> guard(r.attribute_lock);
    const auto optin = r.shared_optins.find(kernel);
    return optin == r.shared_optins.end() ? cpu_device_max_shared_bytes : optin->second;
}

}  // namespace

cudaError_t cpu_device_launch_body(const void* kernel, dim3 grid, dim3 block, size_t shared_bytes,
                                   cudaStream_t stream, std::function<void(const cpu_block&)> body)
{
    if (stream) return fail(cudaErrorInvalidResourceHandle);
    const bool block_fits = block.x >= 1 && block.x <= cpu_device_max_block_threads && block.y == 1 && block.z == 1;
    const bool grid_fits = grid.x >= 1 && grid.x <= cpu_device_max_grid_x && grid.y == 1 && grid.z == 1;
    if (!block_fits || !grid_fits || (shared_bytes && shared_bytes > dynamic_shared_limit(kernel)))
        return fail(cudaErrorInvalidConfiguration);
    enqueue(device(current_device), [grid, block, shared_bytes, body = std::move(body)] {
        // One block at a time shares the dynamic shared memory; like a GPU's, it starts with
        // whatever the previous block left.
        std::unique_ptr<std::max_align_t[]> shared;
        if (shared_bytes)
            shared.reset(new std::max_align_t[(shared_bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)]);
        for (uint32_t b = 0; b < grid.x; b++) body(cpu_block{b, block.x, grid.x, shared.get()});
    });
    return cudaSuccess;
}

void cpu_device_set_memory_limit(int number, size_t bytes)
{
    if (!valid_device(number)) return;
    device_state& d = device(number);
    std::lock_guard<std::mutex> guard(runtime().memory_lock);
    d.memory_limit = bytes;
}

size_t cpu_device_memory_limit(int number)
{
    if (!valid_device(number)) return 0;
    runtime_state& r = runtime();
    device_state& d = device(number);
    std::lock_guard<std::mutex> guard(r.memory_lock);
    return std::min(d.memory_limit, r.host_memory);
}

void cpu_device_set_host_memory(size_t bytes)
{
    runtime_state& r = runtime();
    std::lock_guard<std::mutex> guard(r.memory_lock);
    r.host_memory = bytes;
}

size_t cpu_device_host_memory()
{
    runtime_state& r = runtime();
    std::lock_guard<std::mutex> guard(r.memory_lock);
    return r.host_memory;
}

void cpu_device_sleep_while_busy(int64_t microseconds)
{
    if (microseconds <= 0) return;
    device_state& d = device(current_device);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    std::unique_lock<std::mutex> held(d.lock);
    if (!drained(d)) d.counts.host_waits++;
    d.drained.wait_until(held, deadline, [&d] { return drained(d); });
}

int cpu_device_waiting_threads(int number)
{
    if (!valid_device(number)) return 0;
    device_state& d = device(number);
    std::lock_guard<std::mutex> guard(d.lock);
    return d.waiting;
}

cpu_device_stream_counts cpu_device_counts(int number)
{
    if (!valid_device(number)) return {};
    device_state& d = device(number);
    std::lock_guard<std::mutex> guard(d.lock);
    return d.counts;
}
