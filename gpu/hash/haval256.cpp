#include "gpu/hash/haval256.h"

#include <cstring>

const uint32_t haval_initial_state[8] = {
    0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344, 0xA4093822, 0x299F31D0, 0x082EFA98, 0xEC4E6C89,
};

namespace {

void haval256_5_compress(const uint8_t block[128], uint32_t state[8])
{
    uint32_t m[32];
    for (int i = 0; i < 32; i++)
        m[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
               uint32_t(block[4 * i + 3]) << 24;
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
    for (int i = 0; i < 8; i++) end[-8 + i] = uint8_t(bits >> (8 * i));
    for (size_t b = 0; b < blocks; b++) haval256_5_compress(tail + 128 * b, state);

    for (int i = 0; i < 8; i++)
        for (int k = 0; k < 4; k++) out[4 * i + k] = uint8_t(state[i] >> (8 * k));
}
