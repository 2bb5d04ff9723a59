// The JSON configuration file: one object whose members are option keys.
#pragma once

#include <jansson.h>

// How a configuration file's value takes effect: the command line's option_switch, handed in
// so that the file, which the command line itself loads (-c), needs nothing of the command
// line.
using option_apply = void (*)(int key, char* argument, const char* program_name);

// Applies (through apply) every option key present in object, in the order of option_table whatever the order
// of the members; other members are ignored. An option with an argument takes a JSON string,
// a switch takes true; anything else, and "config" itself, prints an error naming the key and
// exits with status 1, as does a value that cannot be copied (out of memory): the keys after it
// must not be left out silently. file_name is used in messages only. Then the member "pools",
// when present: a list of objects, each a backup pool (members url, which is required, and
// user, pass, userpass, cert, proxy, all strings, each checked as its option is), added to the
// pool list in order; anything else there prints "invalid argument for option 'pools'" and
// exits with status 1.
void config_file_loader(json_t* object, const char* program_name, const char* file_name, option_apply apply);

// Reads, parses and applies the configuration file file_name; an unreadable file, bad JSON or
// a top level that is not an object prints the parser's message and exits with status 1.
void load_config_file(const char* file_name, const char* program_name, option_apply apply);
