// Work from a getwork reply: the server sends the M7 header and the share target ready-made,
// as hex text, and they are copied byte for byte.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

#include "base/work.h"

// The getwork request, the same for a fetch and for a long poll.
extern const char getwork_request[];

// Decodes the hex string member key of object into exactly length bytes of out. A missing
// member logs "JSON key '<key>' not found", a member that is not a string "JSON key '<key>'
// is not a string"; text of the wrong length fails silently, a malformed pair as hex2bin
// logs it. Bytes decoded before a failure stay written.
bool json_get_hex(const json_t* object, const char* key, uint8_t* out, size_t length);

// Fills the first 122 bytes of w's header from the result's "data" and its target from
// "target"; nothing else of w is touched. A failure logs "JSON invalid data" or "JSON invalid
// target" (after json_get_hex's own line, if any) and may leave part of the new values
// written.
bool decode_getwork(const json_t* result, work* w);
