// The Tiger digest unit (padding byte 0x01, not Tiger2's 0x80): its S-boxes, the digest kernel
// over a batch of nonces, the set-up and the batch wrapper. The 122 bytes pad to three 64-byte
// blocks; block 1 holds no nonce, so the host compresses it once per batch and every GPU
// thread compresses blocks 2 and 3.
#include <cstring>
#include <vector>

#include "gpu/device/byte_order.h"
#include "gpu/device/cuda_api.h"
#include "gpu/device/gpu_assert.h"
#include "gpu/device/lanes.h"
#include "gpu/hash/tiger.h"
#include "gpu/launch_geometry.h"
#include "gpu/m7_header.h"
#include "gpu/scrapvane.h"
#include "gpu/units.h"

// The S-boxes t1..t4 as published with Tiger.
TOLLARD_CONSTANT(uint64_t, T1, 256);
TOLLARD_CONSTANT(uint64_t, T2, 256);
TOLLARD_CONSTANT(uint64_t, T3, 256);
TOLLARD_CONSTANT(uint64_t, T4, 256);

namespace {

constexpr const char* unit_name = "cuda_tiger";

// 512 threads: a block's 96 KiB of tables leave room for one block an SM (16 warps), and its
// staging is shared by twice the nonces of 256.
constexpr launch_geometry tiger_geometry{512, 0};

// What the batch uploads after the 192 bytes of midstate and padded blocks: a, b, c after the
// first six rounds of block 2, which read only x0..x5 (header bytes 64..111), the same for
// every nonce.
constexpr size_t round6_offset = tiger_input_bytes;
constexpr size_t input_bytes = round6_offset + 3 * 8;

// On a GPU the S-boxes lie in dynamic shared memory as interleaved copies, in regions of 256
// rows of 16 slots (32 KiB): entry x of the copy in slot s of region r at
// sboxes[r * 4096 + 16x + s], so every copy is read with stride 16. A half-warp's 16 lanes read
// slot lane mod 16 of a table in 16 copies (one bank pair each: 2 wavefronts a warp) and slot
// lane mod 8 of one in 8 (two lanes a bank pair: about 4). With the opt-in to more than 48 KiB,
// three regions (96 KiB, sm_80 and newer: S-boxes 1 and 2 in 16 copies, 3 and 4 in 8, 3.0
// wavefronts a lookup) or two (64 KiB, all that sm_75 allows: all four in 8, 4.0); 4 copies of
// each in 32 KiB of static shared memory took 5.3. See the layouts measured in docs/gpu.md.
constexpr unsigned sbox_stride = 16;
constexpr unsigned sbox_region_words = 256 * sbox_stride;

// Where S-box `table` (0..3) lies in a layout of `regions` regions: its region, its first slot
// and its copies (the slots first .. first + copies - 1).
struct sbox_place {
    unsigned region, first_slot, copies;
};
TOLLARD_HD constexpr sbox_place sbox_place_of(unsigned regions, unsigned table)
{
    if (regions == 3 && table < 2) return {table, 0, 16};
    if (regions == 3) return {2, 8 * (table - 2), 8};
    return {table / 2, 8 * (table % 2), 8};
}

TOLLARD_HD constexpr uint32_t sbox_shared_bytes(unsigned regions)
{
    return uint32_t(regions * sbox_region_words * sizeof(uint64_t));
}

// Stages S-box `table` (source) in its copies with the threads first, first + step, ...: each
// reads an entry once and writes its copies, copy c of entry x into slot (c + x) mod copies of
// the copies' slots, so that the 16 lanes of a half-warp (16 consecutive entries) write 16
// different bank pairs at every step.
TOLLARD_HD void stage_sbox(uint64_t* sboxes, unsigned regions, unsigned table, const uint64_t* source, unsigned first,
                           unsigned step)
{
    const sbox_place p = sbox_place_of(regions, table);
    uint64_t* const row0 = sboxes + p.region * sbox_region_words + p.first_slot;
    for (unsigned x = first; x < 256; x += step) {
        const uint64_t entry = source[x];
        for (unsigned c = 0; c < p.copies; c++) row0[x * sbox_stride + (c + x) % p.copies] = entry;
    }
}

TOLLARD_HD void stage_sboxes(uint64_t* sboxes, unsigned regions, const uint64_t* t1, const uint64_t* t2,
                             const uint64_t* t3, const uint64_t* t4, unsigned first, unsigned step)
{
    stage_sbox(sboxes, regions, 0, t1, first, step);
    stage_sbox(sboxes, regions, 1, t2, first, step);
    stage_sbox(sboxes, regions, 2, t3, first, step);
    stage_sbox(sboxes, regions, 3, t4, first, step);
}

// Thread `local`'s copy of S-box `table`, read with stride sbox_stride.
TOLLARD_HD const uint64_t* sbox_copy(const uint64_t* sboxes, unsigned regions, unsigned table, int32_t local)
{
    const sbox_place p = sbox_place_of(regions, table);
    return sboxes + p.region * sbox_region_words + p.first_slot + unsigned(local) % p.copies;
}

#if !defined(__CUDA_ARCH__) || __CUDA_ARCH__ >= 800
constexpr unsigned device_sbox_regions = 3;
#else
constexpr unsigned device_sbox_regions = 2;
#endif

// Thread t's digest: its nonce is start_nonce with t added to nonce_hi (no carry out). The
// state a, b, c starts from input words 0..2 (the midstate; words 3..7 are never read);
// block 2 is input words 8..15 with x6 (header bytes 112..119, never read from input) replaced
// by the nonce, resumed after its sixth round from the batch's a, b, c; block 3 is input
// words 16..23. t1..t4 are the S-boxes (entry x at t[x * stride]). Stores a, b, c (digest bytes
// 8k..8k+7, little-endian) and five zero words at digests[k * threads + t].
template <unsigned stride, typename word = uint64_t>
TOLLARD_HD void tiger_hash_242_thread(int32_t t, int32_t threads, uint64_t start_nonce, const uint64_t* input,
                                      uint64_t* digests, const uint64_t* t1, const uint64_t* t2, const uint64_t* t3,
                                      const uint64_t* t4)
{
    const word nonce = thread_nonces<word>(start_nonce, t);
    word state[3] = {splat<word>(input[0]), splat<word>(input[1]), splat<word>(input[2])}, m[8];
    const word abc[3] = {splat<word>(input[round6_offset / 8]), splat<word>(input[round6_offset / 8 + 1]),
                         splat<word>(input[round6_offset / 8 + 2])};
    for (int i = 0; i < 8; i++) m[i] = i == 6 ? nonce : splat<word>(input[8 + i]);
    tiger_transform_from_round6<stride, word>(state, abc, m, t1, t2, t3, t4);
#if TOLLARD_X86_PATHS
    if constexpr (tiger_own_pass<word>)
        tiger_transform_shared_block<word>(state, input + 16, t1);
    else
#endif
    {
        for (int i = 0; i < 8; i++) m[i] = splat<word>(input[16 + i]);
        tiger_transform<stride, word>(state, m, t1, t2, t3, t4);
    }

    const uint32_t n = uint32_t(threads), i = uint32_t(t);
    for (uint32_t w = 0; w < 3; w++) lane_store(digests + (w * n + i), state[w]);
    for (uint32_t w = 3; w < 8; w++) lane_store(digests + (w * n + i), splat<word>(0));
}

#if TOLLARD_X86_PATHS
// The CPU device's form: the nonces of three consecutive threads a pass (tiger_x86_lanes: the
// rounds in assembly, a, b and c of all three in registers), the last one or two alone; the
// per-thread function compiled whole (flatten). The S-boxes are the host's (the words the
// set-up uploads), read as one array. Two nonces a pass in C++ (tiger_lanes<2>) ran about 4 %
// slower; three or four in C++ slower still (g++ spills and moves them through SSE registers).
// The rounds' assembly takes all fifteen general registers, so the frame pointer is omitted
// here even in a build that keeps it elsewhere.
TOLLARD_TARGET("bmi2") __attribute__((optimize("omit-frame-pointer")))
TOLLARD_KERNEL(tiger_gpu_hash_242_bmi2, int32_t threads, uint64_t start_nonce, const uint64_t* input,
               uint64_t* digests)
{
    TOLLARD_FOR_EACH_LANE_GROUP(tiger_x86_lanes, threads, t,
                                (tiger_hash_242_thread<1, lane_word>(t, threads, start_nonce, input, digests,
                                                                     tiger_sboxes[0], tiger_sboxes[1],
                                                                     tiger_sboxes[2], tiger_sboxes[3])));
}
#endif

}  // namespace

// On a GPU the block first stages the S-boxes in its dynamic shared memory (sbox_shared_bytes
// of this architecture's regions, which the launch gives), and every thread, the surplus ones
// included, passes the barrier before any leaves. The CPU device reads the host's tables.
TOLLARD_BOUNDED_KERNEL(tiger_geometry.block_threads, tiger_gpu_hash_242, int32_t threads, uint64_t start_nonce,
                       const uint64_t* input, uint64_t* digests)
{
    TOLLARD_CPU_FAST_PATH(bmi2, tiger_gpu_hash_242_bmi2, threads, start_nonce, input, digests);
#if TOLLARD_CPU_DEVICE
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (t < threads) tiger_hash_242_thread<1>(t, threads, start_nonce, input, digests, T1, T2, T3, T4);
#else
    TOLLARD_DYNAMIC_SHARED(uint64_t, sboxes);
    stage_sboxes(sboxes, device_sbox_regions, T1, T2, T3, T4, threadIdx.x, blockDim.x);
    TOLLARD_BARRIER();
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (t < threads)
            tiger_hash_242_thread<sbox_stride>(t, threads, start_nonce, input, digests,
                                               sbox_copy(sboxes, device_sbox_regions, 0, local),
                                               sbox_copy(sboxes, device_sbox_regions, 1, local),
                                               sbox_copy(sboxes, device_sbox_regions, 2, local),
                                               sbox_copy(sboxes, device_sbox_regions, 3, local));
#endif
}

#if TOLLARD_CPU_DEVICE
namespace {

// The GPU's form of the kernel on the CPU device, for the tests: each block stages the S-boxes
// in `regions` regions, as the GPU's shell does in shared memory, and each thread reads its
// copies with the GPU's stride.
template <unsigned regions>
TOLLARD_KERNEL(tiger_gpu_hash_242_gpu_tables, int32_t threads, uint64_t start_nonce, const uint64_t* input,
               uint64_t* digests)
{
    std::vector<uint64_t> staged(regions * sbox_region_words);
    stage_sboxes(staged.data(), regions, T1, T2, T3, T4, 0, 1);
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (t < threads)
            tiger_hash_242_thread<sbox_stride>(t, threads, start_nonce, input, digests,
                                               sbox_copy(staged.data(), regions, 0, local),
                                               sbox_copy(staged.data(), regions, 1, local),
                                               sbox_copy(staged.data(), regions, 2, local),
                                               sbox_copy(staged.data(), regions, 3, local));
}

}  // namespace

void tiger_launch_gpu_tables(int32_t threads, uint64_t start_nonce, uint64_t* digests, const gpu_context* context)
{
    TOLLARD_LAUNCH_OVER(tiger_gpu_hash_242_gpu_tables<3>, tiger_geometry, threads, threads, start_nonce,
                        context->tiger_input, digests);
}

void tiger_launch_gpu_tables_64k(int32_t threads, uint64_t start_nonce, uint64_t* digests, const gpu_context* context)
{
    TOLLARD_LAUNCH_OVER(tiger_gpu_hash_242_gpu_tables<2>, tiger_geometry, threads, threads, start_nonce,
                        context->tiger_input, digests);
}
#endif

// A refused configuration (no threads) runs nothing and is not reported.
// The dynamic shared memory is the set-up's, for the architecture of the device's code.
void tiger_launch(int32_t threads, uint64_t start_nonce, uint64_t* digests, const gpu_context* context)
{
    TOLLARD_LAUNCH_OVER(tiger_gpu_hash_242, (launch_geometry{tiger_geometry.block_threads, context->tiger_shared_bytes}),
                        threads, threads, start_nonce, context->tiger_input, digests);
}

// The S-boxes' shared memory for the device's code: 96 KiB when the code the device runs was
// built for sm_80 or newer, else 64 KiB (code for an older architecture on a newer device
// stages two regions and has three: more than it needs, never less); none on the CPU device.
// More than 48 KiB needs the kernel's opt-in.
static uint32_t tiger_shared_bytes()
{
#if TOLLARD_CPU_DEVICE
    return 0;
#else
    cudaFuncAttributes attributes{};
    gpu_assert(cudaFuncGetAttributes(&attributes, tiger_gpu_hash_242), unit_name, 758);
    return sbox_shared_bytes(attributes.binaryVersion >= 80 ? 3 : 2);
#endif
}

void tiger_setup(gpu_context* context)
{
    // The uploads are not checked: a failure here shows as wrong digests, never as a stop.
    (void)cudaMemcpyToSymbol(T1, tiger_sboxes[0], sizeof tiger_sboxes[0]);
    (void)cudaMemcpyToSymbol(T2, tiger_sboxes[1], sizeof tiger_sboxes[1]);
    (void)cudaMemcpyToSymbol(T3, tiger_sboxes[2], sizeof tiger_sboxes[2]);
    (void)cudaMemcpyToSymbol(T4, tiger_sboxes[3], sizeof tiger_sboxes[3]);
    gpu_assert(cudaMalloc(&context->tiger_input, input_bytes), unit_name, 761);
    context->tiger_shared_bytes = tiger_shared_bytes();
    gpu_assert(cudaFuncSetAttribute(tiger_gpu_hash_242, cudaFuncAttributeMaxDynamicSharedMemorySize,
                                    int(context->tiger_shared_bytes)),
               unit_name, 762);
}

void tiger_hash_batch(int32_t threads, uint64_t start_nonce, const uint8_t* header, uint64_t* digests,
                      gpu_context* context)
{
    // The three-block padding of the 122-byte header: 0x01 right after it and the 64-bit
    // little-endian bit length 976 closing block 3; then block 1's first 24 bytes give way to
    // its midstate a, b, c (little-endian). Bytes 24..63 stay as built and are never read.
    uint8_t block[input_bytes] = {};
    std::memcpy(block, header, m7_header_size);
    block[m7_header_size] = 0x01;
    store_le32(block + 184, m7_message_bits);
    uint64_t midstate[3];
    std::memcpy(midstate, tiger_initial_state, sizeof midstate);
    tiger_compress(block, midstate);
    for (int i = 0; i < 3; i++) store_le64(block + 8 * i, midstate[i]);
    uint64_t a = midstate[0], b = midstate[1], c = midstate[2];
    uint64_t x[6];
    for (int i = 0; i < 6; i++) x[i] = load_le64(block + 64 + 8 * i);
    tiger_round(a, b, c, x[0], 5, tiger_sboxes[0], tiger_sboxes[1], tiger_sboxes[2], tiger_sboxes[3]);
    tiger_round(b, c, a, x[1], 5, tiger_sboxes[0], tiger_sboxes[1], tiger_sboxes[2], tiger_sboxes[3]);
    tiger_round(c, a, b, x[2], 5, tiger_sboxes[0], tiger_sboxes[1], tiger_sboxes[2], tiger_sboxes[3]);
    tiger_round(a, b, c, x[3], 5, tiger_sboxes[0], tiger_sboxes[1], tiger_sboxes[2], tiger_sboxes[3]);
    tiger_round(b, c, a, x[4], 5, tiger_sboxes[0], tiger_sboxes[1], tiger_sboxes[2], tiger_sboxes[3]);
    tiger_round(c, a, b, x[5], 5, tiger_sboxes[0], tiger_sboxes[1], tiger_sboxes[2], tiger_sboxes[3]);
    store_le64(block + round6_offset, a);
    store_le64(block + round6_offset + 8, b);
    store_le64(block + round6_offset + 16, c);
    gpu_assert(cudaMemcpyAsync(context->tiger_input, block, sizeof block, cudaMemcpyHostToDevice, 0), unit_name, 813);

    tiger_launch(threads, start_nonce, digests, context);
    wait_stage(stage_tiger);
}

namespace {

const unit_input tiger_inputs[] = {
    {"tiger_input", context_field<&gpu_context::tiger_input>, input_bytes},
};

}  // namespace

extern constinit const digest_unit tiger_unit = {
    .name = "tiger",
    .source = unit_name,
    .stage = stage_tiger,
    .digest = m7_tiger,
    .setup_position = 4,
    .setup = tiger_setup,
    .batch = tiger_hash_batch,
    .launch = tiger_launch,
    .geometry = tiger_geometry,
    .inputs = tiger_inputs,
};
