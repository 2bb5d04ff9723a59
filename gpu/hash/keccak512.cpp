#include "gpu/hash/keccak512.h"

#include <cstring>

#include "gpu/device/byte_order.h"

namespace {

// The round constants from their definition: bit 2^j - 1 (j = 0..6) of round i's constant is
// output bit j + 7i of the LFSR with feedback polynomial x^8 + x^6 + x^5 + x^4 + 1.
struct round_constant_table {
    uint64_t value[24];
};

constexpr round_constant_table make_round_constants()
{
    round_constant_table table{};
    unsigned lfsr = 1;
    for (int i = 0; i < 24; i++) {
        for (int j = 0; j < 7; j++) {
            if (lfsr & 1) table.value[i] |= uint64_t(1) << ((1 << j) - 1);
            lfsr = (lfsr & 0x80) ? ((lfsr << 1) ^ 0x171) : (lfsr << 1);
        }
    }
    return table;
}

constexpr round_constant_table derived_round_constants = make_round_constants();

}  // namespace

const uint64_t keccak_round_constants[24] = {
    derived_round_constants.value[0],
    derived_round_constants.value[1],
    derived_round_constants.value[2],
    derived_round_constants.value[3],
    derived_round_constants.value[4],
    derived_round_constants.value[5],
    derived_round_constants.value[6],
    derived_round_constants.value[7],
    derived_round_constants.value[8],
    derived_round_constants.value[9],
    derived_round_constants.value[10],
    derived_round_constants.value[11],
    derived_round_constants.value[12],
    derived_round_constants.value[13],
    derived_round_constants.value[14],
    derived_round_constants.value[15],
    derived_round_constants.value[16],
    derived_round_constants.value[17],
    derived_round_constants.value[18],
    derived_round_constants.value[19],
    derived_round_constants.value[20],
    derived_round_constants.value[21],
    derived_round_constants.value[22],
    derived_round_constants.value[23],
};

namespace {

constexpr size_t rate = 72;

void absorb(const uint8_t block[rate], uint64_t state[25])
{
    for (size_t j = 0; j < rate / 8; j++) state[j] ^= load_le64(block + 8 * j);
    keccak_f1600(state, keccak_round_constants);
}

}  // namespace

void keccak512_absorb_block(const uint8_t block[72], uint64_t state[25])
{
    for (int i = 0; i < 25; i++) state[i] = 0;
    absorb(block, state);
}

void keccak512_digest(const uint8_t* data, size_t length, uint8_t out[64])
{
    uint64_t state[25] = {};
    const size_t whole = length - length % rate;
    for (size_t off = 0; off < whole; off += rate) absorb(data + off, state);

    // The tail always leaves at least one byte of room; when only one is left, the first and
    // last padding bytes share it (0x81).
    uint8_t tail[rate] = {};
    const size_t rest = length - whole;
    if (rest) std::memcpy(tail, data + whole, rest);
    tail[rest] ^= 0x01;
    tail[rate - 1] ^= 0x80;
    absorb(tail, state);

    for (int i = 0; i < 8; i++) store_le64(out + 8 * i, state[i]);
}
