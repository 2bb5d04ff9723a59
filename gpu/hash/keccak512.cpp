/*
 * Host-side Keccak-512 sponge, both for whole messages and for a single block. Each 72-byte block
 * is XORed into the front of a 25-lane state, which is then permuted, so blocks must go in message
 * order. The digest pads the tail itself, while the single-block entry expects padding already
 * done.
 */
#include "gpu/hash/keccak512.h"

#include <cstring>

#include "gpu/device/byte_order.h"

// From their definition (keccak_detail::round_constant_values).
const uint64_t keccak_round_constants[24] = {
    keccak_detail::round_constant_values.value[0],
    keccak_detail::round_constant_values.value[1],
    keccak_detail::round_constant_values.value[2],
    keccak_detail::round_constant_values.value[3],
    keccak_detail::round_constant_values.value[4],
    keccak_detail::round_constant_values.value[5],
    keccak_detail::round_constant_values.value[6],
    keccak_detail::round_constant_values.value[7],
    keccak_detail::round_constant_values.value[8],
    keccak_detail::round_constant_values.value[9],
    keccak_detail::round_constant_values.value[10],
    keccak_detail::round_constant_values.value[11],
    keccak_detail::round_constant_values.value[12],
    keccak_detail::round_constant_values.value[13],
    keccak_detail::round_constant_values.value[14],
    keccak_detail::round_constant_values.value[15],
    keccak_detail::round_constant_values.value[16],
    keccak_detail::round_constant_values.value[17],
    keccak_detail::round_constant_values.value[18],
    keccak_detail::round_constant_values.value[19],
    keccak_detail::round_constant_values.value[20],
    keccak_detail::round_constant_values.value[21],
    keccak_detail::round_constant_values.value[22],
    keccak_detail::round_constant_values.value[23],
};

namespace {

// The 200-byte state less 128 bytes of capacity, which no block touches directly; nine lanes.
constexpr size_t rate = 72;

void absorb(const uint8_t block[rate], uint64_t state[25])
{
    for (size_t j = 0; j < rate / 8; j++) state[j] ^= load_le64(block + 8 * j);
    keccak_f1600(state, keccak_round_constants);
}

}  // namespace

void keccak512_absorb_block(const uint8_t block[72], uint64_t state[25])
{
    // absorb XORs into the state, so leftover values would change the result.
    for (int i = 0; i < 25; i++) state[i] = 0;
    absorb(block, state);
}

void keccak512_digest(const uint8_t* data, size_t length, uint8_t out[64])
{
    uint64_t state[25] = {};
    // A multiple of the rate leaves rest = 0 and still gets a block of padding alone; length 200
    // gives whole = 144, rest = 56.
    const size_t whole = length - length % rate;
    for (size_t off = 0; off < whole; off += rate) absorb(data + off, state);

    // The tail always leaves at least one byte of room; when only one is left, the first and
    // last padding bytes share it (0x81).
    uint8_t tail[rate] = {};
    const size_t rest = length - whole;
    // With length 0, data may be null, which memcpy must not receive.
    if (rest) std::memcpy(tail, data + whole, rest);
    tail[rest] ^= 0x01;
    // XOR, not assignment, keeps the 0x01 when rest is 71.
    tail[rate - 1] ^= 0x80;
    absorb(tail, state);

    // 64 bytes fit within one rate, so no further permutation is needed.
    for (int i = 0; i < 8; i++) store_le64(out + 8 * i, state[i]);
}
