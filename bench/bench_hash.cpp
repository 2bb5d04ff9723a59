// The host hash primitives, one compression or absorb per iteration, and the host M7
// reference, one whole header per iteration. Each call feeds on the previous state, so the
// compiler can neither hoist nor drop the work.
#include <benchmark/benchmark.h>

#include <cstring>

#include "gpu/device/byte_order.h"
#include "gpu/hash/haval256.h"
#include "gpu/hash/keccak512.h"
#include "gpu/hash/ripemd160.h"
#include "gpu/hash/sha256.h"
#include "gpu/hash/sha512.h"
#include "gpu/hash/tiger.h"
#include "gpu/hash/whirlpool.h"
#include "gpu/m7_reference.h"

namespace {

// A fixed, repeatable message for the benchmarks. The factor 29 is odd, so all 128 bytes differ
// modulo 256; the size covers the largest blocks used here, sixteen 64-bit words for SHA-512 and
// thirty-two 32-bit words for HAVAL.
struct block_bytes {
    uint8_t bytes[128];
    block_bytes()
    {
        for (int i = 0; i < 128; i++) bytes[i] = uint8_t(i * 29 + 7);
    }
};

void bench_sha256_compress(benchmark::State& state)
{
    const block_bytes block;
    uint32_t h[8];
    // Set once, before the timed loop: h then carries each result into the next compression, so
    // later iterations run on from a chained state, not from the initial one.
    std::memcpy(h, sha256_initial_state, sizeof h);
    for (auto _ : state) {
        sha256_compress(block.bytes, h);
        // Makes the compiler treat h as used, so the compression cannot be dropped although
        // nothing reads the final state.
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(bench_sha256_compress);

void bench_sha512_transform(benchmark::State& state)
{
    const block_bytes block;
    uint64_t h[8], m[16];
    std::memcpy(h, sha512_initial_state, sizeof h);
    // The message words are decoded ahead of the loop, so the figure covers the transform without
    // the byte-order conversion; bench_sha256_compress, by contrast, hands over raw bytes.
    for (int i = 0; i < 16; i++) m[i] = load_be64(block.bytes + 8 * i);
    for (auto _ : state) {
        sha512_transform(h, m, sha512_round_constants);
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(bench_sha512_transform);

void bench_keccak512_absorb_block(benchmark::State& state)
{
    block_bytes block;
    uint64_t lanes[25];
    for (auto _ : state) {
        keccak512_absorb_block(block.bytes, lanes);
        benchmark::DoNotOptimize(lanes);
        // Puts the low byte of the first lane back into the message, so the next absorb gets an
        // input that depends on this one's result. This is why block is not const here.
        block.bytes[0] = uint8_t(lanes[0]);
    }
}
BENCHMARK(bench_keccak512_absorb_block);

void bench_whirlpool_compress(benchmark::State& state)
{
    const block_bytes block;
    // Whirlpool's standard initial state is all zero, so there is no constant to copy.
    uint64_t h[8] = {};
    for (auto _ : state) {
        whirlpool_compress(block.bytes, h);
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(bench_whirlpool_compress);

void bench_haval256_5_transform(benchmark::State& state)
{
    const block_bytes block;
    uint32_t h[8], m[32];
    std::memcpy(h, haval_initial_state, sizeof h);
    // Fills all 32 words from the 128 bytes, in the host's byte order and outside the timing.
    std::memcpy(m, block.bytes, sizeof m);
    for (auto _ : state) {
        haval256_5_transform(h, m);
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(bench_haval256_5_transform);

void bench_tiger_compress(benchmark::State& state)
{
    const block_bytes block;
    uint64_t h[3];
    std::memcpy(h, tiger_initial_state, sizeof h);
    for (auto _ : state) {
        tiger_compress(block.bytes, h);
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(bench_tiger_compress);

void bench_ripemd160_compress(benchmark::State& state)
{
    const block_bytes block;
    uint32_t h[5];
    std::memcpy(h, ripemd160_initial_state, sizeof h);
    for (auto _ : state) {
        ripemd160_compress(block.bytes, h);
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(bench_ripemd160_compress);

// One whole M7 per iteration on successive nonces, as a search would run.
void bench_m7_reference(benchmark::State& state)
{
    block_bytes block;
    uint8_t header[m7_header_size];
    // Copies sizeof header bytes out of the block, so m7_header_size must not exceed the block's
    // 128 bytes.
    std::memcpy(header, block.bytes, sizeof header);
    m7_result result;
    uint32_t nonce_hi = 0;
    for (auto _ : state) {
        // The iterations are not chained through a digest here; the changing nonce gives each one
        // a new header. The first uses nonce 0, and the unsigned counter would wrap to 0 after
        // 2^32 iterations.
        m7_set_nonce_hi(header, nonce_hi++);
        m7_hash(header, &result);
        benchmark::DoNotOptimize(result.hash_hi64);
    }
    // One item is one header, so the reported items per second are whole M7 hashes per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bench_m7_reference);

// The exact product alone, the reference's one step that is not a hash.
void bench_m7_product(benchmark::State& state)
{
    block_bytes block;
    uint8_t header[m7_header_size];
    std::memcpy(header, block.bytes, sizeof header);
    m7_result result;
    // One untimed hash fills result.digest_words, so the product is measured on real digests. The
    // loop only reads them, and every iteration multiplies the same operands.
    m7_hash(header, &result);
    uint64_t product[m7_product_words];
    for (auto _ : state) {
        m7_product(result.digest_words, product);
        benchmark::DoNotOptimize(product);
    }
}
BENCHMARK(bench_m7_product);

}  // namespace
