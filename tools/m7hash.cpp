// m7hash: M7 of one header given as 244 hex digits, every intermediate value on its own line:
// the seven digests (SHA-256, SHA-512, Keccak-512, Whirlpool, HAVAL-256/5, Tiger, RIPEMD-160)
// in standard byte order, the length of product_bytes, product_bytes, the final hash and
// hash_hi64 as 16 hex digits. For checking a share or a kernel by hand.
#include <cstdio>
#include <cstring>

#include "gpu/m7_reference.h"

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes text into header; on malformed text explains why on standard error and returns false.
bool parse_header(const char* text, uint8_t header[m7_header_size])
{
    const size_t length = std::strlen(text);
    if (length != 2 * m7_header_size) {
        std::fprintf(stderr, "m7hash: the header must be %zu hex digits, got %zu characters\n",
                     2 * m7_header_size, length);
        return false;
    }
    for (size_t i = 0; i < length; i++) {
        if (hex_value(text[i]) < 0) {
            std::fprintf(stderr, "m7hash: not a hex digit at position %zu\n", i + 1);
            return false;
        }
    }
    for (size_t i = 0; i < m7_header_size; i++)
        header[i] = uint8_t(hex_value(text[2 * i]) << 4 | hex_value(text[2 * i + 1]));
    return true;
}

void print_hex(const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; i++) std::printf("%02x", data[i]);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: m7hash HEADER\n  HEADER: the %zu-byte M7 header as %zu hex digits\n",
                     m7_header_size, 2 * m7_header_size);
        return 1;
    }
    uint8_t header[m7_header_size];
    if (!parse_header(argv[1], header)) return 1;

    static m7_result result;
    m7_hash(header, &result);
    for (size_t d = 0; d < m7_digest_count; d++) print_hex(result.digests[d], m7_digest_sizes[d]);
    std::printf("%zu\n", result.product_length);
    print_hex(result.product_bytes, result.product_length);
    print_hex(result.final_hash, 32);
    std::printf("%016llx\n", (unsigned long long)result.hash_hi64);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
