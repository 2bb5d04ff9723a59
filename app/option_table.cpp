#include "app/option_table.h"

const option_entry option_table[option_count] = {
    {"algo", key_algo, true},
    {"benchmark", key_benchmark, false},
    {"cert", key_cert, true},
    {"coinbase-addr", key_coinbase_addr, true},
    {"coinbase-sig", key_coinbase_sig, true},
    {"config", key_config, true},
    {"debug", key_debug, false},
    {"failover-retries", key_failover_retries, true},
    {"failover-return", key_failover_return, true},
    {"help", key_help, false},
    {"no-gbt", key_no_gbt, false},
    {"no-getwork", key_no_getwork, false},
    {"no-longpoll", key_no_longpoll, false},
    {"no-redirect", key_no_redirect, false},
    {"no-stratum", key_no_stratum, false},
    {"pass", key_pass, true},
    {"protocol-dump", key_protocol_dump, false},
    {"proxy", key_proxy, true},
    {"quiet", key_quiet, false},
    {"retries", key_retries, true},
    {"retry-pause", key_retry_pause, true},
    {"scantime", key_scantime, true},
    {"threads", key_threads, true},
    {"timeout", key_timeout, true},
    {"url", key_url, true},
    {"user", key_user, true},
    {"userpass", key_userpass, true},
    {"version", key_version, false},
};

const char option_letters[] = "a:c:Dhp:Px:qr:R:s:t:T:o:u:O:V";
