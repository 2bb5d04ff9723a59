// The payout address check: a Base58Check address turned into the output script that pays it.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes Base58 text ("1" is digit 0) into exactly 25 bytes, big-endian and right-aligned, so
// leading "1" characters add nothing and the leading zero bytes come from the alignment.
// False for a character outside the alphabet or a value that needs more than 25 bytes; out
// is then unspecified.
bool base58_decode(uint8_t out[25], const char* text);

// Checks address (Base58, 25 bytes decoded: version, 20-byte hash, 4-byte double-SHA-256
// checksum, leading "1" characters matching the leading zero bytes) and returns the length of
// its output script: 23 for versions 5 and 196 (pay to script hash), 25 for any other version
// (pay to public key hash), 0 when the address is invalid. The script is written to out only
// when room holds it; the length is returned either way.
size_t address_to_script(uint8_t* out, size_t room, const char* address);
