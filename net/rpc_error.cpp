#include "net/rpc_error.h"

#include <cstring>

namespace {

// The message a structured error carries, or null when it carries none as a string.
const char* carried_message(const json_t* error)
{
    if (json_is_string(error)) return json_string_value(error);
    if (json_is_object(error)) return json_string_value(json_object_get(error, "message"));
    if (json_is_array(error)) return json_string_value(json_array_get(error, 1));
    return nullptr;
}

}  // namespace

char* rpc_error_message(const json_t* error)
{
    const char* message = carried_message(error);
    return message ? strdup(message) : nullptr;
}
