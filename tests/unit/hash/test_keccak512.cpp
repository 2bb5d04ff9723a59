// Keccak-512 (0x01 padding) against digests computed with other libraries, its round
// constants against the published table, and the block absorb's conventions.
#include <gtest/gtest.h>

#include <cstring>

#include "gpu/device/gates.h"
#include "gpu/hash/keccak512.h"
#include "tests/unit/hash/pattern_vectors.h"
#include "tests/unit/support/test_data.h"

// The constants derived from the LFSR equal the table published with the Keccak reference.
TEST(Keccak512, RoundConstantsMatchThePublishedTable)
{
    const uint64_t published[24] = {
        0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000,
        0x000000000000808b, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
        0x000000000000008a, 0x0000000000000088, 0x0000000080008009, 0x000000008000000a,
        0x000000008000808b, 0x800000000000008b, 0x8000000000008089, 0x8000000000008003,
        0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
        0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
    };
    for (int i = 0; i < 24; i++) EXPECT_EQ(keccak_round_constants[i], published[i]) << "round " << i;
}

// A 71-byte message whose bytes all differ (byte i = i) pads into one block, 0x01 and 0x80
// sharing byte 71 as 0x81. Absorbing that block, whatever the output array held, gives the
// message's independent digest in lanes 0..7 stored little-endian; a lane or byte order slip
// would scramble it.
TEST(Keccak512, AbsorbBlockOfOnePaddedMessageGivesTheDigestWhateverStateHeld)
{
    const std::string expected = pattern_digest(71, "keccak512");
    ASSERT_FALSE(expected.empty());
    uint8_t block[72];
    for (int i = 0; i < 71; i++) block[i] = uint8_t(i);
    block[71] = 0x81;

    for (uint64_t fill : {uint64_t(0), ~uint64_t(0), uint64_t(0x0123456789abcdef)}) {
        uint64_t state[25];
        for (auto& lane : state) lane = fill;
        keccak512_absorb_block(block, state);
        uint8_t digest[64];
        for (int i = 0; i < 64; i++) digest[i] = uint8_t(state[i / 8] >> (8 * (i % 8)));
        EXPECT_EQ(to_hex(digest, 64), expected) << "fill " << std::hex << fill;
    }
}

// The two-block message M7 hashes: the absorb of block 1 followed by block 2 XORed into lanes
// 0..8 and one more permutation is the digest of the 122 bytes (what the GPU kernel does).
TEST(Keccak512, AbsorbThenOneMoreBlockGivesTheHeaderDigest)
{
    uint8_t padded[144] = {};
    for (int i = 0; i < 122; i++) padded[i] = uint8_t(i * 11 + 5);
    padded[122] = 0x01;
    padded[143] = 0x80;
    uint64_t state[25];
    keccak512_absorb_block(padded, state);
    for (int j = 0; j < 9; j++) {
        uint64_t lane = 0;
        for (int b = 7; b >= 0; b--) lane = (lane << 8) | padded[72 + 8 * j + b];
        state[j] ^= lane;
    }
    keccak_f1600(state, keccak_round_constants);
    uint8_t digest[64], expected[64];
    for (int i = 0; i < 64; i++) digest[i] = uint8_t(state[i / 8] >> (8 * (i % 8)));
    keccak512_digest(padded, 122, expected);
    EXPECT_EQ(to_hex(digest, 64), to_hex(expected, 64));
}

// The gates' truth tables are the ones PTX documents for these functions (operands a, b, c
// standing for 0xF0, 0xCC, 0xAA): a slip in the masks' order would give another function on a
// GPU while the host forms, the expressions themselves, stayed right.
TEST(Gates, TablesAreThePtxTablesOfTheirFunctions)
{
    EXPECT_EQ(gate_table<TOLLARD_GATE(A ^ B ^ C)>, 0x96u);
    EXPECT_EQ(gate_table<TOLLARD_GATE(A ^ (~B & C))>, 0xD2u);
    EXPECT_EQ(gate_table<TOLLARD_GATE((A & B) | (~A & C))>, 0xCAu);
    EXPECT_EQ(gate_table<TOLLARD_GATE((A & B) | (A & C) | (B & C))>, 0xE8u);
    EXPECT_EQ(gate_table<TOLLARD_GATE(A)>, 0xF0u);
    EXPECT_EQ(gate_table<TOLLARD_GATE(C)>, 0xAAu);
    EXPECT_EQ((funnel_left<8>(0x11223344u, 0x55667788u)), 0x66778811u);
    EXPECT_EQ((funnel_left<1>(0x80000000u, 0x80000000u)), 0x00000001u);
}

// The GPU's permutation on halves (keccak_halves) equals the one on 64-bit lanes on states
// whose lanes all differ, bit patterns that show a swapped half, a rotation off by one (by
// funnel shifts or on the multiplier) or a wrong neighbour in theta or chi.
TEST(Keccak512, HalvesPermutationEqualsTheLanePermutation)
{
    uint64_t x = 0x9e3779b97f4a7c15ull;
    for (int sample = 0; sample < 4; sample++) {
        uint64_t lanes[25];
        keccak_halves::lane halves[25];
        for (int i = 0; i < 25; i++) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            lanes[i] = sample == 0 ? uint64_t(i) << (2 * i) : x;
            halves[i] = keccak_halves::split(lanes[i]);
        }
        keccak_f1600(lanes, keccak_round_constants);
        keccak_halves::keccak_f1600(halves, powers_of_two.value);
        for (int i = 0; i < 25; i++) EXPECT_EQ(keccak_halves::join(halves[i]), lanes[i]) << sample << " lane " << i;
    }
}

// The GPU's start from the batch's base: block 2's lanes XORed into the state after block 1,
// nonce_lo in lane 5's low half, theta, rho and pi of that once (first_round_base); each
// thread adds its nonce_hi. Equal to the permutation of the state with the whole nonce in
// lane 5, for nonce_hi values that set every bit, the top one and none.
TEST(Keccak512, HalvesPermutationFromTheBatchBaseEqualsTheWholePermutation)
{
    uint64_t x = 0x243f6a8885a308d3ull;
    uint64_t state[25];
    for (uint64_t& lane : state) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        lane = x;
    }
    const uint32_t nonce_lo = 0x89abcdefu;
    uint64_t batch[25], base[25];
    for (int i = 0; i < 25; i++) batch[i] = state[i];
    batch[5] ^= nonce_lo;
    keccak_detail::first_round_base(batch, base);
    for (const uint32_t nonce_hi : {0u, 1u, 0x80000000u, 0xffffffffu, 0x13579bdfu}) {
        uint64_t lanes[25];
        for (int i = 0; i < 25; i++) lanes[i] = state[i];
        lanes[5] ^= nonce_lo | (uint64_t(nonce_hi) << 32);
        keccak_f1600(lanes, keccak_round_constants);
        keccak_halves::lane halves[25];
        keccak_halves::keccak_f1600_from_base(base, nonce_hi, halves, powers_of_two.value);
        for (int i = 0; i < 25; i++)
            EXPECT_EQ(keccak_halves::join(halves[i]), lanes[i]) << std::hex << nonce_hi << " lane " << std::dec << i;
    }
}
