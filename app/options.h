// The command line: single-letter options after a hyphen or a slash, applied one at a time by
// option_switch. Every option also has a key (its long name), which only the configuration
// file uses as a member name.
#pragma once

// Option identifiers: the letter for options that have one, a number above the character
// range for those that have none. '?' stands for everything the scanner refuses.
enum option_key : int {
    key_unknown = '?',
    key_algo = 'a',
    key_config = 'c',
    key_debug = 'D',
    key_help = 'h',
    key_pass = 'p',
    key_protocol_dump = 'P',
    key_proxy = 'x',
    key_quiet = 'q',
    key_retries = 'r',
    key_retry_pause = 'R',
    key_scantime = 's',
    key_threads = 't',
    key_timeout = 'T',
    key_url = 'o',
    key_user = 'u',
    key_userpass = 'O',
    key_version = 'V',
    key_benchmark = 1000,
    key_cert,
    key_coinbase_addr,
    key_coinbase_sig,
    key_no_gbt,
    key_no_getwork,
    key_no_longpoll,
    key_no_redirect,
    key_no_stratum,
};

struct option_entry {
    const char* name;     // the key, as a configuration file names it
    int key;              // option_key
    bool takes_argument;  // a text value, or a switch
};

// The 26 options in alphabetical order of their keys, the order a configuration file is
// applied in.
constexpr int option_count = 26;
extern const option_entry option_table[option_count];

// The letters of the command line; a letter followed by a colon takes an argument.
extern const char option_letters[];

// The hint line that follows every option error.
extern const char option_hint[];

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

// Every option error, help and version end the process through option_exit. The program
// leaves option_exit_hook null, and option_exit calls exit. A harness that must live on (a
// fuzz target) sets the hook: option_exit then marks the options stopped, hands the status to
// the hook and returns, and every option function returns at once, applying nothing more,
// until options_resume.
extern void (*option_exit_hook)(int status);
void option_exit(int status);
bool options_stopped();
void options_resume();

// Applies one option. argument is writable: passwords are masked in place and a URL's
// credentials are rewritten. Help and version exit with status 0; every error prints its
// message to standard error and exits with status 1 (both through option_exit).
void option_switch(int key, char* argument, const char* program_name);

// Applies the whole command line in order, then refuses arguments left after the options.
// Exits as option_switch does.
void parse_command_line(int argc, char** argv);
