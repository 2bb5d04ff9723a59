#include "app/help_text.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>

#include "app/option_exit.h"

// The algorithm lines stay for the users who know them; the program always mines M7.
const char help_text[] =
    "Usage: tollard [OPTIONS]\n"
    "Options:\n"
    "  -a, --algo=ALGO       specify the algorithm to use\n"
    "                          scrypt    scrypt(1024, 1, 1)\n"
    "                          scrypt:N  scrypt(N, 1, 1)\n"
    "                          sha256d   SHA-256d\n"
    "                          m7        M7 PoW (default)\n"
    "  -o, --url=URL         URL of mining server\n"
    "  -O, --userpass=U:P    username:password pair for mining server\n"
    "  -u, --user=USERNAME   username for mining server\n"
    "  -p, --pass=PASSWORD   password for mining server\n"
    "      --cert=FILE       certificate for mining server using SSL\n"
    "  -x, --proxy=[PROTOCOL://]HOST[:PORT]  connect through a proxy\n"
    "  -t, --threads=N       number of miner threads (default: number of processors)\n"
    "  -r, --retries=N       number of times to retry if a network call fails\n"
    "                          (default: retry indefinitely)\n"
    "  -R, --retry-pause=N   time to pause between retries, in seconds (default: 30)\n"
    "  -T, --timeout=N       timeout for long polling, in seconds (default: none)\n"
    "  -s, --scantime=N      upper bound on time spent scanning current work when\n"
    "                          long polling is unavailable, in seconds (default: 5)\n"
    "      --coinbase-addr=ADDR  payout address for solo mining\n"
    "      --coinbase-sig=TEXT  data to insert in the coinbase when possible\n"
    "      --no-longpoll     disable long polling support\n"
    "      --no-getwork      disable getwork support\n"
    "      --no-gbt          disable getblocktemplate support\n"
    "      --no-stratum      disable X-Stratum support\n"
    "      --no-redirect     ignore requests to change the URL of the mining server\n"
    "  -q, --quiet           disable per-thread hashmeter output\n"
    "  -D, --debug           enable debug output\n"
    "  -P, --protocol-dump   verbose dump of protocol-level activities\n"
    "      --benchmark       run in offline benchmark mode\n"
    "  -c, --config=FILE     load a JSON-format configuration file\n"
    "  -V, --version         display version information and exit\n"
    "  -h, --help            display this help text and exit\n"
    ;

// The result stays valid for the life of the program and must not be freed.
const char* build_date()
{
    // __DATE__ pads a one-digit day with a space ("Aug  3 2014"); the version text prints the
    // day without the padding ("Aug 3 2014").
    static char text[sizeof __DATE__];
    // Static storage starts zeroed, so an empty first byte means the date has not been built yet;
    // later calls skip the loop.
    if (!text[0]) {
        const char* date = __DATE__;
        size_t j = 0;
        for (size_t i = 0; date[i]; i++) {
            // Skips a space when the last character copied was one too. In "Aug  3 2014" the space
            // at i = 4 is dropped because text[3] is already a space, which leaves 10 characters.
            // The test j > 0 keeps text[j - 1] inside the array.
            if (date[i] == ' ' && j > 0 && text[j - 1] == ' ') continue;
            text[j++] = date[i];
        }
        // At most 11 characters are copied and text has 12 bytes, so the terminator fits.
        text[j] = '\0';
    }
    return text;
}

void print_help()
{
    // fputs adds no line end of its own; the text brings its last one.
    fputs(help_text, stdout);
    option_exit(0);
}

void print_version()
{
    printf("veltrum 2.4\n built on %s\n features:\n", build_date());
    // This runs while options are parsed, before tollard_main calls curl_global_init, so only
    // libcurl calls that work without that set-up belong here. The string belongs to libcurl and
    // is not freed.
    printf("%s\n", curl_version());
    option_exit(0);
}
