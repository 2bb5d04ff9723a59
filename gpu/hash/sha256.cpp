/*
 * Hashes a whole message on the host by chaining sha256_transform over 64-byte blocks. The digest
 * copies the initial state, feeds it the full blocks in message order, then one or two padded tail
 * blocks, and each compression updates that same local state.
 */
#include "gpu/hash/sha256.h"

#include <cstring>

#include "gpu/device/byte_order.h"

const uint32_t sha256_round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

const uint32_t sha256_initial_state[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

void sha256_compress(const uint8_t block[64], uint32_t state[8])
{
    uint32_t m[16];
    for (int i = 0; i < 16; i++) m[i] = load_be32(block + 4 * i);
    sha256_transform(state, m, sha256_round_constants);
}

void sha256_digest(const uint8_t* data, size_t length, uint8_t out[32])
{
    uint32_t state[8];
    std::memcpy(state, sha256_initial_state, sizeof state);
    // For 150 bytes, whole is 128 and 22 bytes go to the tail; below 64 bytes the loop does not
    // run.
    size_t whole = length - length % 64;
    for (size_t off = 0; off < whole; off += 64) sha256_compress(data + off, state);

    // The tail, 0x80, zeros and the 64-bit big-endian bit count: one block, or two when the
    // tail leaves fewer than 9 bytes of room.
    uint8_t tail[128] = {};
    const size_t rest = length - whole;
    // Skipped when nothing remains, since memcpy must not get a null pointer even for zero bytes.
    if (rest) std::memcpy(tail, data + whole, rest);
    tail[rest] = 0x80;
    // 55 leftover bytes plus 0x80 and the 8-byte count fill exactly 64; 56 need a second block,
    // with the count at offset 120.
    const size_t blocks = rest < 56 ? 1 : 2;
    const uint64_t bits = uint64_t(length) * 8;
    store_be64(tail + blocks * 64 - 8, bits);
    for (size_t b = 0; b < blocks; b++) sha256_compress(tail + 64 * b, state);

    for (int i = 0; i < 8; i++) store_be32(out + 4 * i, state[i]);
}
