// The 122-byte block header that M7 hashes, the nonce halves inside it, and the part of the
// share target that the GPU check uses. Usable from host and device code.
//
// Layout (no padding, every number little-endian):
//   offset   0  hdr_a   32 bytes, as delivered by the work source
//   offset  32  hdr_b   32 bytes, as delivered
//   offset  64  hdr_c   32 bytes, as delivered
//   offset  96  hdr_d   unsigned 64-bit
//   offset 104  hdr_e   signed 64-bit
//   offset 112  nonce   unsigned 64-bit: nonce_lo (bytes 112..115) fixed per work,
//                       nonce_hi (bytes 116..119) the search counter
//   offset 120  hdr_f   unsigned 16-bit
// The miner gives a meaning only to the nonce; every other field is copied through. Two works
// are the same work when bytes 0..115 (m7_nonce_hi_offset bytes) agree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/device/byte_order.h"
#include "gpu/device/qualifiers.h"

constexpr size_t m7_header_size = 122;
constexpr size_t m7_nonce_offset = 112;
constexpr size_t m7_nonce_hi_offset = 116;
constexpr uint32_t m7_message_bits = 976;  // m7_header_size * 8: every digest's length field

// Field offsets and widths, in header order.
constexpr size_t m7_hdr_a_offset = 0;
constexpr size_t m7_hdr_b_offset = 32;
constexpr size_t m7_hdr_c_offset = 64;
constexpr size_t m7_hdr_abc_size = 32;  // width of each of hdr_a, hdr_b, hdr_c
constexpr size_t m7_hdr_d_offset = 96;
constexpr size_t m7_hdr_e_offset = 104;
constexpr size_t m7_nonce_lo_offset = m7_nonce_offset;
constexpr size_t m7_hdr_f_offset = 120;

// The same layout as a record, for code that prefers names to offsets. On a little-endian
// machine its integer members read the header's numbers directly; the packing leaves no gap.
#pragma pack(push, 1)
struct m7_header {
    uint8_t hdr_a[32];
    uint8_t hdr_b[32];
    uint8_t hdr_c[32];
    uint64_t hdr_d;
    int64_t hdr_e;
    uint64_t nonce;
    uint16_t hdr_f;
};
#pragma pack(pop)

static_assert(sizeof(m7_header) == m7_header_size);
static_assert(offsetof(m7_header, hdr_a) == m7_hdr_a_offset);
static_assert(offsetof(m7_header, hdr_b) == m7_hdr_b_offset);
static_assert(offsetof(m7_header, hdr_c) == m7_hdr_c_offset);
static_assert(offsetof(m7_header, hdr_d) == m7_hdr_d_offset);
static_assert(offsetof(m7_header, hdr_e) == m7_hdr_e_offset);
static_assert(offsetof(m7_header, nonce) == m7_nonce_offset);
static_assert(offsetof(m7_header, hdr_f) == m7_hdr_f_offset);
static_assert(m7_nonce_hi_offset == m7_nonce_offset + 4);
static_assert(m7_message_bits == m7_header_size * 8);

// nonce_hi, the search counter: header bytes 116..119 as an unsigned little-endian value.
TOLLARD_HD uint32_t m7_get_nonce_hi(const uint8_t* header) { return load_le32(header + m7_nonce_hi_offset); }
TOLLARD_HD void m7_set_nonce_hi(uint8_t* header, uint32_t value) { store_le32(header + m7_nonce_hi_offset, value); }

// The whole nonce, bytes 112..119: nonce_lo + nonce_hi * 2^32.
TOLLARD_HD uint64_t m7_get_nonce(const uint8_t* header) { return load_le64(header + m7_nonce_offset); }
TOLLARD_HD void m7_set_nonce(uint8_t* header, uint64_t value) { store_le64(header + m7_nonce_offset, value); }

// The nonce that thread (nonce index) t of a batch hashes when the batch's header carries
// start_nonce: t is added to nonce_hi modulo 2^32 and nonce_lo stays. The 64-bit addition
// wraps, so a carry out of nonce_hi is dropped and never reaches anything else.
TOLLARD_HD uint64_t m7_thread_nonce(uint64_t start_nonce, uint32_t t) { return start_nonce + (uint64_t(t) << 32); }

// The top 64 bits of a 256-bit little-endian share target: bytes 24..31 read little-endian
// (word 6 plus word 7 times 2^32). The only part of the target the hit test uses.
TOLLARD_HD uint64_t target_hi64(const uint8_t target[32]) { return load_le64(target + 24); }
