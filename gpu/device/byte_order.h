// Byte reversal of 32- and 64-bit words, for host and device code. Device buffers hold words
// as little-endian integers (as GPUs and the CPU device do); the SHA-2 message and digest
// words are big-endian, so the kernels reverse them on load and store. Both compilers turn
// these shifts into one byte-permute or bswap instruction.
#pragma once

#include <cstdint>

#include "gpu/device/qualifiers.h"

TOLLARD_HD uint32_t byte_swap32(uint32_t x)
{
    return (x >> 24) | ((x >> 8) & 0x0000ff00u) | ((x << 8) & 0x00ff0000u) | (x << 24);
}

TOLLARD_HD uint64_t byte_swap64(uint64_t x)
{
    return (uint64_t(byte_swap32(uint32_t(x))) << 32) | byte_swap32(uint32_t(x >> 32));
}

// The 64-bit word at words[0..1] (low half first, as two 32-bit loads), read big-endian.
TOLLARD_HD uint64_t load_be64_from_words(const uint32_t* words)
{
    return byte_swap64(uint64_t(words[0]) | (uint64_t(words[1]) << 32));
}
