// The facade's kernel-shell macros on the CPU device: per-thread loops with the block's and the
// grid's indexes, block scratch arrays with barriers and atomic OR, staged tables read in
// place, dynamic shared memory, and constant symbols.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/device/cuda_api.h"

namespace {

TOLLARD_CONSTANT(uint32_t, test_table_a, 256);
TOLLARD_CONSTANT(uint32_t, test_table_b, 256);

// A check kernel's shape: each block of 512 reduces its verdicts into 16 flag words in shared
// memory and stores them at 128 words per block.
TOLLARD_KERNEL(flag_below, int32_t n, const uint32_t* values, uint32_t* bitmap, uint32_t limit)
{
    TOLLARD_SHARED_ARRAY(uint32_t, flags, 16);
    TOLLARD_FOR_EACH_THREAD(local, i)
        if (local < 16) flags[local] = 0;
    TOLLARD_BARRIER();
    TOLLARD_FOR_EACH_THREAD(local, i)
        if (i < n && values[i] < limit) TOLLARD_ATOMIC_OR(&flags[local / 32], 1u << (local % 32));
    TOLLARD_BARRIER();
    TOLLARD_FOR_EACH_THREAD(local, i)
        if (local < 16) bitmap[TOLLARD_BLOCK_INDEX * 128 + uint32_t(local)] = flags[local];
}

// Each thread writes its value into the block's dynamic shared memory; after the barrier it
// reads its mirror's, so a missing barrier would show as stale values.
TOLLARD_KERNEL(mirror_in_block, const uint32_t* in, uint32_t* out)
{
    TOLLARD_DYNAMIC_SHARED(uint32_t, scratch);
    TOLLARD_FOR_EACH_THREAD(local, i) scratch[local] = in[i];
    TOLLARD_BARRIER();
    TOLLARD_FOR_EACH_THREAD(local, i) out[i] = scratch[255 - local];
}

TOLLARD_KERNEL(sum_of_tables, uint32_t* out)
{
    TOLLARD_SHARED_TABLE(uint32_t, a, test_table_a, 256);
    TOLLARD_SHARED_TABLES(uint32_t, ab, 256, test_table_a, test_table_b);
    TOLLARD_BARRIER();
    TOLLARD_FOR_EACH_THREAD(local, i) out[i] = a[local] + ab[1][local] + ab[0][255 - local];
}

// Per thread: a continue skips the thread's store, a break ends its pass after one, and the
// threads after it still run, as each GPU thread runs the statement on its own.
TOLLARD_KERNEL(break_and_continue, int32_t n, uint32_t* out)
{
    TOLLARD_FOR_EACH_THREAD(local, i)
    {
        if (i >= n) break;
        if (i % 3 == 0) continue;
        out[i] = 1;
        if (i % 3 == 1) break;
        out[i] = 2;
    }
}

class CudaApi : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(cudaSetDevice(0), cudaSuccess); }

    template <typename T> T* device_copy(const std::vector<T>& host)
    {
        T* p = nullptr;
        EXPECT_EQ(cudaMalloc(&p, host.size() * sizeof(T)), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(p, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
        allocations_.push_back(p);
        return p;
    }

    template <typename T> std::vector<T> host_copy(const T* p, size_t count)
    {
        std::vector<T> out(count);
        EXPECT_EQ(cudaMemcpy(out.data(), p, count * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
        return out;
    }

    void TearDown() override
    {
        for (void* p : allocations_) EXPECT_EQ(cudaFree(p), cudaSuccess);
    }

private:
    std::vector<void*> allocations_;
};

TEST_F(CudaApi, BlockReductionThroughSharedFlagsAndBarriers)
{
    const int32_t n = 1000;  // two blocks of 512, the second one partly past n
    std::vector<uint32_t> values(1024);
    for (size_t i = 0; i < values.size(); i++) values[i] = uint32_t((i * 2654435761u) >> 8) % 1000;
    const uint32_t limit = 300;
    uint32_t* device_values = device_copy(values);
    uint32_t* bitmap = device_copy(std::vector<uint32_t>(256, 0xdeadbeef));

    TOLLARD_LAUNCH(flag_below, (n + 511) / 512, 512, 0, n, device_values, bitmap, limit);
    const std::vector<uint32_t> got = host_copy(bitmap, 256);

    std::vector<uint32_t> expected(256, 0xdeadbeef);  // words 16..127 of each block untouched
    for (int b = 0; b < 2; b++)
        for (int w = 0; w < 16; w++) {
            uint32_t word = 0;
            for (int bit = 0; bit < 32; bit++) {
                const int i = b * 512 + w * 32 + bit;
                if (i < n && values[size_t(i)] < limit) word |= 1u << bit;
            }
            expected[size_t(b * 128 + w)] = word;
        }
    EXPECT_EQ(got, expected);
}

TEST_F(CudaApi, BarrierSeparatesTheBlockPhases)
{
    std::vector<uint32_t> in(768);
    for (size_t i = 0; i < in.size(); i++) in[i] = uint32_t(i * 3 + 1);
    const uint32_t* device_in = device_copy(in);
    uint32_t* out = device_copy(std::vector<uint32_t>(768, 0));
    TOLLARD_LAUNCH(mirror_in_block, 3, 256, 256 * sizeof(uint32_t), device_in, out);
    const std::vector<uint32_t> got = host_copy(out, 768);
    for (size_t i = 0; i < in.size(); i++) ASSERT_EQ(got[i], in[i / 256 * 256 + 255 - i % 256]) << i;
}

TEST_F(CudaApi, StagedTablesReadTheConstantSymbols)
{
    std::vector<uint32_t> a(256), b(256);
    for (uint32_t i = 0; i < 256; i++) a[i] = i * i, b[i] = 100000 + i;
    ASSERT_EQ(cudaMemcpyToSymbol(test_table_a, a.data(), 1024), cudaSuccess);
    ASSERT_EQ(cudaMemcpyToSymbol(test_table_b, b.data(), 1024), cudaSuccess);
    uint32_t* out = device_copy(std::vector<uint32_t>(512, 0));
    TOLLARD_LAUNCH(sum_of_tables, 2, 256, 0, out);
    const std::vector<uint32_t> got = host_copy(out, 512);
    for (uint32_t i = 0; i < 512; i++) ASSERT_EQ(got[i], a[i % 256] + b[i % 256] + a[255 - i % 256]) << i;
}

TEST_F(CudaApi, BreakAndContinueEndOnlyTheirThreadsPass)
{
    const int32_t n = 700;  // two blocks of 512, threads from 700 on stop at the first break
    uint32_t* out = device_copy(std::vector<uint32_t>(1024, 7));
    TOLLARD_LAUNCH(break_and_continue, 2, 512, 0, n, out);
    const std::vector<uint32_t> got = host_copy(out, 1024);
    for (int32_t i = 0; i < 1024; i++) {
        const uint32_t expected = i >= n ? 7 : i % 3 == 0 ? 7 : i % 3 == 1 ? 1 : 2;
        ASSERT_EQ(got[size_t(i)], expected) << "thread " << i;
    }
}

}  // namespace
