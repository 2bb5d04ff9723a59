#include "gpu/hash/haval256.h"

#include <cstring>

#include "gpu/device/byte_order.h"

const uint32_t haval_initial_state[8] = {
    0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344, 0xA4093822, 0x299F31D0, 0x082EFA98, 0xEC4E6C89,
};

namespace {

void haval256_5_compress(const uint8_t block[128], uint32_t state[8])
{
    uint32_t m[32];
    for (int i = 0; i < 32; i++) m[i] = load_le32(block + 4 * i);
    haval256_5_transform(state, m);
}

}  // namespace

void haval256_5_digest(const uint8_t* data, size_t length, uint8_t out[32])
{
    uint32_t state[8];
    std::memcpy(state, haval_initial_state, sizeof state);
    const size_t whole = length - length % 128;
    for (size_t off = 0; off < whole; off += 128) haval256_5_compress(data + off, state);

    // The tail, 0x01, zeros, the two trailer bytes and the 64-bit little-endian bit count: one
    // block, or two when the tail leaves fewer than 11 bytes of room.
    uint8_t tail[256] = {};
    const size_t rest = length - whole;
    if (rest) std::memcpy(tail, data + whole, rest);
    tail[rest] = 0x01;
    const size_t blocks = rest < 118 ? 1 : 2;
    uint8_t* end = tail + blocks * 128;
    end[-10] = 0x29;  // version 1 in bits 0..2, 5 passes in bits 3..5, 256 mod 4 (0) above
    end[-9] = 0x40;   // 256 / 4
    const uint64_t bits = uint64_t(length) * 8;
    store_le64(end - 8, bits);
    for (size_t b = 0; b < blocks; b++) haval256_5_compress(tail + 128 * b, state);

    for (int i = 0; i < 8; i++) store_le32(out + 4 * i, state[i]);
}
