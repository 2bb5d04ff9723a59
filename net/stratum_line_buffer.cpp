#include "net/stratum_line_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t step = 2048;                  // the first size, and the growth of small buffers
constexpr size_t doubling_from = 64 * 1024;    // larger buffers double: reallocations stay few
constexpr size_t keep_at_most = 64 * 1024;     // a larger buffer is given back once it is empty enough

// The capacity for needed bytes (terminator included): whole steps of 2048 (two full receives
// of 2044 bytes hold 4,088 bytes in 4,096), doubling past 64 KiB, but never much more than the
// longest line allowed needs.
size_t grown_size(size_t current, size_t needed, size_t limit)
{
    size_t size = needed / step * step + step;
    if (current >= doubling_from) {
        const size_t ceiling = (limit + doubling_from) / step * step + step;
        size = std::max(size, std::min(current * 2, ceiling));
    }
    return size;
}

// Shrinks the buffer to what its bytes need, in whole steps; a failed shrink keeps it as it is.
void give_back(stratum_context* context)
{
    const size_t size = std::max(step, (context->line_buffer_length + 1) / step * step + step);
    if (context->line_buffer_size <= keep_at_most || size >= context->line_buffer_size) return;
    char* smaller = static_cast<char*>(realloc(context->line_buffer, size));
    if (!smaller) return;
    context->line_buffer = smaller;
    context->line_buffer_size = size;
}

// Removes the first count bytes.
void drop_front(stratum_context* context, size_t count)
{
    char* buffer = context->line_buffer;
    const size_t rest = context->line_buffer_length - count;
    memmove(buffer, buffer + count, rest);
    buffer[rest] = '\0';
    context->line_buffer_length = rest;
    context->line_buffer_scanned = 0;
}

}  // namespace

line_append line_buffer_append(stratum_context* context, const char* bytes, size_t count)
{
    const size_t length = context->line_buffer_length;
    if (length + count + 1 >= context->line_buffer_size) {
        const size_t size = grown_size(context->line_buffer_size, length + count + 1, context->limits.line_bytes);
        char* grown = static_cast<char*>(realloc(context->line_buffer, size));
        if (!grown) return line_append::no_memory;
        context->line_buffer = grown;
        context->line_buffer_size = size;
    }
    memcpy(context->line_buffer + length, bytes, count);
    context->line_buffer_length = length + count;
    context->line_buffer[context->line_buffer_length] = '\0';
    return line_buffer_over_limit(context) ? line_append::too_long : line_append::stored;
}

size_t line_buffer_newline(stratum_context* context)
{
    const char* buffer = context->line_buffer;
    const size_t from = context->line_buffer_scanned;
    const void* found = memchr(buffer + from, '\n', context->line_buffer_length - from);
    if (found) return size_t(static_cast<const char*>(found) - buffer);
    context->line_buffer_scanned = context->line_buffer_length;
    return no_newline;
}

bool line_buffer_over_limit(stratum_context* context)
{
    const size_t end = line_buffer_newline(context);
    return (end == no_newline ? context->line_buffer_length : end) > context->limits.line_bytes;
}

void line_buffer_skip_empty_lines(stratum_context* context)
{
    size_t skip = 0;
    while (skip < context->line_buffer_length && context->line_buffer[skip] == '\n') skip++;
    if (skip) drop_front(context, skip);
}

char* line_buffer_take(stratum_context* context, size_t* length)
{
    const size_t end = line_buffer_newline(context);
    const size_t line_length = end == no_newline ? context->line_buffer_length : end;
    char* line = static_cast<char*>(malloc(line_length + 1));
    if (!line) return nullptr;
    memcpy(line, context->line_buffer, line_length);
    line[line_length] = '\0';
    *length = line_length;
    size_t taken = line_length;
    while (taken < context->line_buffer_length && context->line_buffer[taken] == '\n') taken++;
    drop_front(context, taken);
    give_back(context);
    return line;
}

void line_buffer_empty(stratum_context* context)
{
    if (!context->line_buffer) return;
    context->line_buffer[0] = '\0';
    context->line_buffer_length = 0;
    context->line_buffer_scanned = 0;
    // Rare (a refused line, a new connection), so the buffer goes back to its first size.
    if (context->line_buffer_size > step) {
        char* smaller = static_cast<char*>(realloc(context->line_buffer, step));
        if (!smaller) return;
        context->line_buffer = smaller;
        context->line_buffer_size = step;
    }
}
