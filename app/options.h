// The command line: single-letter options after a hyphen or a slash, applied one at a time by
// option_switch. Every option also has a key (its long name), which only the configuration
// file uses as a member name.
#pragma once

#include "app/option_exit.h"
#include "app/option_table.h"

// The name messages use: argv[0], or "tollard" when it is missing or empty.
const char* program_name(int argc, char** argv);

// Position of the command-line scan: the argument being read and the letter within it.
struct option_scanner {
    int argc;
    char** argv;
    int index;   // next argument to read (starts at 1, after the program name)
    int offset;  // next letter within argv[index]; 0 when a new argument starts
};

constexpr int scan_end = -1;

void option_scanner_start(option_scanner* scanner, int argc, char** argv);

// The next option letter, with *argument pointing at its writable argument text (null for a
// letter without one); '?' for an unknown letter, a colon, a lone "/" or a missing argument;
// scan_end at the first argument that is not a cluster (left unconsumed) or after "-" or "--"
// (consumed). scanner->index is then the first argument left over.
int short_option_scanner(option_scanner* scanner, char** argument);

// Applies one option. argument is writable: passwords are masked in place and a URL's
// credentials are rewritten. Help and version exit with status 0; every error prints its
// message to standard error and exits with status 1 (both through option_exit).
void option_switch(int key, char* argument, const char* program_name);

// Applies the whole command line in order, then refuses arguments left after the options.
// Exits as option_switch does.
void parse_command_line(int argc, char** argv);
