#include "net/hex.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/peer_text.h"
#include "gpu/device/byte_order.h"

bool hex2bin(uint8_t* out, const char* text, size_t length)
{
    if (!text) return false;
    size_t written = 0;
    while (*text && written < length) {
        if (!text[1]) {
            log_message(LOG_ERR, "hex2bin str truncated");
            return false;
        }
        // strtol on the pair alone (not on the rest of the text) keeps one byte per pair.
        const char pair[3] = {text[0], text[1], 0};
        char* end = nullptr;
        const long value = strtol(pair, &end, 16);
        if (end != pair + 2) {
            log_message(LOG_ERR, "hex2bin failed on '%s'", peer_text(pair, 2).c_str());
            return false;
        }
        out[written++] = uint8_t(value & 0xFF);
        text += 2;
    }
    return written == length && !*text;
}

void bytes_to_hex(char* out, const uint8_t* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < length; i++) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    out[2 * length] = 0;
}

char* bytes_to_hex_alloc(const uint8_t* data, size_t length)
{
    if (length > (SIZE_MAX - 1) / 2) return nullptr;
    char* text = static_cast<char*>(malloc(2 * length + 1));
    if (text) bytes_to_hex(text, data, length);
    return text;
}

namespace {

// Truncates toward zero like a cast would, but defined for every double: a cast of NaN, of
// 2^64 and above or of -2^63 and below is undefined in C++, and those cases are what a zero,
// tiny or negative difficulty produces.
uint64_t truncate_quotient(double m)
{
    constexpr double two_63 = 9223372036854775808.0;
    constexpr double two_64 = 18446744073709551616.0;
    if (std::isnan(m) || m >= two_64 || m < -two_63) return uint64_t(1) << 63;
    if (m > -1.0) return uint64_t(m);  // (-1, 0) truncates to 0
    return uint64_t(int64_t(m));       // two's complement of the truncated value
}

}  // namespace

void target_from_difficulty(uint8_t target[32], double difficulty)
{
    int k = 6;
    // The test is strictly greater: a difficulty of exactly 1.0 stays at word 6.
    while (difficulty > 1.0 && k > 0) {
        k--;
        difficulty *= 2.3283064365386963e-10;  // 2^-32
    }
    const uint64_t m = truncate_quotient(4294901760.0 / difficulty);
    if (m == 0 && k == 6) {
        memset(target, 0xFF, 32);
        return;
    }
    memset(target, 0, 32);
    store_le32(target + 4 * k, uint32_t(m));
    store_le32(target + 4 * (k + 1), uint32_t(m >> 32));
}
