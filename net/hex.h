// Hex text and share targets: the conversions every protocol path shares. Byte fields travel
// as hex text inside JSON; the GPU compares hashes with a 256-bit target made from a share
// difficulty. No state, no locks.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes the hex text into at most length bytes of out; either case is accepted. Each pair of
// characters is converted as one number with strtol in base 16, so a pair that strtol reads
// whole converts even when it starts with a blank or a sign (" f" and "+f" give 0x0F, "-1"
// gives 0xFF). A text that ends inside a pair logs "hex2bin str truncated", a pair that does
// not convert logs "hex2bin failed on '%s'" with the pair; both return false. True only when
// the text is exactly 2 * length characters and every pair converted; a text too short or too
// long returns false silently. Bytes decoded before a failure stay written; nothing beyond
// out[length - 1] is ever written. A null text returns false.
bool hex2bin(uint8_t* out, const char* text, size_t length);

// Writes the 2 * length lower-case hex characters of data and a terminator to out, which holds
// at least 2 * length + 1 bytes. An empty input gives an empty string.
void bytes_to_hex(char* out, const uint8_t* data, size_t length);

// The same text in a fresh malloc'ed string that the caller frees; null when it cannot be
// allocated (or its size does not fit a size_t).
char* bytes_to_hex_alloc(const uint8_t* data, size_t length);

// Writes the 32-byte share target for difficulty: eight 32-bit little-endian words, word 7 the
// most significant. The caller passes the difficulty already scaled to this target's unit (a
// Stratum difficulty divided by 65536). Difficulty 1.0 gives word 6 = 0xFFFF0000; above 1.0
// the quotient 0xFFFF0000 / difficulty is placed one word lower for each factor of 2^32 the
// difficulty is reduced by (at most six times). Every double yields a target: a quotient that
// is not a number or reaches 2^64 counts as 2^63, a negative one as its truncated value in
// two's complement (below -2^63: 2^63 too), and a zero quotient at word 6 gives all 0xFF.
void target_from_difficulty(uint8_t target[32], double difficulty);
