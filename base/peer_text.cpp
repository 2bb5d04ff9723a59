/*
 * Turns bytes received from a peer into text for the log, one character at a time. peer_text walks
 * the input and asks render for each piece; render passes printable ASCII, lets utf8_sequence
 * judge bytes from 0x80 up, and escapes what must not pass. Each step reports how many input bytes
 * it took, which moves the walk forward. Nothing is shared between calls.
 */
#include "base/peer_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The length of the well-formed UTF-8 sequence at p (at most available bytes) and its code
// point, or 0 when p does not start one: no overlong forms, no surrogates, nothing past
// U+10FFFF.
size_t utf8_sequence(const uint8_t* p, size_t available, uint32_t* code_point)
{
    const uint8_t lead = p[0];
    size_t length;
    uint32_t value, minimum;
    // C0 and C1 could only start overlong forms, and F5 and above only values past U+10FFFF, so
    // they are refused here with the stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07u, minimum = 0x10000;
    } else {
        return 0;
    }
    if (available < length) return 0;
    for (size_t i = 1; i < length; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        value = value << 6 | (p[i] & 0x3Fu);
    }
    // The lead byte alone cannot rule out these cases: ED A0 80 has the right shape but decodes to
    // the surrogate 0xD800.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *code_point = value;
    return length;
}

// What one character (or one stray byte) at p becomes in the log, and how many bytes it took.
size_t render(const uint8_t* p, size_t available, char* out, size_t* out_length)
{
    const uint8_t byte = p[0];
    if (byte >= 0x20 && byte < 0x7F) {
        out[0] = char(byte);
        *out_length = 1;
        return 1;
    }
    uint32_t code_point = 0;
    const size_t length = byte < 0x80 ? 0 : utf8_sequence(p, available, &code_point);
    // Only the first byte of a bad sequence is consumed, so the bytes after it are judged afresh
    // and a valid character there survives.
    if (length == 0) {
        *out_length = size_t(std::snprintf(out, 8, "\\x%02x", byte));
        return 1;
    }
    if (code_point <= 0x9F) {
        *out_length = size_t(std::snprintf(out, 8, "\\u%04x", unsigned(code_point)));
    } else {
        std::memcpy(out, p, length);
        *out_length = length;
    }
    return length;
}

}  // namespace

std::string peer_text(const char* text, size_t length)
{
    std::string safe;
    if (!text) return safe;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    size_t at = 0;
    while (at < length) {
        char piece[8];
        size_t piece_length;
        const size_t taken = render(p + at, length - at, piece, &piece_length);
        // Tested before appending, so an escape is never split: after 998 plain bytes, a
        // four-character \x1b would make 1002, and the loop stops with that byte still counted as
        // left out.
        if (safe.size() + piece_length > peer_text_limit) break;
        safe.append(piece, piece_length);
        at += taken;
    }
    if (at < length) {
        char marker[48];
        // Counts input bytes, not escaped ones; the marker itself comes on top of the limit.
        std::snprintf(marker, sizeof marker, " [... %zu more bytes]", length - at);
        safe += marker;
    }
    return safe;
}

std::string peer_text(const char* text) { return peer_text(text, text ? std::strlen(text) : 0); }

std::string peer_lines(const char* text)
{
    std::string safe;
    if (!text) return safe;
    for (;;) {
        const char* end = std::strchr(text, '\n');
        // The limit starts anew for each line, so the whole result has no fixed bound.
        safe += peer_text(text, end ? size_t(end - text) : std::strlen(text));
        if (!end) return safe;
        safe += '\n';
        text = end + 1;
    }
}
