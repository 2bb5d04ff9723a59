// The option table: every option's identifier and key (its long name), which the command line
// and the configuration file both read. Data only: it knows nothing of how options apply.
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
    key_failover_retries,
    key_failover_return,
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

// The 28 options in alphabetical order of their keys, the order a configuration file is
// applied in.
constexpr int option_count = 28;
extern const option_entry option_table[option_count];

// The letters of the command line; a letter followed by a colon takes an argument.
extern const char option_letters[];
