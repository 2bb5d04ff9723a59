#include "net/address.h"

#include <cstring>

#include "gpu/hash/sha256.h"

namespace {

const char base58_alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// The digit value of c, or -1 outside the alphabet (which leaves out 0, O, I and l).
int base58_digit(char c)
{
    if (c == '\0') return -1;
    const char* p = strchr(base58_alphabet, c);
    return p ? int(p - base58_alphabet) : -1;
}

}  // namespace

bool base58_decode(uint8_t out[25], const char* text)
{
    // Seven words, most significant first: 28 bytes of room of which the top word may use
    // only its lowest byte, leaving exactly 25.
    uint32_t number[7] = {};
    for (const char* p = text; *p; p++) {
        const int digit = base58_digit(*p);
        if (digit < 0) return false;
        uint64_t carry = uint64_t(digit);
        for (int i = 6; i >= 0; i--) {
            const uint64_t t = uint64_t(number[i]) * 58 + carry;
            number[i] = uint32_t(t);
            carry = t >> 32;
        }
        if (carry || (number[0] & 0xffffff00u)) return false;
    }
    out[0] = uint8_t(number[0]);
    for (int i = 1; i < 7; i++) {
        out[4 * i - 3] = uint8_t(number[i] >> 24);
        out[4 * i - 2] = uint8_t(number[i] >> 16);
        out[4 * i - 1] = uint8_t(number[i] >> 8);
        out[4 * i] = uint8_t(number[i]);
    }
    return true;
}

size_t address_to_script(uint8_t* out, size_t room, const char* address)
{
    uint8_t decoded[25];
    if (!base58_decode(decoded, address)) return 0;

    uint8_t first[32], second[32];
    sha256_digest(decoded, 21, first);
    sha256_digest(first, 32, second);
    if (memcmp(second, decoded + 21, 4) != 0) return 0;

    // Base58Check writes each leading zero byte as one "1": the two counts must agree, or
    // the text is not the canonical form of these bytes. The loop stops at the first
    // position that is neither, so it never reads past the text's end.
    for (size_t i = 0; i < 25 && (address[i] == '1' || decoded[i] == 0); i++) {
        if (address[i] != '1' || decoded[i] != 0) return 0;
    }

    const uint8_t version = decoded[0];
    const uint8_t* hash = decoded + 1;
    if (version == 5 || version == 196) {
        if (room >= 23) {
            out[0] = 0xa9;
            out[1] = 0x14;
            memcpy(out + 2, hash, 20);
            out[22] = 0x87;
        }
        return 23;
    }
    if (room >= 25) {
        out[0] = 0x76;
        out[1] = 0xa9;
        out[2] = 0x14;
        memcpy(out + 3, hash, 20);
        out[23] = 0x88;
        out[24] = 0xac;
    }
    return 25;
}
