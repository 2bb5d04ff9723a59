// Text that a pool or node sent, made safe for the console log: a peer must not be able to
// write lines of its own into the log, move the cursor, change colours or retitle the terminal,
// nor flood the log with one endless line.
#pragma once

#include <cstddef>
#include <string>

// At most this many bytes of a peer's text go into one log line, escapes included.
constexpr size_t peer_text_limit = 1000;

// text (length bytes, or up to its terminating zero) with every control character made visible:
// C0 controls and DEL as \xNN, C1 controls written in UTF-8 (U+0080..U+009F) as \u00NN, and
// every byte that is not part of well-formed UTF-8 (a raw C1 byte among them) as \xNN. Printable
// ASCII and other well-formed UTF-8 pass unchanged, so ordinary text reads as it was sent.
// Beyond peer_text_limit bytes the rest is cut, at a whole character, and the marker
// " [... N more bytes]" says how much was left out. A null text gives "".
std::string peer_text(const char* text, size_t length);
std::string peer_text(const char* text);

// peer_text for a text of several lines that is logged as such (a JSON reply indented for the
// protocol dump): each line made safe on its own, the line feeds between them kept.
std::string peer_lines(const char* text);
