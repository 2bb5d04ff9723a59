/*
 * Escapes in one pass into a buffer sized for the worst case, so the loop needs no bounds checks.
 */
#include "net/json_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

char* json_escape(const char* value)
{
    // At most six characters out for one in ("\u001f").
    const size_t length = std::strlen(value);
    char* text = static_cast<char*>(std::malloc(6 * length + 1));
    if (!text) return nullptr;
    char* out = text;
    for (const char* in = value; *in; in++) {
        // Unsigned, or bytes from 0x80 up could be negative and pass for control characters.
        const unsigned char c = static_cast<unsigned char>(*in);
        if (c == '"' || c == '\\') {
            *out++ = '\\';
            *out++ = char(c);
        } else if (c < 0x20) {
            out += std::snprintf(out, 7, "\\u%04x", c);
        } else {
            *out++ = char(c);
        }
    }
    *out = '\0';
    return text;
}
