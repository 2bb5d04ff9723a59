/*
 * Turns a parsed getwork reply into work: decode_getwork fetches both hex members through
 * json_get_hex, which checks presence and type before hex2bin checks the text.
 */
#include "net/getwork.h"

#include "base/log.h"
#include "gpu/m7_header.h"
#include "net/hex.h"

const char getwork_request[] = "{\"method\": \"getwork\", \"params\": [], \"id\":0}\r\n";

bool json_get_hex(const json_t* object, const char* key, uint8_t* out, size_t length)
{
    const json_t* member = json_object_get(object, key);
    if (!member) {
        log_message(LOG_ERR, "JSON key '%s' not found", key);
        return false;
    }
    if (!json_is_string(member)) {
        log_message(LOG_ERR, "JSON key '%s' is not a string", key);
        return false;
    }
    // Only a string gets here, so json_string_value cannot return null; 122 header bytes take
    // exactly 244 characters.
    return hex2bin(out, json_string_value(member), length);
}

bool decode_getwork(const json_t* result, work* w)
{
    if (!json_get_hex(result, "data", w->data, m7_header_size)) {
        log_message(LOG_ERR, "JSON invalid data");
        return false;
    }
    // The new header is already in w, so a failure here can leave it beside the old target.
    if (!json_get_hex(result, "target", w->target, sizeof w->target)) {
        log_message(LOG_ERR, "JSON invalid target");
        return false;
    }
    return true;
}
