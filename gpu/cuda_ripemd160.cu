// The RIPEMD-160 digest unit: the digest kernel over a batch of nonces, the set-up and the
// batch wrapper. It has no constant symbols: every word index, rotation and constant is an
// immediate operand of the compression (gpu/hash/ripemd160.h). The 122 bytes pad to three
// 64-byte blocks; block 1 holds no nonce, so the host compresses it once per batch and every
// GPU thread compresses blocks 2 and 3.
#include <cstring>

#include "gpu/device/byte_order.h"
#include "gpu/device/cuda_api.h"
#include "gpu/device/gpu_assert.h"
#include "gpu/device/lanes.h"
#include "gpu/hash/ripemd160.h"
#include "gpu/launch_geometry.h"
#include "gpu/m7_header.h"
#include "gpu/scrapvane.h"
#include "gpu/units.h"

namespace {

constexpr const char* unit_name = "cuda_ripemd160";

constexpr launch_geometry ripemd_geometry{256, 0};

// nonce_hi is block 2's word 13: the left line reads it first at step 13, the right line at
// step 8, so the steps before are the same for every nonce (word 12, nonce_lo, is the
// batch's). The batch uploads both lines' words after them behind the 192 bytes of midstate and
// padded blocks.
constexpr int left_shared = 13, right_shared = 8;
constexpr int nonce_hi_word = 13;
constexpr bool first_read(const int* order, int steps)
{
    for (int j = 0; j < steps; j++)
        if (order[j] == nonce_hi_word) return false;
    return order[steps] == nonce_hi_word;
}
static_assert(first_read(ripemd160_detail::order.left, left_shared));
static_assert(first_read(ripemd160_detail::order.right, right_shared));
constexpr size_t lines_offset = ripemd_input_bytes;

// The steps after those read block 2's words plus their constants: but for nonce_hi, all the
// batch's. The batch uploads them too, one sum a step in step order (the left line's steps
// from 13 on, then the right line's from 8 on, each without the steps that read nonce_hi),
// from the first 16-byte boundary after the lines' words; each step then adds one word where
// it added the header's word and its constant. (Read in the source as 128-bit quads of four
// sums, they came out of nvcc as the same 129 loads of a word each; loads do not bound the
// kernel.)
constexpr int steps_without_nonce_hi(const int* order, int from, int to)
{
    int n = 0;
    for (int j = from; j < to; j++) n += order[j] != nonce_hi_word;
    return n;
}
constexpr int left_sums = steps_without_nonce_hi(ripemd160_detail::order.left, left_shared, 80);
constexpr int right_sums = steps_without_nonce_hi(ripemd160_detail::order.right, right_shared, 80);
constexpr int batch_sums = left_sums + right_sums;
constexpr size_t sums_offset = (lines_offset + 10 * 4 + 15) / 16 * 16;
constexpr size_t input_bytes = sums_offset + (batch_sums + 3) / 4 * 16;

// The index of step j's sum among the batch's.
template <bool right, int j>
constexpr int sum_index = right ? left_sums + steps_without_nonce_hi(ripemd160_detail::order.right, right_shared, j)
                                : steps_without_nonce_hi(ripemd160_detail::order.left, left_shared, j);

// Block 2 as its remaining steps take it (ripemd160_transform_from): the batch's sums, and
// nonce_hi plus the step's constant where a step reads it.
template <typename word>
struct block2_message {
    const uint32_t* sums;
    word nonce_hi;
    template <bool right, int j>
    TOLLARD_HD word sum() const
    {
        if constexpr (ripemd160_detail::step_word<right, j> == nonce_hi_word)
            return nonce_hi + ripemd160_detail::step_constant<right, j>;
        else
            return splat<word>(sums[sum_index<right, j>]);
    }
};

#if TOLLARD_X86_PATHS
// One compression on AVX2's lanes, a real call that both blocks make: with both compressions
// unrolled into the kernel (each of their 160 steps has its own word, constant and rotation),
// the kernel's loop over the nonces outgrew the instruction cache (47 KB; the function is 27
// KB). Block 2 then runs again the first steps that the batch has done (21 of its 160). On
// AVX-512 the same was slower (34 KB unrolled).
template <typename word>
[[gnu::noinline]] TOLLARD_TARGET_AVX2 void ripemd_compress_avx2(word state[5], const word m[16])
{
    ripemd160_transform(state, m);
}
#endif

// Thread t's digest: its nonce is start_nonce with t added to nonce_hi (no carry out). The
// state h0..h4 starts from input words 0..4 (the midstate); block 2 resumes from both lines'
// words after their first steps, its words other than X13 (nonce_hi) coming in the batch's
// sums: input words 5..57 are never read (but by the CPU device's AVX2 form, which takes
// block 2 whole from words 16..31, 28 and 29 excepted: the nonce bytes). Block 3 is the padding alone, the same for every
// header (zeros, and the bit length 976 as word 14): written here as constants, so that the
// compiler folds each step's word and constant into one immediate. Stores h0 | h1 << 32,
// h2 | h3 << 32, h4 (the 20 digest bytes, little-endian, zero above) and five zero words at
// digests[k * threads + t].
// word is uint32_t, or on the CPU device a word of lanes (gpu/device/lanes.h) for threads t,
// t + 1, ...
template <typename word = uint32_t>
TOLLARD_HD void ripemd_hash_242_thread(int32_t t, int32_t threads, uint64_t start_nonce, const uint32_t* input,
                                       uint64_t* digests)
{
    word state[5], m[16];
    for (int i = 0; i < 5; i++) state[i] = splat<word>(input[i]);
#if TOLLARD_X86_PATHS
    if constexpr (lane_count<word> > 1 && !lane_has_rotate<word>) {
        // AVX2's lanes: both blocks through the one real call (ripemd_compress_avx2), block 2
        // from its start on the header's words 16..31, with the nonce's halves as words 12, 13.
        for (int i = 0; i < 16; i++) m[i] = splat<word>(input[16 + i]);
        m[12] = splat<word>(uint32_t(start_nonce));
        m[13] = thread_nonces_hi<word>(start_nonce, t);
        ripemd_compress_avx2(state, m);
        for (int i = 0; i < 16; i++) m[i] = splat<word>(i == 14 ? m7_message_bits : 0u);
        ripemd_compress_avx2(state, m);
    } else
#endif
    {
        word l[5], r[5];
        for (int i = 0; i < 5; i++) {
            l[i] = splat<word>(input[lines_offset / 4 + i]);
            r[i] = splat<word>(input[lines_offset / 4 + 5 + i]);
        }
        const block2_message<word> block2{input + sums_offset / 4, thread_nonces_hi<word>(start_nonce, t)};
        ripemd160_transform_from<left_shared, right_shared>(state, l, r, block2);
        for (int i = 0; i < 16; i++) m[i] = splat<word>(i == 14 ? m7_message_bits : 0u);
        ripemd160_transform(state, m);
    }

    const uint32_t n = uint32_t(threads), i = uint32_t(t);
    lane_store_pair(digests + 0 * n + i, state[0], state[1]);
    lane_store_pair(digests + 1 * n + i, state[2], state[3]);
    lane_store_pair(digests + 2 * n + i, state[4], splat<word>(0));
    for (uint32_t w = 3; w < 8; w++)
        for (int j = 0; j < lane_count<word>; j++) digests[w * n + i + uint32_t(j)] = 0;
}

#if TOLLARD_X86_PATHS
// The CPU device's AVX2 form: sixteen consecutive nonces a pass, two words of eight lanes
// side by side (lane_pair): a step is a chain of dependent operations, and the second
// group's chain fills the first one's waits. A block's last nonces short of sixteen take
// one group of eight, then one by one.
TOLLARD_TARGET_AVX2 TOLLARD_KERNEL(ripemd_gpu_hash_242_avx2, int32_t threads, uint64_t start_nonce,
                                   const uint32_t* input, uint64_t* digests)
{
    TOLLARD_FOR_EACH_LANE_PAIR_GROUP(u32x8, threads, t,
                                     ripemd_hash_242_thread<lane_word>(t, threads, start_nonce, input, digests));
}

// The AVX-512 form: 32 consecutive nonces a pass, two words of sixteen lanes side by side
// (rotations in one instruction, three-input logic in vpternlog; 32 zmm registers hold
// both chains), then one group of sixteen, then one by one.
TOLLARD_TARGET_AVX512 TOLLARD_KERNEL(ripemd_gpu_hash_242_avx512, int32_t threads, uint64_t start_nonce,
                                     const uint32_t* input, uint64_t* digests)
{
    TOLLARD_FOR_EACH_LANE_PAIR_GROUP(u32x16, threads, t,
                                     ripemd_hash_242_thread<lane_word>(t, threads, start_nonce, input, digests));
}
#endif

}  // namespace

TOLLARD_BOUNDED_KERNEL(ripemd_geometry.block_threads, ripemd_gpu_hash_242, int32_t threads, uint64_t start_nonce,
                       const uint32_t* input, uint64_t* digests)
{
    TOLLARD_CPU_FAST_PATH(avx512, ripemd_gpu_hash_242_avx512, threads, start_nonce, input, digests);
    TOLLARD_CPU_FAST_PATH(avx2, ripemd_gpu_hash_242_avx2, threads, start_nonce, input, digests);
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (t < threads) ripemd_hash_242_thread(t, threads, start_nonce, input, digests);
}

// A refused configuration (no threads) runs nothing and is not reported.
void ripemd_launch(int32_t threads, uint64_t start_nonce, uint64_t* digests, const gpu_context* context)
{
    TOLLARD_LAUNCH_OVER(ripemd_gpu_hash_242, ripemd_geometry, threads, threads, start_nonce, context->ripemd_input,
                        digests);
}

void ripemd_setup(gpu_context* context)
{
    gpu_assert(cudaMalloc(&context->ripemd_input, input_bytes), unit_name, 403);
}

void ripemd_hash_batch(int32_t threads, uint64_t start_nonce, const uint8_t* header, uint64_t* digests,
                       gpu_context* context)
{
    uint32_t midstate[5];
    std::memcpy(midstate, ripemd160_initial_state, sizeof midstate);
    ripemd160_compress(header, midstate);

    // The three-block padding of the 122-byte header, block 1's first 20 bytes replaced by its
    // midstate (little-endian): 0x80 right after the header and the 64-bit little-endian bit
    // length 976 closing block 3. Bytes 20..191 stay as built (block 2 reaches the kernel as the
    // lines' words and the sums below, block 3 is its constants); only the CPU device's AVX2
    // form reads block 2's bytes 64..111 and 120..127.
    uint8_t block[input_bytes] = {};
    std::memcpy(block, header, m7_header_size);
    block[m7_header_size] = 0x80;
    store_le32(block + 184, m7_message_bits);
    for (int i = 0; i < 5; i++) store_le32(block + 4 * i, midstate[i]);
    // Block 2's first steps of both lines; word 12 is nonce_lo, from start_nonce (never from
    // the header's nonce bytes).
    uint32_t m[16], l[5], r[5];
    for (int i = 0; i < 16; i++) m[i] = load_le32(block + 64 + 4 * i);
    m[12] = uint32_t(start_nonce);
    m[nonce_hi_word] = 0;
    for (int i = 0; i < 5; i++) l[i] = r[i] = midstate[i];
    ripemd160_first_steps<left_shared, right_shared>(l, r, m);
    for (int i = 0; i < 5; i++) {
        store_le32(block + lines_offset + 4 * i, l[i]);
        store_le32(block + lines_offset + 20 + 4 * i, r[i]);
    }
    // Every later step's word plus its constant, but for the steps that read nonce_hi.
    int sum = 0;
    for (int side = 0; side < 2; side++) {
        const int* order = side ? ripemd160_detail::order.right : ripemd160_detail::order.left;
        const uint32_t* k = side ? ripemd160_detail::constants.right : ripemd160_detail::constants.left;
        for (int j = side ? right_shared : left_shared; j < 80; j++)
            if (order[j] != nonce_hi_word) store_le32(block + sums_offset + 4 * sum++, m[order[j]] + k[j / 16]);
    }
    gpu_assert(cudaMemcpyAsync(context->ripemd_input, block, sizeof block, cudaMemcpyHostToDevice, 0), unit_name, 447);

    ripemd_launch(threads, start_nonce, digests, context);
    wait_stage(stage_ripemd);
}

namespace {

const unit_input ripemd_inputs[] = {
    {"ripemd_input", context_field<&gpu_context::ripemd_input>, input_bytes},
};

}  // namespace

extern constinit const digest_unit ripemd_unit = {
    .name = "ripemd",
    .source = unit_name,
    .stage = stage_ripemd,
    .digest = m7_ripemd160,
    .setup_position = 5,
    .setup = ripemd_setup,
    .batch = ripemd_hash_batch,
    .launch = ripemd_launch,
    .geometry = ripemd_geometry,
    .inputs = ripemd_inputs,
};
