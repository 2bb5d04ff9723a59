// Keccak-512 as submitted to the SHA-3 competition (rate 72 bytes, capacity 1024 bits, padding
// 0x01 ... 0x80), not FIPS 202 SHA3-512 (padding 0x06 ... 0x80): the permutation shared by the
// host, the CPU device and the GPU kernels, the host block absorb and the host digest.
//
// Conventions: the state is 25 lanes in the standard order, lane x + 5y for column x and row y;
// lane i holds state bytes 8i..8i+7 as a little-endian integer. Block lane j is block bytes
// 8j..8j+7 read little-endian and is XORed into lane j. The digest is lanes 0..7 stored
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "gpu/device/gates.h"
#include "gpu/device/lanes.h"
#include "gpu/device/qualifiers.h"

namespace keccak_detail {

// The rho and pi steps as one chain: starting from lane (1, 0), position t of the walk
// (x, y) -> (y, 2x + 3y mod 5) is rotated by (t + 1)(t + 2) / 2 mod 64 and lands where pi sends
// it, which is the next lane of the walk. Derived here from that definition at compile time.
struct rho_pi_chain {
    int lane[24];    // lane[t]: where the value held by the walk's position t goes (its pi image)
    int offset[24];  // offset[t]: the rho rotation of the walk's position t
};

constexpr rho_pi_chain make_rho_pi_chain()
{
    rho_pi_chain chain{};
    int x = 1, y = 0;
    for (int t = 0; t < 24; t++) {
        chain.offset[t] = ((t + 1) * (t + 2) / 2) % 64;
        const int next_x = y, next_y = (2 * x + 3 * y) % 5;
        x = next_x;
        y = next_y;
        chain.lane[t] = x + 5 * y;
    }
    return chain;
}

inline constexpr rho_pi_chain chain = make_rho_pi_chain();

template <int n, typename word>
TOLLARD_HD word rotl(word x)
{
    static_assert(n > 0 && n < 64);
    return (x << n) | (x >> (64 - n));
}

// Step t of the chain: carry holds the value for the chain's position t; it is rotated into
// its destination lane, whose old value becomes the carry for step t + 1.
template <int t, typename word>
TOLLARD_HD void rho_pi_step(word lanes[25], word& carry)
{
    constexpr int lane = chain.lane[t];
    constexpr int offset = chain.offset[t];
    const word next = lanes[lane];
    lanes[lane] = rotl<offset>(carry);
    carry = next;
}

// The whole chain, unrolled at compile time so that every lane index and rotation is a
// constant (registers, immediate shifts on the GPU).
template <typename word, int... t>
TOLLARD_HD void rho_pi(word lanes[25], std::integer_sequence<int, t...>)
{
    word carry = lanes[1];
    (rho_pi_step<t>(lanes, carry), ...);
}

template <int x, typename word>
TOLLARD_HD word parity(const word lanes[25])
{
    return lanes[x] ^ lanes[x + 5] ^ lanes[x + 10] ^ lanes[x + 15] ^ lanes[x + 20];
}

// Theta adds to lane i the parities of the columns beside it: d[x] is column x - 1's parity
// plus column x + 1's rotated by one.
template <typename word, int... i>
TOLLARD_HD void theta(word lanes[25], std::integer_sequence<int, i...>)
{
    const word c[5] = {parity<0>(lanes), parity<1>(lanes), parity<2>(lanes), parity<3>(lanes), parity<4>(lanes)};
    const word d[5] = {c[4] ^ rotl<1>(c[1]), c[0] ^ rotl<1>(c[2]), c[1] ^ rotl<1>(c[3]), c[2] ^ rotl<1>(c[4]),
                       c[3] ^ rotl<1>(c[0])};
    ((lanes[i] ^= d[i % 5]), ...);
}

// Chi on row y: each lane gains the AND of the complement of its right neighbour with the one
// after it.
template <int y, typename word>
TOLLARD_HD void chi_row(word lanes[25])
{
    word* row = lanes + 5 * y;
    const word r0 = row[0], r1 = row[1], r2 = row[2], r3 = row[3], r4 = row[4];
    row[0] = r0 ^ (~r1 & r2);
    row[1] = r1 ^ (~r2 & r3);
    row[2] = r2 ^ (~r3 & r4);
    row[3] = r3 ^ (~r4 & r0);
    row[4] = r4 ^ (~r0 & r1);
}

template <typename word, int... y>
TOLLARD_HD void chi(word lanes[25], std::integer_sequence<int, y...>)
{
    (chi_row<y>(lanes), ...);
}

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

inline constexpr round_constant_table round_constant_values = make_round_constants();

// The rho rotation of lane i (x + 5y), from the walk of rho_pi_chain.
constexpr int rho_offset(int i)
{
    if (i == 0) return 0;
    if (i == 1) return chain.offset[0];
    for (int t = 0; t < 23; t++)
        if (chain.lane[t] == i) return chain.offset[t + 1];
    return -1;
}

// The lane whose rotated value pi moves to lane i: pi sends (x, y) to (y, 2x + 3y mod 5).
constexpr int pi_source(int i)
{
    for (int x = 0; x < 5; x++)
        for (int y = 0; y < 5; y++)
            if (y + 5 * ((2 * x + 3 * y) % 5) == i) return x + 5 * y;
    return -1;
}

// A first round over lanes that are the same for every nonce but lane 5, into which each
// nonce's delta is XORed (a block whose nonce lies in lane 5). Theta, rho and pi are linear, so
// their output is theirs of the batch's lanes alone (first_round_base, once per batch) XOR
// theirs of a state that holds only the delta in lane 5: the delta reaches column 0's parity,
// so d[1] and, rotated by one, d[4]; lane 5 itself, the five lanes of column 1 and the five of
// column 4 take it, and rho rotates each. Output lane i (after pi) takes the delta rotated by
// delta_rotation(i), or nothing (-1).
constexpr int delta_rotation(int i)
{
    const int source = pi_source(i);
    if (source == 5 || source % 5 == 1) return rho_offset(source);
    if (source % 5 == 4) return (1 + rho_offset(source)) % 64;
    return -1;
}

// Theta, rho and pi of the batch's lanes a (lane 5 without any delta) into b.
inline void first_round_base(const uint64_t a[25], uint64_t b[25])
{
    uint64_t c[5], d[5];
    for (int x = 0; x < 5; x++) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; x++) d[x] = c[(x + 4) % 5] ^ rotl<1>(c[(x + 1) % 5]);
    for (int i = 0; i < 25; i++) {
        const int source = pi_source(i), offset = rho_offset(source);
        const uint64_t v = a[source] ^ d[source % 5];
        b[i] = offset ? (v << offset) | (v >> (64 - offset)) : v;
    }
}

#if TOLLARD_X86_PATHS
// The permutation for words of lanes (the CPU device's vector forms). The in-place round above
// keeps its 25 lanes in fixed places, so on a CPU, whose registers cannot hold them all, every
// round moves them through memory twice. Here a round reads state a and writes state e, row by
// row: the five lanes of an output row are gathered, theta-adjusted and rotated (rho and pi)
// into five temporaries, and chi writes them out at once; two rounds a loop step swap a and e
// back without a copy. Rotations go through lane_rotl64 (byte shuffles, adds).

template <int n, typename word> word rotl_lanes(word x)
{
    if constexpr (n == 0)
        return x;
    else
        return lane_rotl64<n>(x);
}

// Output lane i's value after theta, rho and pi.
template <int i, typename word> word theta_rho_pi_lane(const word a[25], const word d[5])
{
    constexpr int source = pi_source(i);
    return rotl_lanes<rho_offset(source)>(a[source] ^ d[source % 5]);
}

// chi on row y of the state, from its five lanes after theta, rho and pi.
template <int y, typename word> [[gnu::always_inline]] inline void chi_row(word b0, word b1, word b2, word b3, word b4, word e[25])
{
    e[5 * y + 0] = b0 ^ (~b1 & b2);
    e[5 * y + 1] = b1 ^ (~b2 & b3);
    e[5 * y + 2] = b2 ^ (~b3 & b4);
    e[5 * y + 3] = b3 ^ (~b4 & b0);
    e[5 * y + 4] = b4 ^ (~b0 & b1);
}

template <int y, typename word> void round_row(const word a[25], const word d[5], word e[25])
{
    const word b0 = theta_rho_pi_lane<5 * y + 0>(a, d), b1 = theta_rho_pi_lane<5 * y + 1>(a, d),
               b2 = theta_rho_pi_lane<5 * y + 2>(a, d), b3 = theta_rho_pi_lane<5 * y + 3>(a, d),
               b4 = theta_rho_pi_lane<5 * y + 4>(a, d);
    chi_row<y>(b0, b1, b2, b3, b4, e);
}

// Rows 0 .. rows - 1 of one round from a to e, iota with round constant rc (all five rows but
// in the last round of a digest, which reads only the first lanes).
template <int rows, typename word> void round_lanes(const word a[25], word e[25], uint64_t rc)
{
    word c[5];
    for (int x = 0; x < 5; x++) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    const word d[5] = {c[4] ^ rotl_lanes<1>(c[1]), c[0] ^ rotl_lanes<1>(c[2]), c[1] ^ rotl_lanes<1>(c[3]),
                       c[2] ^ rotl_lanes<1>(c[4]), c[3] ^ rotl_lanes<1>(c[0])};
    round_row<0>(a, d, e);
    if constexpr (rows > 1) round_row<1>(a, d, e);
    if constexpr (rows > 2) round_row<2>(a, d, e);
    if constexpr (rows > 3) round_row<3>(a, d, e);
    if constexpr (rows > 4) round_row<4>(a, d, e);
    e[0] ^= rc;
}

template <int rows, typename word> void keccak_f1600_lanes(word lanes[25], const uint64_t* round_constants)
{
    word a[25], e[25];
    for (int i = 0; i < 25; i++) a[i] = lanes[i];
    for (int round = 0; round < 22; round += 2) {
        round_lanes<5>(a, e, round_constants[round]);
        round_lanes<5>(e, a, round_constants[round + 1]);
    }
    round_lanes<5>(a, e, round_constants[22]);
    round_lanes<rows>(e, a, round_constants[23]);
    for (int i = 0; i < 5 * rows; i++) lanes[i] = a[i];
}

template <int i, typename word> word first_round_lane(const uint64_t base[25], word delta)
{
    constexpr int rotation = delta_rotation(i);
    if constexpr (rotation < 0)
        return splat<word>(base[i]);
    else
        return splat<word>(base[i]) ^ rotl_lanes<rotation>(delta);
}

template <int y, typename word> void first_round_row(const uint64_t base[25], word delta, word e[25])
{
    const word b0 = first_round_lane<5 * y + 0>(base, delta), b1 = first_round_lane<5 * y + 1>(base, delta),
               b2 = first_round_lane<5 * y + 2>(base, delta), b3 = first_round_lane<5 * y + 3>(base, delta),
               b4 = first_round_lane<5 * y + 4>(base, delta);
    chi_row<y>(b0, b1, b2, b3, b4, e);
}

// keccak_f1600_lanes<rows> of the lanes whose first round's theta, rho and pi are base XOR
// those of delta in lane 5 (above); the lanes come out in lanes[0 .. 5 rows - 1].
template <int rows, typename word>
void keccak_f1600_lanes_from_base(const uint64_t base[25], word delta, word lanes[25], const uint64_t* round_constants)
{
    word a[25], e[25];
    first_round_row<0>(base, delta, a);
    first_round_row<1>(base, delta, a);
    first_round_row<2>(base, delta, a);
    first_round_row<3>(base, delta, a);
    first_round_row<4>(base, delta, a);
    a[0] ^= round_constants[0];
    for (int round = 1; round < 23; round += 2) {
        round_lanes<5>(a, e, round_constants[round]);
        round_lanes<5>(e, a, round_constants[round + 1]);
    }
    round_lanes<rows>(a, e, round_constants[23]);
    for (int i = 0; i < 5 * rows; i++) lanes[i] = e[i];
}
#endif

}  // namespace keccak_detail

// The GPU's form of the permutation (keccak512_gpu_hash_242 on a GPU; the host runs it in
// tests): each lane as two 32-bit halves, the GPU's words, and every step as the fewest gates
// (gpu/device/gates.h: one LOP3 or SHF each on a GPU). Theta adds both neighbouring parities
// to a lane in one three-input XOR a half (ptxas, from the C++ of keccak_f1600, builds each
// column's d apart and then adds it: one gate more a half and lane); chi is one gate a half;
// a rotation two funnel shifts (a swap of the halves for 32) or, for most of rho's, two
// products and two multiply-adds on the multiplier pipe, which the other steps leave idle;
// iota's constants are immediates, their zero halves skipped.
namespace keccak_halves {

struct lane {
    uint32_t lo, hi;
};

TOLLARD_HD lane split(uint64_t v) { return {uint32_t(v), uint32_t(v >> 32)}; }
TOLLARD_HD uint64_t join(lane v) { return uint64_t(v.lo) | (uint64_t(v.hi) << 32); }

template <int n> TOLLARD_HD lane rotl(lane v)
{
    static_assert(n >= 0 && n < 64);
    if constexpr (n == 0)
        return v;
    else if constexpr (n >= 32)
        return rotl<n - 32>(lane{v.hi, v.lo});
    else
        return {funnel_left<n>(v.hi, v.lo), funnel_left<n>(v.lo, v.hi)};
}

// rotl<n> for 0 < n < 64 on the multiplier pipe: the halves times 2^(n mod 32) as 64-bit
// products (IMAD.WIDE), each half of the result one product's low word plus the other's high
// word, whose bits are disjoint (an IMAD by powers[0] = 1). Two products and two
// multiply-adds where the funnel shifts take two integer-pipe instructions: the integer pipe
// is Keccak's limit, the multiplier pipe idle. powers is powers_of_two (gpu/device/gates.h;
// on a GPU c_keccak_powers in constant memory).
template <int n> TOLLARD_HD lane rotl_on_multiplier(lane v, const uint32_t* powers)
{
    static_assert(n > 0 && n < 64 && n != 32);
    if constexpr (n > 32) {
        return rotl_on_multiplier<n - 32>(lane{v.hi, v.lo}, powers);
    } else {
        const uint64_t low = wide_product(v.lo, powers[n]), high = wide_product(v.hi, powers[n]);
        return {multiply_add(uint32_t(high >> 32), powers[0], uint32_t(low)),
                multiply_add(uint32_t(low >> 32), powers[0], uint32_t(high))};
    }
}

using xor3 = TOLLARD_GATE(A ^ B ^ C);
using chi_gate = TOLLARD_GATE(A ^ (~B & C));

template <typename gate> TOLLARD_HD lane gate_lanes(lane a, lane b, lane c)
{
    return {gate3<gate>(a.lo, b.lo, c.lo), gate3<gate>(a.hi, b.hi, c.hi)};
}

template <int x> TOLLARD_HD lane parity(const lane a[25])
{
    return gate_lanes<xor3>(gate_lanes<xor3>(a[x], a[x + 5], a[x + 10]), a[x + 15], a[x + 20]);
}

// Lane i gains column x - 1's parity and column x + 1's rotated by one (x = i mod 5).
template <int... i> TOLLARD_HD void theta(lane a[25], std::integer_sequence<int, i...>)
{
    const lane c[5] = {parity<0>(a), parity<1>(a), parity<2>(a), parity<3>(a), parity<4>(a)};
    const lane r[5] = {rotl<1>(c[0]), rotl<1>(c[1]), rotl<1>(c[2]), rotl<1>(c[3]), rotl<1>(c[4])};
    ((a[i] = gate_lanes<xor3>(a[i], c[(i + 4) % 5], r[(i + 1) % 5])), ...);
}

// The first multiplier_steps steps of rho's chain rotate on the multiplier pipe, the others
// (and theta's rotations by one) by funnel shifts: 23 of the 24 balance the two pipes (by the
// static report: 16 steps 53.5 SM-cycles a nonce, 20 50.8, 22 49.4, 23 48.6 with 3,113 ALU
// and 3,105 IMAD, 24 50.7 bound by IMAD).
inline constexpr int multiplier_steps = 23;

template <int t> TOLLARD_HD void rho_pi_step(lane a[25], lane& carry, const uint32_t* powers)
{
    constexpr int destination = keccak_detail::chain.lane[t];
    constexpr int offset = keccak_detail::chain.offset[t];
    const lane next = a[destination];
    if constexpr (t < multiplier_steps && offset != 32)
        a[destination] = rotl_on_multiplier<offset>(carry, powers);
    else
        a[destination] = rotl<offset>(carry);
    carry = next;
}

template <int... t> TOLLARD_HD void rho_pi(lane a[25], const uint32_t* powers, std::integer_sequence<int, t...>)
{
    lane carry = a[1];
    (rho_pi_step<t>(a, carry, powers), ...);
}

template <int y> TOLLARD_HD void chi_row(lane a[25])
{
    lane* row = a + 5 * y;
    const lane r0 = row[0], r1 = row[1], r2 = row[2], r3 = row[3], r4 = row[4];
    row[0] = gate_lanes<chi_gate>(r0, r1, r2);
    row[1] = gate_lanes<chi_gate>(r1, r2, r3);
    row[2] = gate_lanes<chi_gate>(r2, r3, r4);
    row[3] = gate_lanes<chi_gate>(r3, r4, r0);
    row[4] = gate_lanes<chi_gate>(r4, r0, r1);
}

template <int round> TOLLARD_HD void iota(lane& a0)
{
    constexpr uint64_t rc = keccak_detail::round_constant_values.value[round];
    if constexpr (uint32_t(rc) != 0) a0.lo ^= uint32_t(rc);
    if constexpr ((rc >> 32) != 0) a0.hi ^= uint32_t(rc >> 32);
}

template <int round> TOLLARD_HD void keccak_round(lane a[25], const uint32_t* powers)
{
    theta(a, std::make_integer_sequence<int, 25>{});
    rho_pi(a, powers, std::make_integer_sequence<int, 24>{});
    chi_row<0>(a);
    chi_row<1>(a);
    chi_row<2>(a);
    chi_row<3>(a);
    chi_row<4>(a);
    iota<round>(a[0]);
}

template <int... round>
TOLLARD_HD void keccak_rounds(lane a[25], const uint32_t* powers, std::integer_sequence<int, round...>)
{
    (keccak_round<round>(a, powers), ...);
}

// Keccak-f[1600] on lanes as halves; powers is powers_of_two (on a GPU in constant memory).
TOLLARD_HD void keccak_f1600(lane a[25], const uint32_t* powers)
{
    keccak_rounds(a, powers, std::make_integer_sequence<int, 24>{});
}

template <int i> inline constexpr int delta_rotation_of = keccak_detail::delta_rotation(i);

// Output lane i of the first round's theta, rho and pi (keccak_detail::delta_rotation).
template <int i> TOLLARD_HD lane first_round_lane(const uint64_t base[25], uint64_t delta)
{
    constexpr int rotation = delta_rotation_of<i>;
    if constexpr (rotation < 0)
        return split(base[i]);
    else if constexpr (rotation == 0)
        return split(base[i] ^ delta);
    else
        return split(base[i] ^ keccak_detail::rotl<rotation>(delta));
}

template <int... i> TOLLARD_HD void first_round_lanes(const uint64_t base[25], uint64_t delta, lane a[25],
                                                     std::integer_sequence<int, i...>)
{
    ((a[i] = first_round_lane<i>(base, delta)), ...);
}

template <int... round>
TOLLARD_HD void keccak_rounds_after_first(lane a[25], const uint32_t* powers, std::integer_sequence<int, round...>)
{
    (keccak_round<round + 1>(a, powers), ...);
}

// Keccak-f[1600] of a state that is the batch's but for nonce_hi, XORed into lane 5's high
// half: base is the first round's theta, rho and pi of the batch's lanes
// (keccak_detail::first_round_base, once per batch), to which each output lane adds the
// nonce's share rotated (a shift of nonce_hi into each half: its other half is zero); then
// round 0's chi and iota and rounds 1..23 as keccak_f1600.
TOLLARD_HD void keccak_f1600_from_base(const uint64_t base[25], uint32_t nonce_hi, lane a[25], const uint32_t* powers)
{
    first_round_lanes(base, uint64_t(nonce_hi) << 32, a, std::make_integer_sequence<int, 25>{});
    chi_row<0>(a);
    chi_row<1>(a);
    chi_row<2>(a);
    chi_row<3>(a);
    chi_row<4>(a);
    iota<0>(a[0]);
    keccak_rounds_after_first(a, powers, std::make_integer_sequence<int, 23>{});
}

}  // namespace keccak_halves

// Keccak-f[1600]: 24 rounds of theta, rho, pi, chi and iota on lanes in place. round_constants
// points at the 24 iota constants in round order (the host table below, or the device's
// c_keccak_round_constants). word is uint64_t today; the template lets a SIMD lane type stand
// in for it later.
template <typename word>
TOLLARD_HD void keccak_f1600(word lanes[25], const uint64_t* round_constants)
{
#if TOLLARD_X86_PATHS
    if constexpr (lane_count<word> > 1) {
        keccak_detail::keccak_f1600_lanes<5>(lanes, round_constants);
        return;
    }
#endif
    // A private copy: the caller's array might alias the round constants, which would force
    // every lane through memory.
    word a[25];
    for (int i = 0; i < 25; i++) a[i] = lanes[i];
    // Unrolled on a GPU (the rolled loop's moves of the lanes cost it 3 %); rolled under g++,
    // where the unrolled form is a tenth slower on the CPU device.
    TOLLARD_UNROLL_GPU
    for (int round = 0; round < 24; round++) {
        keccak_detail::theta(a, std::make_integer_sequence<int, 25>{});
        keccak_detail::rho_pi(a, std::make_integer_sequence<int, 24>{});
        keccak_detail::chi(a, std::make_integer_sequence<int, 5>{});
        a[0] ^= round_constants[round];
    }
    for (int i = 0; i < 25; i++) lanes[i] = a[i];
}

// Keccak-f[1600] for a caller that reads only lanes 0 .. 5 rows - 1 afterwards (a digest):
// the others may be left as they were or hold any value. The plain word runs the whole
// permutation (what every GPU thread does); words of lanes skip the last round's other rows.
template <int rows, typename word>
TOLLARD_HD void keccak_f1600_rows(word lanes[25], const uint64_t* round_constants)
{
    static_assert(rows >= 1 && rows <= 5);
#if TOLLARD_X86_PATHS
    if constexpr (lane_count<word> > 1) {
        keccak_detail::keccak_f1600_lanes<rows>(lanes, round_constants);
        return;
    }
#endif
    keccak_f1600(lanes, round_constants);
}

// Host table: the 24 round constants, computed from their LFSR definition.
extern const uint64_t keccak_round_constants[24];

// The first block of a message the caller has already padded: starts from the all-zero state
// (whatever state held is ignored), XORs the block's nine lanes into lanes 0..8, applies
// Keccak-f[1600] once and writes all 25 lanes to state. Pads nothing.
void keccak512_absorb_block(const uint8_t block[72], uint64_t state[25]);

// The Keccak-512 digest (padding 0x01 ... 0x80, rate 72) of length bytes, 64 bytes to out.
void keccak512_digest(const uint8_t* data, size_t length, uint8_t out[64]);
