#include "app/config_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/api_members.h"
#include "app/options.h"
#include "app/url_option.h"

void config_file_loader(json_t* object, const char* program_name, const char* file_name)
{
    for (const option_entry& entry : option_table) {
        json_t* value = json_object_get(object, entry.name);
        if (!value) continue;
        if (entry.takes_argument && json_is_string(value)) {
            // One file may not pull in another: that could loop and would hide where a
            // value came from.
            if (entry.key == key_config) {
                fprintf(stderr, "%s: %s: option '%s' not allowed here\n", program_name, file_name, entry.name);
                option_exit(1);
                return;
            }
            // option_switch may mask what it reads, so it gets a private copy.
            char* copy = strdup(json_string_value(value));
            if (!copy) {
                out_of_memory(program_name);
                return;
            }
            option_switch(entry.key, copy, program_name);
            free(copy);
        } else if (!entry.takes_argument && json_is_true(value)) {
            char empty[1] = "";
            option_switch(entry.key, empty, program_name);
        } else {
            fprintf(stderr, "%s: invalid argument for option '%s'\n", program_name, entry.name);
            option_exit(1);
            return;
        }
        if (options_stopped()) return;
    }
    load_api_members(object, program_name);
}

void load_config_file(const char* file_name, const char* program_name)
{
    json_error_t error;
    json_t* root = json_load_file(file_name, 0, &error);
    if (!root || !json_is_object(root)) {
        if (!root && error.line >= 0)
            fprintf(stderr, "%s: %s:%d: %s\n", program_name, file_name, error.line, error.text);
        else
            fprintf(stderr, "%s: %s\n", program_name, root ? "" : error.text);
        json_decref(root);
        option_exit(1);
        return;
    }
    config_file_loader(root, program_name, file_name);
    json_decref(root);
}
