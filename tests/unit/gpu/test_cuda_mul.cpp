// The product kernels on the CPU device: every word-count pair a batch uses and the edges of
// the schoolbook method (zero, one and all-ones words, zero or small top words, many zero
// words, equal counts, the operands in either order), each nonce index with operands of its
// own, against products computed from 32-bit pieces; then the six products of a batch chained
// on real digests against the host reference. Every test runs on every path of the CPU device
// this processor has: the mulx path has windows of 3, 4, 6 and 8 words, the batch's six shapes
// unrolled, any other long count walked, and the per-thread functions for the other counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gpu/device/cuda_api.h"
#include "gpu/units.h"
#include "gpu/m7_reference.h"
#include "gpu/scrapvane.h"
#include "tests/unit/device/cpu_paths.h"
#include "tests/unit/device/device_test_support.h"
#include "tests/unit/gpu/batch_check.h"

namespace {

using number = std::vector<uint64_t>;

// a * b on 32-bit pieces with 64-bit column sums: a method of its own, not the kernels'.
number exact_product(const number& a, const number& b)
{
    std::vector<uint32_t> x, y;
    for (uint64_t w : a) x.insert(x.end(), {uint32_t(w), uint32_t(w >> 32)});
    for (uint64_t w : b) y.insert(y.end(), {uint32_t(w), uint32_t(w >> 32)});
    std::vector<uint32_t> r(x.size() + y.size(), 0);
    for (size_t i = 0; i < x.size(); i++) {
        uint64_t carry = 0;
        for (size_t j = 0; j < y.size(); j++) {
            const uint64_t t = uint64_t(x[i]) * y[j] + r[i + j] + carry;
            r[i + j] = uint32_t(t);
            carry = t >> 32;
        }
        r[i + y.size()] = uint32_t(carry);
    }
    number out(a.size() + b.size());
    for (size_t k = 0; k < out.size(); k++) out[k] = uint64_t(r[2 * k]) | (uint64_t(r[2 * k + 1]) << 32);
    return out;
}

constexpr uint64_t ones = ~uint64_t(0);

// Operand shapes of words words, for the nonce index that asks for shape s.
number operand(uint32_t words, uint32_t s, std::mt19937_64& random)
{
    number v(words);
    for (uint64_t& w : v) w = random();
    switch (s % 10) {
    case 0: break;                                                       // random
    case 1: std::fill(v.begin(), v.end(), ones); break;                  // the largest carries
    case 2: v.back() = 0; break;                                         // a zero top word
    case 3: v.back() = 1; break;                                         // a small top word
    case 4: for (size_t k = 0; k + 1 < v.size(); k += 2) v[k] = 0; break;  // every other word zero
    case 5: std::fill(v.begin(), v.end() - 1, 0); break;                 // only the top word
    case 6: std::fill(v.begin() + 1, v.end(), 0); break;                 // only word 0
    case 7: std::fill(v.begin(), v.end(), 0); break;                     // zero
    case 8: std::fill(v.begin(), v.end(), 0); v[0] = 1; break;           // one
    case 9: for (uint64_t& w : v) w = random() % 3 == 0 ? ones : 0; break;  // runs of ones and zeros
    }
    return v;
}

// Per nonce index the two operands and the expected product, in the batch layout.
struct product_batch {
    int32_t threads;
    uint32_t a_words, b_words;
    std::vector<uint64_t> a, b, expected;
};

product_batch make_batch(int32_t threads, uint32_t a_words, uint32_t b_words, uint64_t seed)
{
    std::mt19937_64 random(seed);
    const size_t n = size_t(threads), out_words = a_words + b_words;
    product_batch batch{threads, a_words, b_words, std::vector<uint64_t>(a_words * n), std::vector<uint64_t>(b_words * n),
                        std::vector<uint64_t>(out_words * n)};
    for (size_t i = 0; i < n; i++) {
        // Shapes paired so that every shape of a meets every shape of b within 100 indexes.
        const number a = operand(a_words, uint32_t(i % 10), random), b = operand(b_words, uint32_t(i / 10 % 10), random);
        const number p = exact_product(a, b);
        for (size_t k = 0; k < a_words; k++) batch.a[k * n + i] = a[k];
        for (size_t k = 0; k < b_words; k++) batch.b[k * n + i] = b[k];
        for (size_t k = 0; k < out_words; k++) batch.expected[k * n + i] = p[k];
    }
    return batch;
}

// Runs the kernel over the batch into a buffer that reaches past the product's words with a
// pattern; returns the buffer.
std::vector<uint64_t> run_product(const product_kernel& kernel, const product_batch& batch)
{
    device_buffer<uint64_t> a(batch.a), b(batch.b);
    device_buffer<uint64_t> out(std::vector<uint64_t>(batch.expected.size() + 1024, batch_pattern));
    kernel.launch(batch.threads, batch.a_words, batch.b_words, a.get(), b.get(), out.get());
    return out.read();
}

void expect_product(const product_kernel& kernel, int32_t threads, uint32_t a_words, uint32_t b_words)
{
    const product_batch batch = make_batch(threads, a_words, b_words, a_words * 1000 + b_words);
    const std::vector<uint64_t> got = run_product(kernel, batch);
    const size_t n = size_t(threads);
    size_t wrong = 0;
    for (size_t i = 0; i < n; i++)
        for (size_t k = 0; k < a_words + b_words; k++)
            if (got[k * n + i] != batch.expected[k * n + i] && wrong++ < 5)
                ADD_FAILURE() << kernel.name << " " << a_words << "x" << b_words << ": nonce index " << i << " shapes "
                              << i % 10 << "/" << i / 10 % 10 << " word " << k;
    EXPECT_EQ(wrong, 0u) << kernel.name << " " << a_words << "x" << b_words;
    for (size_t k = batch.expected.size(); k < got.size(); k++)
        ASSERT_EQ(got[k], batch_pattern) << kernel.name << " " << a_words << "x" << b_words << ": wrote past the product, word " << k;
}

struct pair_case {
    const product_kernel& kernel;
    uint32_t a_words, b_words;
};

// The batch's six products first, then equal counts and each pair with its operands swapped;
// then the windows' other long counts (the long count equal to the short one, one more, odd and
// even) and short counts without a window.
const pair_case pair_cases[] = {
    {gpu_mulT4_kernel, 8, 8},  {gpu_mulT4_kernel, 8, 16}, {gpu_mulT4_kernel, 4, 24}, {gpu_mulT4_kernel, 4, 28},
    {gpu_mul_kernel, 3, 32},   {gpu_mul_kernel, 3, 35},   {gpu_mulT4_kernel, 16, 8}, {gpu_mulT4_kernel, 28, 4},
    {gpu_mulT4_kernel, 2, 2},  {gpu_mulT4_kernel, 16, 16}, {gpu_mul_kernel, 35, 3},  {gpu_mul_kernel, 1, 1},
    {gpu_mul_kernel, 3, 3},    {gpu_mul_kernel, 8, 8},    {gpu_mul_kernel, 8, 16},   {gpu_mul_kernel, 4, 28},
    {gpu_mul_kernel, 4, 4},    {gpu_mul_kernel, 4, 5},    {gpu_mul_kernel, 7, 3},    {gpu_mul_kernel, 3, 36},
    {gpu_mul_kernel, 9, 8},    {gpu_mul_kernel, 8, 38},   {gpu_mulT4_kernel, 4, 4},  {gpu_mulT4_kernel, 8, 10},
    {gpu_mulT4_kernel, 30, 4}, {gpu_mulT4_kernel, 6, 24}, {gpu_mul_kernel, 2, 9},    {gpu_mul_kernel, 5, 7},
    {gpu_mul_kernel, 16, 12},  {gpu_mul_kernel, 6, 32},   {gpu_mul_kernel, 6, 6},    {gpu_mul_kernel, 7, 6},
};

// The paths as the tests' messages name them.
std::string path_label(const cpu_features& path)
{
    std::string label = "path";
    if (path.sha_ni) label += " sha";
    if (path.avx2) label += " avx2";
    if (path.bmi2) label += " bmi2";
    if (path.adx) label += " adx";
    return path.sha_ni || path.avx2 || path.bmi2 || path.adx ? label : "portable path";
}

class ProductKernels : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(cudaSetDevice(0), cudaSuccess); }
};

TEST_F(ProductKernels, EveryPairGivesTheExactProductForEveryShape)
{
    // 1,000 nonce indexes: every pair of operand shapes ten times, and a last block of 512
    // that is not full.
    for (const cpu_features& path : cpu_paths_to_test()) {
        scoped_cpu_path taken(path);
        SCOPED_TRACE(path_label(path));
        for (const pair_case& c : pair_cases) expect_product(c.kernel, 1000, c.a_words, c.b_words);
    }
}

TEST_F(ProductKernels, SmallThreadCountsAndPartialBlocks)
{
    for (const cpu_features& path : cpu_paths_to_test()) {
        scoped_cpu_path taken(path);
        SCOPED_TRACE(path_label(path));
        for (const pair_case& c : {pair_cases[0], pair_cases[5], pair_cases[17]})
            for (int32_t threads : {1, 2, 511, 513}) expect_product(c.kernel, threads, c.a_words, c.b_words);
    }
}

TEST_F(ProductKernels, LimbKernelOnOddCountsIsTheSameOnEveryPath)
{
    // The limb kernel drops an odd count's top word (the batch never asks for one); the fast
    // paths must leave those counts to the limb function, whose result is the portable one.
    for (const auto& [a_words, b_words] : {std::pair<uint32_t, uint32_t>{3, 32}, {8, 3}, {5, 8}}) {
        const product_batch batch = make_batch(700, a_words, b_words, 77);
        std::vector<uint64_t> portable;
        {
            scoped_cpu_path taken(cpu_features{});
            portable = run_product(gpu_mulT4_kernel, batch);
        }
        for (const cpu_features& path : cpu_paths_to_test()) {
            scoped_cpu_path taken(path);
            EXPECT_EQ(run_product(gpu_mulT4_kernel, batch), portable) << path_label(path) << " " << a_words << "x" << b_words;
        }
    }
}

TEST_F(ProductKernels, NoThreadsRunsNothing)
{
    for (const cpu_features& path : cpu_paths_to_test())
    for (const pair_case& c : {pair_cases[0], pair_cases[5]}) {
        scoped_cpu_path taken(path);
        device_buffer<uint64_t> in(std::vector<uint64_t>(64, 1));
        device_buffer<uint64_t> out(std::vector<uint64_t>(128, batch_pattern));
        (void)cudaGetLastError();
        c.kernel.launch(0, c.a_words, c.b_words, in.get(), in.get(), out.get());
        const std::vector<uint64_t> got = out.read();
        EXPECT_EQ(std::count(got.begin(), got.end(), batch_pattern), 128) << c.kernel.name;
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << c.kernel.name << ": an empty grid is refused";
    }
}

TEST_F(ProductKernels, BatchChainOnRealDigestsEqualsTheHostProduct)
{
    // The batch's six products (its table of steps, in order, as separate kernels over
    // buffers, the running product in two used alternately) on the digests of real headers
    // (the host reference's), against the host reference's product.
    const int32_t threads = 700;
    const size_t n = size_t(threads);
    const std::vector<uint8_t> header = test_header(0xfffffe00u, 0x0badcafeu);
    std::vector<std::vector<uint64_t>> digests(7, std::vector<uint64_t>(8 * n));
    std::vector<m7_result> reference(n);
    for (uint32_t i = 0; i < uint32_t(threads); i++) {
        uint8_t h[m7_header_size];
        m7_thread_header(header.data(), i, h);
        m7_hash(h, &reference[i]);
        for (size_t d = 0; d < 7; d++)
            for (size_t k = 0; k < 8; k++) digests[d][k * n + i] = reference[i].digest_words[d][k];
    }
    std::vector<std::unique_ptr<device_buffer<uint64_t>>> bufs;
    for (const auto& d : digests) bufs.push_back(std::make_unique<device_buffer<uint64_t>>(d));
    for (const cpu_features& path : cpu_paths_to_test()) {
        scoped_cpu_path taken(path);
        device_buffer<uint64_t> p0(std::vector<uint64_t>(38 * n, batch_pattern)),
            p1(std::vector<uint64_t>(38 * n, batch_pattern));
        uint64_t* running[2] = {p0.get(), p1.get()};
        for (size_t k = 0; k < std::size(product_steps); k++) {
            const product_step& step = product_steps[k];
            const uint64_t* b = step.b == running_product ? running[(k + 1) % 2] : bufs[size_t(step.b)]->get();
            (step.limbs ? gpu_mulT4_kernel : gpu_mul_kernel)
                .launch(threads, step.a_words, step.b_words, bufs[size_t(step.a)]->get(), b, running[k % 2]);
        }
        const std::vector<uint64_t> product = p1.read();
        for (size_t i = 0; i < n; i++)
            for (size_t k = 0; k < 38; k++)
                ASSERT_EQ(product[k * n + i], reference[i].product[k])
                    << path_label(path) << " nonce index " << i << " word " << k;
    }
}

}  // namespace

namespace {

TEST(ProductSteps, AreTheBatchsChainOfSixProducts)
{
    // Written from the chain ((((((SHA-512 x Keccak-512) x Whirlpool) x SHA-256) x HAVAL) x
    // Tiger) x RIPEMD-160), not read from the table, so that a wrong row fails.
    // The first three-word operands go on words: the limb form would lose their top word.
    struct expected_step {
        bool limbs;
        uint32_t a_words, b_words;
        int32_t a, b;
    } expected[] = {
        {true, 8, 8, m7_sha512, m7_keccak512},
        {true, 8, 16, m7_whirlpool, running_product},
        {true, 4, 24, m7_sha256, running_product},
        {true, 4, 28, m7_haval256, running_product},
        {false, 3, 32, m7_tiger, running_product},
        {false, 3, 35, m7_ripemd160, running_product},
    };
    ASSERT_EQ(std::size(product_steps), std::size(expected));
    for (size_t k = 0; k < std::size(expected); k++) {
        const product_step& s = product_steps[k];
        const expected_step& e = expected[k];
        EXPECT_EQ(s.limbs, e.limbs) << k;
        EXPECT_EQ(s.a_words, e.a_words) << k;
        EXPECT_EQ(s.b_words, e.b_words) << k;
        EXPECT_EQ(s.a, e.a) << k;
        EXPECT_EQ(s.b, e.b) << k;
    }
    for (const product_kernel* k : {&gpu_mul_kernel, &gpu_mulT4_kernel}) {
        EXPECT_EQ(k->geometry.block_threads, 512) << k->name;
        EXPECT_EQ(k->geometry.shared_bytes, 0u) << k->name;
        EXPECT_EQ(k->geometry.blocks(524288), 1024u) << k->name;
    }
}

}  // namespace
