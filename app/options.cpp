#include "app/options.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/config_file.h"
#include "app/help_text.h"
#include "app/url_option.h"
#include "base/state.h"
#include "net/address.h"

const char* program_name(int argc, char** argv)
{
    return argc > 0 && argv[0] && argv[0][0] ? argv[0] : "tollard";
}

void option_scanner_start(option_scanner* scanner, int argc, char** argv)
{
    *scanner = {argc, argv, 1, 0};
}

// Offset 0 tells the scanner to check the start of a new argument on its next call.
static void next_argument(option_scanner* scanner)
{
    scanner->index++;
    scanner->offset = 0;
}

// The position is kept between calls, so a cluster is handed out letter by letter. For "-qt4" the
// first call returns 'q' and leaves offset at 2; the second returns 't' with *argument pointing at
// "4" and moves on to the next argument.
int short_option_scanner(option_scanner* scanner, char** argument)
{
    *argument = nullptr;
    if (scanner->offset == 0) {
        if (scanner->index >= scanner->argc) return scan_end;
        const char* text = scanner->argv[scanner->index];
        // The index is left alone here, so parse_command_line can name the argument that stopped
        // the scan.
        if (!text || (text[0] != '-' && text[0] != '/')) return scan_end;
        if (strcmp(text, "-") == 0 || strcmp(text, "--") == 0) {
            next_argument(scanner);
            return scan_end;
        }
        // Caught before offset becomes 1, where a lone "/" has only its terminating zero and the
        // look ahead would read past it.
        if (strcmp(text, "/") == 0) {
            next_argument(scanner);
            return key_unknown;
        }
        scanner->offset = 1;
    }

    char* cluster = scanner->argv[scanner->index];
    const char letter = cluster[scanner->offset++];
    const bool cluster_done = cluster[scanner->offset] == '\0';
    // strchr would also find the colons, which are only markers, and the terminating zero, so both
    // are ruled out first.
    const char* known = letter != ':' && letter != '\0' ? strchr(option_letters, letter) : nullptr;
    if (!known || known[1] != ':') {
        // With letters still to come, index stays and the next call goes on in the same cluster.
        if (cluster_done) next_argument(scanner);
        return known ? int(letter) : int(key_unknown);
    }

    // The argument is the rest of the cluster (-t4) or else the whole next argument (-t 4),
    // whatever that begins with.
    if (!cluster_done) {
        *argument = cluster + scanner->offset;
        next_argument(scanner);
        return letter;
    }
    next_argument(scanner);
    // A final "-t" with nothing after it ends up here, and option_switch refuses the unknown key.
    if (scanner->index >= scanner->argc) return key_unknown;
    *argument = scanner->argv[scanner->index];
    next_argument(scanner);
    return letter;
}

// Returns when a hook is set, so a caller with more work to do must return right after it.
static void refuse()
{
    fputs(option_hint, stderr);
    option_exit(1);
}

// A decimal number in [low, high]: white space and a sign may lead, reading stops at the first
// non-digit and text without digits reads as 0. Anything out of range (overflow included)
// is refused with the hint line, and *out keeps its value.
static void read_number(const char* text, long low, long high, int* out)
{
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const long value = strtol(text, nullptr, 10);
    // The limits passed in all fit an int, so the conversion below loses nothing.
    if (errno == ERANGE || value < low || value > high) {
        refuse();
        return;
    }
    *out = int(value);
}

static void apply_coinbase_addr(const char* address, const char* program_name)
{
    // Size 0 means the address was not accepted. It is stored before the test, so a refused
    // address also replaces an earlier size.
    opt.payout_script_size = address_to_script(opt.payout_script, sizeof opt.payout_script, address);
    if (opt.payout_script_size == 0) {
        fprintf(stderr, "%s: invalid address -- '%s'\n", program_name, address);
        refuse();
    }
}

static void apply_coinbase_sig(const char* text, const char* program_name)
{
    // The limit counts bytes, not characters, and is checked before storing, so a refused text
    // leaves the earlier one in place.
    if (strlen(text) > 100) {
        fprintf(stderr, "%s: coinbase signature too long\n", program_name);
        refuse();
        return;
    }
    store_text(&opt.coinbase_sig, text, program_name);
}

// apply_url_option checks opt.benchmark before it sets stratum_active, so that flag ends up false
// whether the URL comes before or after this option.
static void apply_benchmark()
{
    // Benchmark work is made up locally: no server is ever asked.
    opt.benchmark = true;
    long_poll_enabled = false;
    stratum_enabled = false;
    stratum_active = false;
}

void option_switch(int key, char* argument, const char* program_name)
{
    switch (key) {
    case key_benchmark: apply_benchmark(); break;
    case key_cert: store_text(&opt.cert, argument, program_name); break;
    case key_coinbase_addr: apply_coinbase_addr(argument, program_name); break;
    case key_coinbase_sig: apply_coinbase_sig(argument, program_name); break;
    case key_config: load_config_file(argument, program_name, option_switch); break;
    case key_debug: opt.debug = true; break;
    case key_failover_retries: read_number(argument, 1, 9999, &opt.failover_retries); break;
    case key_failover_return: read_number(argument, 1, 99999, &opt.failover_return); break;
    case key_help: print_help(); break;
    case key_no_gbt: break;  // the block-template protocol is never used
    case key_no_getwork: getwork_enabled = false; break;
    case key_no_longpoll: long_poll_enabled = false; break;
    case key_no_redirect: redirect_allowed = false; break;
    case key_no_stratum: stratum_enabled = false; break;
    case key_pass:
        store_text(&opt.pass, argument, program_name);
        mask_password(argument);
        break;
    case key_protocol_dump: opt.protocol_dump = true; break;
    case key_proxy:
        // libcurl takes the proxy's credentials from the value, so they stay in the copy.
        store_text(&opt.proxy, argument, program_name);
        opt.proxy_kind = proxy_kind_of(argument);
        mask_url_password(argument);
        break;
    case key_quiet: opt.quiet = true; break;
    case key_retries: read_number(argument, -1, 9999, &opt.retries); break;
    case key_retry_pause: read_number(argument, 1, 9999, &opt.retry_pause); break;
    case key_scantime: read_number(argument, 1, 9999, &opt.scantime); break;
    case key_threads: read_number(argument, 1, 9999, &opt.threads); break;
    case key_timeout: read_number(argument, 1, 99999, &opt.timeout); break;
    case key_url: apply_url_option(argument, program_name); break;
    case key_user: store_text(&opt.user, argument, program_name); break;
    case key_userpass: apply_userpass_option(argument, program_name); break;
    case key_version: print_version(); break;
    default:
        // Unknown letters and "algo" alike: the algorithm is always M7, so naming one (even
        // m7) is refused rather than silently ignored.
        refuse();
    }
}

void parse_command_line(int argc, char** argv)
{
    const char* name = program_name(argc, argv);
    option_scanner scanner;
    option_scanner_start(&scanner, argc, argv);
    char* argument;
    int key;
    while ((key = short_option_scanner(&scanner, &argument)) != scan_end) {
        option_switch(key, argument, name);
        // Reached after a stop only when a hook is set; without one the process has already ended.
        if (options_stopped()) return;
    }
    // The scan ended before the end of argv. The options in front of the leftover argument have
    // been applied by now, and only the first leftover is named.
    if (scanner.index < argc) {
        fprintf(stderr, "%s: unsupported non-option argument -- '%s'\n", name, argv[scanner.index]);
        refuse();
    }
}
