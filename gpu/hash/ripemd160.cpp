#include "gpu/hash/ripemd160.h"

#include <cstring>

#include "gpu/device/byte_order.h"

// The standard initial value (the same as MD4's and SHA-1's first four words, plus h4).
const uint32_t ripemd160_initial_state[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

void ripemd160_compress(const uint8_t block[64], uint32_t state[5])
{
    uint32_t m[16];
    for (int i = 0; i < 16; i++) m[i] = load_le32(block + 4 * i);
    ripemd160_transform(state, m);
}

void ripemd160_digest(const uint8_t* data, size_t length, uint8_t out[20])
{
    uint32_t state[5];
    std::memcpy(state, ripemd160_initial_state, sizeof state);
    const size_t whole = length - length % 64;
    for (size_t off = 0; off < whole; off += 64) ripemd160_compress(data + off, state);

    // The tail, 0x80, zeros and the 64-bit little-endian bit count: one block, or two when the
    // tail leaves fewer than 9 bytes of room.
    uint8_t tail[128] = {};
    const size_t rest = length - whole;
    if (rest) std::memcpy(tail, data + whole, rest);
    tail[rest] = 0x80;
    const size_t blocks = rest < 56 ? 1 : 2;
    const uint64_t bits = uint64_t(length) * 8;
    store_le64(tail + blocks * 64 - 8, bits);
    for (size_t b = 0; b < blocks; b++) ripemd160_compress(tail + 64 * b, state);

    for (int i = 0; i < 5; i++) store_le32(out + 4 * i, state[i]);
}
