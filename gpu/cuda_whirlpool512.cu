// The Whirlpool digest unit: its round tables and constants, the digest kernel over a batch of
// nonces, the set-up and the batch wrapper. The 122 bytes pad to three 64-byte blocks; block 1
// holds no nonce, so the host compresses it once per batch and every GPU thread compresses
// blocks 2 and 3.
#include <algorithm>
#include <cstring>

#include "gpu/device/byte_order.h"
#include "gpu/device/cuda_api.h"
#include "gpu/device/gpu_assert.h"
#include "gpu/device/lanes.h"
#include "gpu/hash/whirlpool.h"
#include "gpu/launch_geometry.h"
#include "gpu/m7_header.h"
#include "gpu/scrapvane.h"
#include "gpu/units.h"

// The round tables C0..C7 in the little-endian row orientation (entry x of table k is entry x
// of table 0 rotated left by 8k bits), and the ten round constants in the same orientation.
TOLLARD_CONSTANT(uint64_t, mixTob0Tox, 256);
TOLLARD_CONSTANT(uint64_t, mixTob1Tox, 256);
TOLLARD_CONSTANT(uint64_t, mixTob2Tox, 256);
TOLLARD_CONSTANT(uint64_t, mixTob3Tox, 256);
TOLLARD_CONSTANT(uint64_t, mixTob4Tox, 256);
TOLLARD_CONSTANT(uint64_t, mixTob5Tox, 256);
TOLLARD_CONSTANT(uint64_t, mixTob6Tox, 256);
TOLLARD_CONSTANT(uint64_t, mixTob7Tox, 256);
TOLLARD_CONSTANT(uint64_t, InitVector_RC, 10);

namespace {

constexpr const char* unit_name = "cuda_whirlpool512";

// 512 threads a block: the staging of the 32 KiB table (a wavefront a thread) is shared by
// twice the nonces of 256, and the register file holds one block of 512 as it held two of 256.
constexpr launch_geometry whirlpool512_geometry{512, 0};

// What the batch uploads after the 192 bytes of midstate and padded blocks 2 and 3: the parts
// of block 2's compression that are the same for every nonce. Its key is the midstate, so all
// ten round keys are. The nonce's low half is the batch's, so of the eight lookups into the
// nonce's row that its first cipher round makes, only the four at bytes 4..7 differ between
// nonces: that round's rows 6, 7, 0 and 1 (which read row 6 at bytes 0..3) are the batch's
// outright, the others but for one lookup each. Each row of its second round then makes four
// lookups into rows of the batch's and four into rows of the thread's.
constexpr size_t round_keys_offset = whirlpool512_input_bytes;        // 10 x 8 words: K1..K10
constexpr size_t first_round_offset = round_keys_offset + 10 * 8 * 8;  // 8 words: round 1 but row 6's high half
constexpr size_t feed_forward_offset = first_round_offset + 8 * 8;     // 8 words: H ^ m, row 6 just H
constexpr size_t second_round_offset = feed_forward_offset + 8 * 8;    // 8 words: K2 ^ round 2's batch lookups
constexpr size_t padding_round_offset = second_round_offset + 8 * 8;   // 8 words: block 3's round 2 (padding_block)
constexpr size_t input_bytes = padding_round_offset + 8 * 8;

// Row 6 (header bytes 112..119) of block 2's message holds the nonce; round 1's rows 2..5 read
// its high half (nonce_hi), and round 2 reads them.
constexpr int nonce_row = 6;
constexpr int first_nonce_byte = 4;

// Whether round 1's output row holds the thread's nonce.
TOLLARD_HD constexpr bool nonce_in_first_round_row(int row) { return ((row - nonce_row) & 7) >= first_nonce_byte; }

// The 64-bit word at byte offset of the input.
TOLLARD_HD uint64_t input_word(const uint32_t* input, size_t offset) { return load_le64_from_words(input + offset / 4); }

// The eight 64-bit words at byte offset (a multiple of 16) of the input. A GPU reads them as
// four 128-bit loads: each is one load instruction and one wavefront of the warp's, where the
// words one by one take eight 32-bit loads each (the input is 32-bit words).
TOLLARD_HD void input_rows(const uint32_t* input, size_t offset, uint64_t rows[8])
{
#if TOLLARD_GPU_CODE
    const uint4* quads = reinterpret_cast<const uint4*>(input + offset / 4);
    for (int q = 0; q < 4; q++) {
        const uint4 v = quads[q];
        rows[2 * q] = uint64_t(v.x) | (uint64_t(v.y) << 32);
        rows[2 * q + 1] = uint64_t(v.z) | (uint64_t(v.w) << 32);
    }
#else
    for (int i = 0; i < 8; i++) rows[i] = input_word(input, offset + 8 * i);
#endif
}

// Row i of block 3 of the padded header: zeros but the bit length, big-endian in the last four
// bytes (row 7's top bytes, little-endian). The same for every header, so constants, which
// fold into the instructions that XOR them.
TOLLARD_HD constexpr uint64_t padding_row(int i)
{
    constexpr uint32_t b = m7_message_bits;
    constexpr uint32_t length_be = (b >> 24) | ((b >> 8) & 0xff00u) | ((b << 8) & 0xff0000u) | (b << 24);
    return i == 7 ? uint64_t(length_be) << 32 : 0;
}

// Block 3's bytes differ from its key (the chaining value H) only in row 7's top two bytes
// (the bit length 976 is 0x03d0): its cipher's first round input m ^ H meets the key's first
// round in every lookup but the two of row 7 at bytes 6 and 7 (output rows 5 and 6). So after
// round 1, whose key is round(H) ^ rc1, the cipher state is rc1 in row 0, the differences of
// those two lookups in rows 5 and 6, and zero elsewhere; the second round's lookups into the
// six rows that are constants are constants too (the same for every header: the batch uploads
// them, padding_round_offset), the other two of each row read rows 5 and 6. Of the cipher's
// 640 lookups, 532 remain (4 in round 1, 16 in round 2).
TOLLARD_HD constexpr int padding_rows_differ(int row) { return row == 5 || row == 6; }

template <typename form>
TOLLARD_HD void padding_block(uint64_t state[8], const uint64_t* t0, const uint64_t* rc, const uint32_t* input)
{
    constexpr uint64_t m7 = padding_row(7);
    uint64_t key[8], cipher[8], next[8];
    form::round(state, key, t0);
    key[0] ^= rc[0];
    for (int i = 0; i < 8; i++) cipher[i] = 0;
    cipher[5] = form::row_lookup(t0, 6, state[7] ^ m7) ^ form::row_lookup(t0, 6, state[7]);
    cipher[6] = form::row_lookup(t0, 7, state[7] ^ m7) ^ form::row_lookup(t0, 7, state[7]);
    form::round(key, next, t0);
    next[0] ^= rc[1];
    for (int i = 0; i < 8; i++) key[i] = next[i];
    uint64_t rows[8];
    input_rows(input, padding_round_offset, rows);
    TOLLARD_UNROLL_ALL
    for (int i = 0; i < 8; i++) {
        next[i] = rows[i] ^ key[i];
        TOLLARD_UNROLL_ALL
        for (int j = 0; j < 8; j++)
            if (padding_rows_differ((i - j) & 7)) next[i] ^= form::row_lookup(t0, j, cipher[(i - j) & 7]);
    }
    for (int i = 0; i < 8; i++) cipher[i] = next[i];
    for (int r = 2; r < 10; r++) {
        form::round(key, next, t0);
        next[0] ^= rc[r];
        for (int i = 0; i < 8; i++) key[i] = next[i];
        form::round(cipher, next, t0);
        for (int i = 0; i < 8; i++) cipher[i] = next[i] ^ key[i];
    }
    for (int i = 0; i < 8; i++) state[i] ^= cipher[i] ^ padding_row(i);
}

// Thread t's digest: its nonce is start_nonce with t added to nonce_hi (no carry out). Block 2
// (header bytes 64..127, row 6 replaced by the nonce) comes from the batch's round keys,
// first- and second-round rows and H ^ m alone, block 3 is the padding (padding_row): the
// first 192 bytes of the input are not read. t0 is the thread's copy of table 0 (entry x at t0[x * stride]; table j is table 0
// rotated left by 8j bits), or the tables another round form takes (form, whirlpool.h), rc the
// round constants. Stores the eight state words (digest bytes
// 8k..8k+7, little-endian) at digests[k * threads + t], the index in unsigned 32-bit arithmetic.
// word is uint64_t (a row of one nonce), or on the CPU device the rows of threads t, t + 1,
// ... side by side (gpu/device/lanes.h), for a form whose round takes them.
template <unsigned stride, typename form = whirlpool_table0_form<stride>, typename word = uint64_t>
TOLLARD_HD void whirlpool512_hash_242_thread(int32_t t, int32_t threads, uint64_t start_nonce, const uint32_t* input,
                                             uint64_t* digests, const uint64_t* t0, const uint64_t* rc)
{
    const word nonce = thread_nonces<word>(start_nonce, t);

    // Round 1 of block 2's cipher: the batch's rows plus, in rows 2..5, the one lookup of each
    // that reads the high half of row 6 of m ^ H (row i reads it at byte (i - 6) mod 8).
    const word row6 = splat<word>(input_word(input, feed_forward_offset + 8 * nonce_row)) ^ nonce;
    word cipher[8], next[8];
    uint64_t rows[8];
    input_rows(input, first_round_offset, rows);
    for (int i = 0; i < 8; i++) cipher[i] = splat<word>(rows[i]);
    TOLLARD_UNROLL_GPU
    for (int j = first_nonce_byte; j < 8; j++) cipher[(j + nonce_row) & 7] ^= form::row_lookup(t0, j, row6);
    // Round 2 from its batch's half where the form looks rows up one by one (a sliced form's
    // whole round costs less than its 32 single lookups).
    int r = 1;
    if constexpr (lane_count<word> == 1) {
        input_rows(input, second_round_offset, rows);
        TOLLARD_UNROLL_ALL
        for (int i = 0; i < 8; i++) {
            next[i] = rows[i];
            TOLLARD_UNROLL_ALL
            for (int j = 0; j < 8; j++)
                if (nonce_in_first_round_row((i - j) & 7)) next[i] ^= form::row_lookup(t0, j, cipher[(i - j) & 7]);
        }
        for (int i = 0; i < 8; i++) cipher[i] = next[i];
        r = 2;
    }
    for (; r < 10; r++) {
        form::round(cipher, next, t0);
        input_rows(input, round_keys_offset + 64 * r, rows);
        for (int i = 0; i < 8; i++) cipher[i] = next[i] ^ splat<word>(rows[i]);
    }
    word state[8], m[8];
    input_rows(input, feed_forward_offset, rows);
    for (int i = 0; i < 8; i++) state[i] = cipher[i] ^ splat<word>(rows[i]);
    state[nonce_row] ^= nonce;

    if constexpr (lane_count<word> == 1) {
        padding_block<form>(state, t0, rc, input);
    } else {
        for (int i = 0; i < 8; i++) m[i] = splat<word>(padding_row(i));
        whirlpool_form_transform<form>(state, m, t0, rc);
    }

    const uint32_t n = uint32_t(threads), i = uint32_t(t);
    for (uint32_t w = 0; w < 8; w++) {
        // The plain word's store written out: through lane_store nvcc orders the GPU code
        // differently.
        if constexpr (lane_count<word> == 1)
            digests[w * n + i] = state[w];
        else
            lane_store(digests + w * n + i, state[w]);
    }
}

#if TOLLARD_X86_PATHS
// The CPU device's form: the eight host tables (the same words the set-up uploads) read input
// row by input row (whirlpool_x86_form). Measured and dropped: two or four nonces a pass,
// their rounds one after the other (slower: the rounds are bound by the ALUs and the loads,
// not by their latency).
TOLLARD_TARGET("bmi2") TOLLARD_KERNEL(whirlpool512_gpu_hash_242_bmi2, int32_t threads, uint64_t start_nonce,
                                      const uint32_t* input, uint64_t* digests)
{
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (t < threads)
            whirlpool512_hash_242_thread<1, whirlpool_x86_form>(t, threads, start_nonce, input, digests,
                                                                whirlpool_tables[0], InitVector_RC);
}

// The S-box, byte 0 of table 0's entries (S(x) times the circulant's first column, 1), for
// whirlpool_avx512_sliced_form: 256 bytes aligned to 64, made from the host tables on first use.
const uint64_t* whirlpool_sbox()
{
    struct aligned_sbox {
        alignas(64) uint64_t words[32];
    };
    static const aligned_sbox sbox = [] {
        aligned_sbox made{};
        for (unsigned x = 0; x < 256; x++) made.words[x / 8] |= (whirlpool_tables[0][x] & 0xff) << (8 * (x % 8));
        return made;
    }();
    return sbox.words;
}

// The AVX-512 form (VBMI and GFNI): 64 consecutive nonces a pass, byte-sliced
// (whirlpool_avx512_sliced_form), the last nonces short of 64 as the AVX2 form's below. It
// replaced a round in one zmm register per nonce, four nonces a pass (124 ns a nonce against
// 51: that round was one long chain of dependent instructions, about 22 for one nonce's round,
// where the sliced round takes about 14 per byte position for 64).
TOLLARD_TARGET_AVX512_GFNI TOLLARD_KERNEL(whirlpool512_gpu_hash_242_avx512, int32_t threads, uint64_t start_nonce,
                                          const uint32_t* input, uint64_t* digests)
{
    using rows = whirlpool_wide_byte_rows;
    using form = whirlpool_avx512_sliced_form;
    constexpr int32_t group = lane_count<rows>;
    const uint64_t* const sbox = whirlpool_sbox();
    const int32_t first = int32_t(tollard_block.index * tollard_block.threads);
    const int32_t end = std::min(threads, first + int32_t(tollard_block.threads));
    int32_t t = first;
    for (; t + group <= end; t += group)
        whirlpool512_hash_242_thread<1, form, rows>(t, threads, start_nonce, input, digests, sbox, InitVector_RC);
    if (t < end) {
        alignas(64) uint64_t scratch[8 * group];
        const uint64_t group_nonce = start_nonce + (uint64_t(uint32_t(t)) << 32);
        whirlpool512_hash_242_thread<1, form, rows>(0, group, group_nonce, input, scratch, sbox, InitVector_RC);
        for (uint32_t w = 0; w < 8; w++)
            for (int32_t n = 0; n < end - t; n++)
                digests[w * uint32_t(threads) + uint32_t(t + n)] = scratch[w * uint32_t(group) + uint32_t(n)];
    }
}

// The AVX2 form: 32 consecutive nonces a pass, byte-sliced (whirlpool_avx2_form). The last
// nonces short of 32 run as a whole group of their own into a scratch buffer (its thread 0 is
// nonce t), of which only the nonces that exist are copied out: one group costs less than a
// few nonces one by one, and every nonce goes through the same code.
TOLLARD_TARGET_AVX2 TOLLARD_KERNEL(whirlpool512_gpu_hash_242_avx2, int32_t threads, uint64_t start_nonce,
                                   const uint32_t* input, uint64_t* digests)
{
    constexpr int32_t group = lane_count<whirlpool_byte_rows>;
    const int32_t first = int32_t(tollard_block.index * tollard_block.threads);
    const int32_t end = std::min(threads, first + int32_t(tollard_block.threads));
    int32_t t = first;
    for (; t + group <= end; t += group)
        whirlpool512_hash_242_thread<1, whirlpool_avx2_form, whirlpool_byte_rows>(t, threads, start_nonce, input,
                                                                                 digests, nullptr, InitVector_RC);
    if (t < end) {
        uint64_t scratch[8 * group];
        const uint64_t group_nonce = start_nonce + (uint64_t(uint32_t(t)) << 32);
        whirlpool512_hash_242_thread<1, whirlpool_avx2_form, whirlpool_byte_rows>(0, group, group_nonce, input,
                                                                                 scratch, nullptr, InitVector_RC);
        for (uint32_t w = 0; w < 8; w++)
            for (int32_t n = 0; n < end - t; n++)
                digests[w * uint32_t(threads) + uint32_t(t + n)] = scratch[w * uint32_t(group) + uint32_t(n)];
    }
}
#endif

}  // namespace

// On a GPU the block first stages table 0 in shared memory as 16 interleaved copies (32 KiB),
// one per bank pair, so that each half-warp's 16 lookups meet no bank twice; the other seven
// tables are its rotations. Every thread, the surplus ones included, passes the barrier before
// any leaves.
TOLLARD_BOUNDED_KERNEL(whirlpool512_geometry.block_threads, whirlpool512_gpu_hash_242, int32_t threads,
                       uint64_t start_nonce, const uint32_t* input, uint64_t* digests)
{
    TOLLARD_CPU_FAST_PATH_BOTH(avx512, gfni, whirlpool512_gpu_hash_242_avx512, threads, start_nonce, input, digests);
    TOLLARD_CPU_FAST_PATH(avx2, whirlpool512_gpu_hash_242_avx2, threads, start_nonce, input, digests);
    TOLLARD_CPU_FAST_PATH(bmi2, whirlpool512_gpu_hash_242_bmi2, threads, start_nonce, input, digests);
    TOLLARD_INTERLEAVED_TABLE(uint64_t, t0, mixTob0Tox, 256, 16);
    TOLLARD_BARRIER();
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (t < threads)
            whirlpool512_hash_242_thread<t0_copies>(t, threads, start_nonce, input, digests,
                                                    interleaved_copy(t0, local, t0_copies), InitVector_RC);
}

#if TOLLARD_CPU_DEVICE
namespace {

// The GPU's form of the kernel on the CPU device, for the tests: each block stages table 0 as
// the GPU's shell does in shared memory (16 interleaved copies), each thread reading its copy
// with the GPU's stride.
TOLLARD_KERNEL(whirlpool512_gpu_hash_242_gpu_tables, int32_t threads, uint64_t start_nonce, const uint32_t* input,
               uint64_t* digests)
{
    constexpr unsigned copies = 16;
    static thread_local uint64_t staged[256 * copies];
    stage_interleaved(staged, mixTob0Tox, 256, copies, 0, 1);
    TOLLARD_FOR_EACH_THREAD(local, t)
        if (t < threads)
            whirlpool512_hash_242_thread<copies>(t, threads, start_nonce, input, digests,
                                                 interleaved_copy<uint64_t>(staged, local, copies), InitVector_RC);
}

}  // namespace

void whirlpool512_launch_gpu_tables(int32_t threads, uint64_t start_nonce, uint64_t* digests,
                                    const gpu_context* context)
{
    TOLLARD_LAUNCH_OVER(whirlpool512_gpu_hash_242_gpu_tables, whirlpool512_geometry, threads, threads, start_nonce,
                        context->whirlpool512_input, digests);
}
#endif

// A refused configuration (no threads) runs nothing and is not reported.
void whirlpool512_launch(int32_t threads, uint64_t start_nonce, uint64_t* digests, const gpu_context* context)
{
    TOLLARD_LAUNCH_OVER(whirlpool512_gpu_hash_242, whirlpool512_geometry, threads, threads, start_nonce,
                        context->whirlpool512_input, digests);
}

void whirlpool512_setup(gpu_context* context)
{
    // The nine uploads are not checked one by one: a failure stays the runtime's last error,
    // which the read below catches.
    (void)cudaMemcpyToSymbol(mixTob0Tox, whirlpool_tables[0], sizeof whirlpool_tables[0]);
    (void)cudaMemcpyToSymbol(mixTob1Tox, whirlpool_tables[1], sizeof whirlpool_tables[1]);
    (void)cudaMemcpyToSymbol(mixTob2Tox, whirlpool_tables[2], sizeof whirlpool_tables[2]);
    (void)cudaMemcpyToSymbol(mixTob3Tox, whirlpool_tables[3], sizeof whirlpool_tables[3]);
    (void)cudaMemcpyToSymbol(mixTob4Tox, whirlpool_tables[4], sizeof whirlpool_tables[4]);
    (void)cudaMemcpyToSymbol(mixTob5Tox, whirlpool_tables[5], sizeof whirlpool_tables[5]);
    (void)cudaMemcpyToSymbol(mixTob6Tox, whirlpool_tables[6], sizeof whirlpool_tables[6]);
    (void)cudaMemcpyToSymbol(mixTob7Tox, whirlpool_tables[7], sizeof whirlpool_tables[7]);
    (void)cudaMemcpyToSymbol(InitVector_RC, whirlpool_round_constants, sizeof whirlpool_round_constants);
    gpu_assert(cudaMalloc(&context->whirlpool512_input, input_bytes), unit_name, 1354);
    // Read without clearing, so the error stays visible to whoever looks next.
    gpu_assert(cudaPeekAtLastError(), unit_name, 1357);
    gpu_assert(cudaStreamSynchronize(0), unit_name, 1358);
}

void whirlpool512_hash_batch(int32_t threads, uint64_t start_nonce, const uint8_t* header, uint64_t* digests,
                             gpu_context* context)
{
    uint64_t midstate[8] = {};
    whirlpool_compress(header, midstate);

    // The three-block padding of the 122-byte header, block 1 replaced by its midstate (each
    // word little-endian): 0x80 right after the header, and the 256-bit big-endian bit length
    // 976 closing block 3.
    uint8_t block[input_bytes] = {};
    std::memcpy(block, header, m7_header_size);
    block[m7_header_size] = 0x80;
    store_be32(block + 188, m7_message_bits);
    for (int i = 0; i < 8; i++) store_le64(block + 8 * i, midstate[i]);

    // Block 2's round keys (the key schedule of the midstate) and the parts of its first two
    // cipher rounds that are the same for every nonce: round 1's lookups but those into row
    // 6's high half (its low half, nonce_lo, is the batch's), and round 2's lookups into round
    // 1's rows 6, 7, 0 and 1, which that leaves whole.
    uint64_t m[8], x[8], key[8], next[8], first[8], second[8];
    for (int i = 0; i < 8; i++) m[i] = i == nonce_row ? 0 : load_le64(block + 64 + 8 * i);
    for (int i = 0; i < 8; i++) x[i] = m[i] ^ midstate[i];
    x[nonce_row] ^= uint32_t(start_nonce);
    for (int i = 0; i < 8; i++) key[i] = midstate[i];
    for (int r = 0; r < 10; r++) {
        whirlpool_round(key, next, whirlpool_table_pointers);
        next[0] ^= whirlpool_round_constants[r];
        for (int i = 0; i < 8; i++) key[i] = next[i];
        for (int i = 0; i < 8; i++) store_le64(block + round_keys_offset + 64 * r + 8 * i, key[i]);
        for (int i = 0; i < 8; i++) {
            if (r == 0) first[i] = key[i];
            if (r == 1) second[i] = key[i];
        }
    }
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) {
            const int row = (i - j) & 7;
            if (row != nonce_row || j < first_nonce_byte) first[i] ^= whirlpool_tables[j][whirlpool_byte(x[row], j)];
        }
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) {
            const int row = (i - j) & 7;
            if (!nonce_in_first_round_row(row)) second[i] ^= whirlpool_tables[j][whirlpool_byte(first[row], j)];
        }
    // Block 3's second cipher round's lookups into its first round's constant rows (rc1 in row
    // 0, zeros), the same for every header.
    uint64_t padding_first[8] = {whirlpool_round_constants[0]}, padding_second[8] = {};
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) {
            const int row = (i - j) & 7;
            if (!padding_rows_differ(row)) padding_second[i] ^= whirlpool_tables[j][whirlpool_byte(padding_first[row], j)];
        }
    for (int i = 0; i < 8; i++) {
        store_le64(block + padding_round_offset + 8 * i, padding_second[i]);
        store_le64(block + first_round_offset + 8 * i, first[i]);
        store_le64(block + feed_forward_offset + 8 * i, midstate[i] ^ m[i]);
        store_le64(block + second_round_offset + 8 * i, second[i]);
    }
    gpu_assert(cudaMemcpyAsync(context->whirlpool512_input, block, sizeof block, cudaMemcpyHostToDevice, 0), unit_name,
               1409);

    whirlpool512_launch(threads, start_nonce, digests, context);
    wait_stage(stage_whirlpool512);
}

namespace {

const unit_input whirlpool512_inputs[] = {
    {"whirlpool512_input", context_field<&gpu_context::whirlpool512_input>, input_bytes},
};

}  // namespace

extern constinit const digest_unit whirlpool512_unit = {
    .name = "whirlpool512",
    .source = unit_name,
    .stage = stage_whirlpool512,
    .digest = m7_whirlpool,
    .setup_position = 0,
    .setup = whirlpool512_setup,
    .batch = whirlpool512_hash_batch,
    .launch = whirlpool512_launch,
    .geometry = whirlpool512_geometry,
    .inputs = whirlpool512_inputs,
};
