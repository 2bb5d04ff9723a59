// The received bytes of a Stratum connection that are not yet lines: the line buffer of
// stratum_context, handled by byte count (a zero byte from the pool is a byte like any other,
// not the end of what came) and scanned for newlines once per byte, so that receiving a long
// line costs time in proportion to its length. A line longer than the context's
// limits.line_bytes is refused before it can take the memory, and a buffer that a huge line
// made large is given back when the line is gone.
//
// Stratum thread only (the receiving side), like the receive functions that use it.
#pragma once

#include <cstddef>

#include "net/stratum_context.h"

constexpr size_t no_newline = size_t(-1);

enum class line_append { stored, too_long, no_memory };

// Appends count received bytes. too_long when the buffer now holds more than
// limits.line_bytes bytes without a newline (the bytes are kept until the buffer is emptied).
line_append line_buffer_append(stratum_context* context, const char* bytes, size_t count);

// The offset of the first newline held, or no_newline. Only bytes not looked at before are
// scanned.
size_t line_buffer_newline(stratum_context* context);

// True when the first line, complete or not, is longer than limits.line_bytes.
bool line_buffer_over_limit(stratum_context* context);

// Drops the newlines at the front: each stands for an empty line.
void line_buffer_skip_empty_lines(stratum_context* context);

// Takes the first line (up to the newline, or all of the buffer when there is none) out of the
// buffer, together with the empty lines right behind it; malloc'ed and terminated, its byte
// count in *length. Null when memory runs out (the buffer is left as it was).
char* line_buffer_take(stratum_context* context, size_t* length);

// Empties the buffer and gives back the memory a huge line took (the buffer shrinks to its
// first 2048 bytes).
void line_buffer_empty(stratum_context* context);
