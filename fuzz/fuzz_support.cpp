/*
 * Holds the state and checks that fuzz targets share around a run of the option code.
 * start_option_run installs record_exit and clears the record, so it must come before options are
 * applied; check_option_values then inspects the resulting globals. A failed check prints its
 * condition and aborts.
 */
#include "fuzz/fuzz_support.h"

#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/options.h"
#include "base/state.h"

void fuzz_check_failed(const char* what, const char* file, int line)
{
    fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    abort();
}

option_exit_record option_exits;

// Returns to its caller, unlike a real exit, so a second exit in one run shows up as a count of 2.
static void record_exit(int status)
{
    option_exits.count++;
    option_exits.status = status;
}

void start_option_run()
{
    option_exit_hook = record_exit;
    option_exits = {};
    options_resume();
}

// The authority of a URL: after "://" up to the first "/", "?" or "#".
static bool authority_has_at(const char* url)
{
    const char* start = strstr(url, "://");
    start = start ? start + 3 : url;
    const size_t length = strcspn(start, "/?#");
    return memchr(start, '@', length) != nullptr;
}

void check_option_values()
{
    FUZZ_CHECK(opt.threads == 0 || (opt.threads >= 1 && opt.threads <= 9999));
    FUZZ_CHECK(opt.retries >= -1 && opt.retries <= 9999);
    FUZZ_CHECK(opt.retry_pause >= 1 && opt.retry_pause <= 9999);
    FUZZ_CHECK(opt.scantime >= 1 && opt.scantime <= 9999);
    FUZZ_CHECK(opt.timeout == 0 || (opt.timeout >= 1 && opt.timeout <= 99999));
    FUZZ_CHECK(!opt.coinbase_sig || strlen(opt.coinbase_sig) <= 100);
    FUZZ_CHECK(opt.payout_script_size <= sizeof opt.payout_script);
    FUZZ_CHECK(opt.user && opt.pass);
    if (opt.url) {
        FUZZ_CHECK(strncasecmp(opt.url, "http://", 7) == 0 || strncasecmp(opt.url, "https://", 8) == 0 ||
                   strncasecmp(opt.url, "stratum+tcp://", 14) == 0 || strncasecmp(opt.url, "stratum+ssl://", 14) == 0 ||
                   strncasecmp(opt.url, "stratum+tls://", 14) == 0);
        FUZZ_CHECK(!authority_has_at(opt.url));
    }
    // Seven letters are enough here, since the scheme check above has already limited what can
    // follow "stratum".
    const bool stratum_url = opt.url && strncasecmp(opt.url, "stratum", 7) == 0;
    FUZZ_CHECK(stratum_active == (stratum_url && !opt.benchmark));
    if (opt.benchmark) FUZZ_CHECK(!long_poll_enabled && !stratum_enabled);
}

const char* memory_file_write(memory_file* file, const uint8_t* data, size_t size)
{
    // The descriptor stays open between calls because the path names it by number; later calls
    // reuse both.
    if (file->fd < 0) {
        file->fd = memfd_create("tollard-fuzz", 0);
        FUZZ_CHECK(file->fd >= 0);
        snprintf(file->path, sizeof file->path, "/proc/self/fd/%d", file->fd);
    }
    // Emptying the file first keeps a 3-byte input from being followed by the tail of an earlier
    // 10-byte one. With size 0 the write is skipped, so data may be null.
    FUZZ_CHECK(ftruncate(file->fd, 0) == 0);
    FUZZ_CHECK(size == 0 || pwrite(file->fd, data, size, 0) == ssize_t(size));
    return file->path;
}
