#include "app/config_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/api_members.h"
#include "app/option_exit.h"
#include "app/option_table.h"
#include "app/url_option.h"
#include "net/pool_list.h"

namespace {

// The members a pool of the list may have, in the order they apply (that of the option
// table, so that a pool reads as the main pool's options do).
enum pool_member { member_cert, member_pass, member_proxy, member_url, member_user, member_userpass };
constexpr const char* pool_members[] = {"cert", "pass", "proxy", "url", "user", "userpass"};

// True when every member of object is a known one with a string value, and url is there.
bool pool_object_is_valid(json_t* object)
{
    if (!json_is_object(object) || !json_is_string(json_object_get(object, "url"))) return false;
    const char* key;
    json_t* value;
    json_object_foreach(object, key, value) {
        bool known = false;
        for (const char* name : pool_members) known = known || strcmp(key, name) == 0;
        if (!known || !json_is_string(value)) return false;
    }
    return true;
}

// Applies one member's text to pool, through the same checks as its option.
void apply_pool_member(int member, char* text, pool_entry* pool, const char* program_name)
{
    switch (member) {
    case member_cert: store_text(&pool->cert, text, program_name); break;
    case member_pass: store_text(&pool->pass, text, program_name); break;
    case member_proxy:
        store_text(&pool->proxy, text, program_name);
        pool->proxy_kind = proxy_kind_of(text);
        break;
    case member_url: apply_pool_url(text, pool, program_name); break;
    case member_user: store_text(&pool->user, text, program_name); break;
    case member_userpass: apply_pool_userpass(text, pool, program_name); break;
    }
}

// One pool of the list into pool; false (pool released) when a member was refused.
bool read_pool(json_t* object, pool_entry* pool, const char* program_name)
{
    for (int member = member_cert; member <= member_userpass; member++) {
        json_t* value = json_object_get(object, pool_members[member]);
        if (!value) continue;
        // The checks may mask what they read, so they get a private copy.
        char* copy = strdup(json_string_value(value));
        if (!copy) {
            out_of_memory(program_name);
        } else {
            apply_pool_member(member, copy, pool, program_name);
            free(copy);
        }
        if (options_stopped()) {
            pool_entry_release(pool);
            return false;
        }
    }
    return true;
}

// "pools": a list of objects, each a backup pool, added in the list's order.
void load_pools(json_t* list, const char* program_name)
{
    if (!json_is_array(list)) {
        refuse_option_value(program_name, "pools");
        return;
    }
    size_t index;
    json_t* object;
    json_array_foreach(list, index, object) {
        if (!pool_object_is_valid(object)) {
            refuse_option_value(program_name, "pools");
            return;
        }
        pool_entry pool;
        if (!read_pool(object, &pool, program_name)) return;
        if (!pool_list_add_backup(pool)) {
            pool_entry_release(&pool);
            fprintf(stderr, "%s: more than %d pools\n", program_name, pool_list_limit);
            option_exit(1);
            return;
        }
    }
}

}  // namespace

void config_file_loader(json_t* object, const char* program_name, const char* file_name, option_apply apply)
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
            // apply may mask what it reads, so it gets a private copy.
            char* copy = strdup(json_string_value(value));
            if (!copy) {
                out_of_memory(program_name);
                return;
            }
            apply(entry.key, copy, program_name);
            free(copy);
        } else if (!entry.takes_argument && json_is_true(value)) {
            char empty[1] = "";
            apply(entry.key, empty, program_name);
        } else {
            refuse_option_value(program_name, entry.name);
            return;
        }
        if (options_stopped()) return;
    }
    if (json_t* pools = json_object_get(object, "pools")) load_pools(pools, program_name);
    load_api_members(object, program_name);
}

void load_config_file(const char* file_name, const char* program_name, option_apply apply)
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
    config_file_loader(root, program_name, file_name, apply);
    json_decref(root);
}
