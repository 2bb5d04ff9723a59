// The hit bitmap that the check kernel writes and the scan driver reads: 32-bit words, one
// bit per nonce index of a batch. Each group of 512 consecutive nonce indices (one block of
// the check kernel) owns 128 words, of which only the first 16 carry flags: the flag of nonce
// index i is bit i mod 32 (bit 0 least significant) of word (i div 512) * 128 + (i mod 512)
// div 32. The other 112 words of a group are never written and never read.
#pragma once

#include <bit>
#include <cstdint>

#include "gpu/device/qualifiers.h"

constexpr uint32_t hit_group_nonces = 512;
constexpr uint32_t hit_group_words = 128;
constexpr uint32_t hit_flag_words = hit_group_nonces / 32;  // 16

// The groups of a batch of nonces, the last one whole or not.
constexpr uint32_t hit_bitmap_groups(uint32_t nonces) { return (nonces + hit_group_nonces - 1) / hit_group_nonces; }

// Bitmap words of a batch of nonces: 128 per group, the last group whole.
constexpr uint32_t hit_bitmap_words(uint32_t nonces)
{
    return (nonces + hit_group_nonces - 1) / hit_group_nonces * hit_group_words;
}

TOLLARD_HD constexpr uint32_t hit_bitmap_word(uint32_t index)
{
    return index / hit_group_nonces * hit_group_words + index % hit_group_nonces / 32;
}

TOLLARD_HD constexpr uint32_t hit_bitmap_bit(uint32_t index) { return index % 32; }

// The check of one nonce: it hits when its final hash's top 64 bits (hash bytes 24..31 read
// little-endian) are strictly below limit, the share target's top 64 bits.
TOLLARD_HD constexpr bool hash_hits(uint64_t hash_hi64, uint64_t limit) { return hash_hi64 < limit; }

// The 32 flags of nonce indexes first .. first + 31 (first a multiple of 32), those at or past
// nonces cleared.
inline uint32_t hit_flags_from(const uint32_t* bitmap, uint32_t nonces, uint32_t first)
{
    const uint32_t word = bitmap[hit_bitmap_word(first)];
    return nonces - first < 32 ? word & ((1u << (nonces - first)) - 1) : word;
}

// The lowest nonce index below nonces whose flag is set, into *index; false when no flag of
// those nonces is set. Bits of indexes at or past nonces are not looked at.
inline bool first_hit(const uint32_t* bitmap, uint32_t nonces, uint32_t* index)
{
    for (uint32_t first = 0; first < nonces; first += 32) {
        if (const uint32_t word = hit_flags_from(bitmap, nonces, first)) {
            *index = first + uint32_t(std::countr_zero(word));
            return true;
        }
    }
    return false;
}

// Calls visit(index) for every nonce index below nonces whose flag is set, lowest first, and
// returns how many there were. Bits of indexes at or past nonces are not looked at.
template <class visitor>
inline uint32_t for_each_hit(const uint32_t* bitmap, uint32_t nonces, visitor&& visit)
{
    uint32_t count = 0;
    for (uint32_t first = 0; first < nonces; first += 32)
        for (uint32_t word = hit_flags_from(bitmap, nonces, first); word; word &= word - 1, count++)
            visit(first + uint32_t(std::countr_zero(word)));
    return count;
}
