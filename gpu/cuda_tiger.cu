// The Tiger digest unit (padding byte 0x01, not Tiger2's 0x80): its S-boxes, the digest kernel
// over a batch of nonces, the set-up and the batch wrapper. The 122 bytes pad to three 64-byte
// blocks; block 1 holds no nonce, so the host compresses it once per batch and every GPU
// thread compresses blocks 2 and 3.
#include <cstring>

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

constexpr launch_geometry tiger_geometry{256, 0};

// What the batch uploads after the 192 bytes of midstate and padded blocks: a, b, c after the
// first six rounds of block 2, which read only x0..x5 (header bytes 64..111), the same for
// every nonce.
constexpr size_t round6_offset = tiger_input_bytes;
constexpr size_t input_bytes = round6_offset + 3 * 8;

// Interleaved copies of each S-box in shared memory (8 KiB each); see the layouts measured in
// docs/gpu.md.
constexpr unsigned sbox_copies = 4;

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
    for (int i = 0; i < 8; i++) m[i] = splat<word>(input[16 + i]);
    tiger_transform<stride, word>(state, m, t1, t2, t3, t4);

    const uint32_t n = uint32_t(threads), i = uint32_t(t);
    for (uint32_t w = 0; w < 3; w++) lane_store(digests + (w * n + i), state[w]);
    for (uint32_t w = 3; w < 8; w++) lane_store(digests + (w * n + i), splat<word>(0));
}

#if TOLLARD_X86_PATHS
// The CPU device's form: the nonces of two consecutive threads a pass (tiger_lanes), an odd
// last one alone; the per-thread function compiled whole (flatten) keeps a, b and c in
// registers rather than passing them through memory to each tiger_pass. The S-boxes are the
// host's (the words the set-up uploads). Three or four nonces a pass were no faster.
TOLLARD_TARGET("bmi2") TOLLARD_KERNEL(tiger_gpu_hash_242_bmi2, int32_t threads, uint64_t start_nonce,
                                      const uint64_t* input, uint64_t* digests)
{
    TOLLARD_FOR_EACH_LANE_GROUP(tiger_lanes<2>, threads, t,
                                (tiger_hash_242_thread<1, lane_word>(t, threads, start_nonce, input, digests,
                                                                     tiger_sboxes[0], tiger_sboxes[1],
                                                                     tiger_sboxes[2], tiger_sboxes[3])));
}
#endif

}  // namespace

// On a GPU the block first stages the S-boxes in shared memory, each as interleaved copies,
// and every thread, the surplus ones included, passes the barrier before any leaves.
TOLLARD_BOUNDED_KERNEL(tiger_geometry.block_threads, tiger_gpu_hash_242, int32_t threads, uint64_t start_nonce,
                       const uint64_t* input, uint64_t* digests)
{
    TOLLARD_CPU_FAST_PATH(bmi2, tiger_gpu_hash_242_bmi2, threads, start_nonce, input, digests);
    TOLLARD_INTERLEAVED_TABLE(uint64_t, s1, T1, 256, sbox_copies);
    TOLLARD_INTERLEAVED_TABLE(uint64_t, s2, T2, 256, sbox_copies);
    TOLLARD_INTERLEAVED_TABLE(uint64_t, s3, T3, 256, sbox_copies);
    TOLLARD_INTERLEAVED_TABLE(uint64_t, s4, T4, 256, sbox_copies);
    TOLLARD_BARRIER();
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (t < threads)
            tiger_hash_242_thread<s1_copies>(t, threads, start_nonce, input, digests,
                                             interleaved_copy(s1, local, s1_copies), interleaved_copy(s2, local, s2_copies),
                                             interleaved_copy(s3, local, s3_copies), interleaved_copy(s4, local, s4_copies));
}

#if TOLLARD_CPU_DEVICE
namespace {

// The GPU's form of the kernel on the CPU device, for the tests: each block stages the S-boxes
// as interleaved copies, as the GPU's shell does in shared memory, and each thread reads its
// copy with the GPU's stride.
TOLLARD_KERNEL(tiger_gpu_hash_242_gpu_tables, int32_t threads, uint64_t start_nonce, const uint64_t* input,
               uint64_t* digests)
{
    static thread_local uint64_t staged[4][256 * sbox_copies];
    const uint64_t* const sources[4] = {T1, T2, T3, T4};
    for (int s = 0; s < 4; s++) stage_interleaved(staged[s], sources[s], 256, sbox_copies, 0, 1);
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (t < threads)
            tiger_hash_242_thread<sbox_copies>(t, threads, start_nonce, input, digests,
                                               interleaved_copy<uint64_t>(staged[0], local, sbox_copies),
                                               interleaved_copy<uint64_t>(staged[1], local, sbox_copies),
                                               interleaved_copy<uint64_t>(staged[2], local, sbox_copies),
                                               interleaved_copy<uint64_t>(staged[3], local, sbox_copies));
}

}  // namespace

void tiger_launch_gpu_tables(int32_t threads, uint64_t start_nonce, uint64_t* digests, const gpu_context* context)
{
    TOLLARD_LAUNCH_OVER(tiger_gpu_hash_242_gpu_tables, tiger_geometry, threads, threads, start_nonce,
                        context->tiger_input, digests);
}
#endif

// A refused configuration (no threads) runs nothing and is not reported.
void tiger_launch(int32_t threads, uint64_t start_nonce, uint64_t* digests, const gpu_context* context)
{
    TOLLARD_LAUNCH_OVER(tiger_gpu_hash_242, tiger_geometry, threads, threads, start_nonce, context->tiger_input,
                        digests);
}

void tiger_setup(gpu_context* context)
{
    // The uploads are not checked: a failure here shows as wrong digests, never as a stop.
    (void)cudaMemcpyToSymbol(T1, tiger_sboxes[0], sizeof tiger_sboxes[0]);
    (void)cudaMemcpyToSymbol(T2, tiger_sboxes[1], sizeof tiger_sboxes[1]);
    (void)cudaMemcpyToSymbol(T3, tiger_sboxes[2], sizeof tiger_sboxes[2]);
    (void)cudaMemcpyToSymbol(T4, tiger_sboxes[3], sizeof tiger_sboxes[3]);
    gpu_assert(cudaMalloc(&context->tiger_input, input_bytes), unit_name, 761);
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
