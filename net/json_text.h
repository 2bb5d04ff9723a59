// Values placed inside the quotes of a fixed JSON protocol template.
#pragma once

// Returns a malloc'ed copy of value with what JSON does not allow inside a string escaped
// (quote, backslash, control characters as \uXXXX), so that the peer reads exactly value;
// a value that needs no escaping comes back unchanged. Null when memory runs out.
char* json_escape(const char* value);
