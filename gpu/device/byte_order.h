// Byte order, once, for host and device code: byte reversal of 32- and 64-bit words, loads
// and stores of little- and big-endian integers at any byte address, and 64-bit words read
// from pairs of 32-bit words.
//
// Device buffers hold words as little-endian integers (as GPUs and the CPU device do); the
// SHA-2 message and digest words are big-endian, so their kernels reverse them on load and
// store. byte_swap32 is one instruction on either side (qualifiers.h): a byte permute on a
// GPU, where the shift-and-mask form takes seven, and bswap on the host. The byte-pointer
// loads and stores need no alignment and give the same result on any host; g++ turns each
// into one move (and a bswap for the big-endian ones).
#pragma once

#include <cstdint>

#include "gpu/device/qualifiers.h"

TOLLARD_HD uint32_t byte_swap32(uint32_t x) { return TOLLARD_BYTE_SWAP32(x); }

TOLLARD_HD uint64_t byte_swap64(uint64_t x)
{
    return (uint64_t(byte_swap32(uint32_t(x))) << 32) | byte_swap32(uint32_t(x >> 32));
}

// The integer at p with p[0] least significant.
TOLLARD_HD uint32_t load_le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

TOLLARD_HD uint64_t load_le64(const uint8_t* p) { return uint64_t(load_le32(p)) | (uint64_t(load_le32(p + 4)) << 32); }

// The integer at p with p[0] most significant.
TOLLARD_HD uint32_t load_be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

TOLLARD_HD uint64_t load_be64(const uint8_t* p) { return (uint64_t(load_be32(p)) << 32) | load_be32(p + 4); }

// v written at p[0..3] or p[0..7], least significant byte first.
TOLLARD_HD void store_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

TOLLARD_HD void store_le64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (8 * i));
}

// v written at p[0..3] or p[0..7], most significant byte first.
TOLLARD_HD void store_be32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (24 - 8 * i));
}

TOLLARD_HD void store_be64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (56 - 8 * i));
}

// The 64-bit word at words[0..1] (low half first, as two 32-bit loads): as stored, and
// byte-reversed (the big-endian reading of the same 8 bytes).
TOLLARD_HD uint64_t load_le64_from_words(const uint32_t* words)
{
    return uint64_t(words[0]) | (uint64_t(words[1]) << 32);
}

TOLLARD_HD uint64_t load_be64_from_words(const uint32_t* words) { return byte_swap64(load_le64_from_words(words)); }
