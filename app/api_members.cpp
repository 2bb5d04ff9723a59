#include "app/api_members.h"

#include <string>

#include "api/api_settings.h"
#include "app/option_exit.h"

namespace {

bool is_token(const std::string& text)
{
    if (text.empty()) return false;
    for (char c : text)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

}  // namespace

void load_api_members(json_t* object, const char* program_name)
{
    if (json_t* value = json_object_get(object, "api-listen")) {
        listen_address address;
        if (!json_is_string(value) || !parse_listen_address(json_string_value(value), &address))
            return refuse_option_value(program_name, "api-listen");
        api_config.enabled = true;
        api_config.listen = address;
    }
    if (json_t* value = json_object_get(object, "api-token")) {
        if (!json_is_string(value)) return refuse_option_value(program_name, "api-token");
        const std::string token(json_string_value(value), json_string_length(value));
        if (!is_token(token)) return refuse_option_value(program_name, "api-token");
        api_config.token = token;
    }
}
