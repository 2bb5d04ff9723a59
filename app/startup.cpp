#include "app/startup.h"

#include <curl/curl.h>
#include <pthread.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "api/api_server.h"
#include "api/gpu_telemetry.h"
#include "app/options.h"
#include "base/log.h"
#include "base/queue.h"
#include "base/snapshot.h"
#include "base/state.h"
#include "gpu/devices.h"
#include "net/ca_file.h"
#include "net/longpoll.h"
#include "net/pool_keeper.h"
#include "net/pool_list.h"
#include "net/stratum_url.h"
#include "net/stratum_thread.h"
#include "work/miner.h"
#include "work/workio.h"

void print_banner()
{
    static const char stars[] = "******************************************************\n";
    fputs(stars, stdout);
    fputs("\n"
          "Vandrel-Grindwell v1.0.b2.beta\n"
          "Testing version, use it as your own risks.\n"
          "Credits:\n"
          "\tthe tollard developers: start-up, options and the work flow\n"
          "\tthe tollard developers: the getwork and Stratum clients\n"
          "\tthe tollard developers: the M7 hashes on CUDA\n"
          "\n"
          "\tSupport: report problems to the tollard developers\n"
          "\n",
          stdout);
    fputs(stars, stdout);
    fputs("\n", stdout);
    // Standard output is often a pipe or a file, which buffer fully; the banner should be
    // there even when the program is later killed.
    fflush(stdout);
}

// One miner thread drives one device, so without -t there is one per device: CUDA devices in
// the CUDA programs, logical processors on the CPU device. At least one, so that a machine
// without a usable GPU still reaches device selection and says why it cannot mine; at most
// 9999, the most threads the option takes.
static int default_thread_count()
{
    const int count = gpu_device_count();
    return count < 1 ? 1 : count > 9999 ? 9999 : count;
}

// user:pass, unless a userpass was given.
static bool complete_userpass()
{
    if (opt.userpass) return true;
    const size_t size = strlen(opt.user) + strlen(opt.pass) + 2;
    opt.userpass = static_cast<char*>(malloc(size));
    if (!opt.userpass) return false;
    snprintf(opt.userpass, size, "%s:%s", opt.user, opt.pass);
    return true;
}

// The per-miner arrays and the thread records, zero-filled; false when memory runs out.
static bool allocate_thread_state(int n)
{
    void* slots = nullptr;
    if (posix_memalign(&slots, alignof(restart_slot), sizeof(restart_slot) * size_t(n)) != 0) return false;
    restart_flags = static_cast<restart_slot*>(slots);
    for (int i = 0; i < n; i++) new (&restart_flags[i]) restart_slot{{0}};
    thread_records = static_cast<thread_record*>(calloc(size_t(n) + 3, sizeof(thread_record)));
    hash_rates = static_cast<double*>(calloc(size_t(n), sizeof(double)));
    return thread_records && hash_rates;
}

// The monitoring snapshot for n miners, the pool it starts with, and the API server when the
// configuration file asks for one; false when the server cannot start.
static bool start_monitoring(int n)
{
    snapshot_begin(n);
    if (!opt.benchmark && opt.url) {
        const stratum_transport transport = stratum_url_transport(opt.url);
        const bool tls = transport == stratum_transport::tls || strncasecmp(opt.url, "https:", 6) == 0;
        snapshot_pool_set(opt.url, stratum_active ? "stratum" : "getwork", tls);
    }
    // Only NVIDIA's GPUs have NVML to read; the name is the driver's, never taken from outside.
    const char* nvml = gpu_devices_are_nvidia() ? gpu_telemetry::nvml_library : nullptr;
    return !api_config.enabled || api_server_start(api_config, nvml);
}

enum start_result { started, no_queue, no_thread };

// Fills record index (its id and a new queue) and starts routine on it. The thread gets a
// name, so that top -H and the like show which thread is which.
static start_result start_thread(int index, void* (*routine)(void*), const char* name)
{
    thread_record* record = &thread_records[index];
    record->id = index;
    record->queue = queue_new();
    if (!record->queue) return no_queue;
    if (pthread_create(&record->handle, nullptr, routine, record) != 0) return no_thread;
    pthread_setname_np(record->handle, name);
    return started;
}

static bool any_getwork_backup()
{
    for (int i = 1; i < pool_count(); i++)
        if (!pool_at(i).stratum) return true;
    return false;
}

// Whether any pool is reached through TLS, for which libcurl's SSL layer must be set up.
static bool any_pool_over_tls()
{
    for (int i = 0; i < pool_count(); i++) {
        const char* url = pool_at(i).url;
        if (strncmp(url, "https:", 6) == 0 || stratum_url_transport(url) == stratum_transport::tls) return true;
    }
    return false;
}

// Starts the workio, longpoll, stratum and miner threads; returns the exit status of a
// failure, or 0 when all are running.
static int start_threads(int n)
{
    workio_index = n;
    start_result r = start_thread(n, workio_thread, "workio");
    if (r == no_thread) log_message(LOG_ERR, "workio thread create failed");
    if (r != started) return 1;

    // A stratum URL is served by the stratum thread alone, so long polling has nothing to do
    // unless a backup pool is a getwork node.
    if (long_poll_enabled && (!stratum_active || any_getwork_backup())) {
        long_poll_index = n + 1;
        r = start_thread(n + 1, longpoll_thread, "longpoll");
        if (r == no_thread) log_message(LOG_ERR, "longpoll thread create failed");
        if (r != started) return 1;
    }

    // With backup pools the stratum thread decides which pool is mined on, whatever kind the
    // pools are.
    if (pool_count() > 1) {
        stratum_index = n + 2;
        r = start_thread(n + 2, pool_keeper_thread, "stratum");
        if (r == no_thread) log_message(LOG_ERR, "stratum thread create failed");
        if (r != started) return 1;
    } else if (stratum_enabled) {
        stratum_index = n + 2;
        r = start_thread(n + 2, stratum_thread, "stratum");
        if (r == no_thread) log_message(LOG_ERR, "stratum thread create failed");
        if (r != started) return 1;
        if (stratum_active) {
            // The stratum thread owns the copy once it is queued.
            char* url = strdup(opt.url);
            if (!url) return 1;
            if (!queue_push(thread_records[stratum_index].queue, url)) {
                free(url);
                return 1;
            }
        }
    }

    for (int i = 0; i < n; i++) {
        char name[32];  // "miner 9999" at most, within the 15 characters a thread name has
        snprintf(name, sizeof name, "miner %d", i);
        r = start_thread(i, miner_thread, name);
        if (r == no_thread) log_message(LOG_ERR, "thread %d create failed", i);
        if (r != started) return 1;
    }
    return 0;
}

// libcurl would read a CA file only at each TLS connection, and fail every one of them
// (retried for ever by default): a file that cannot serve is a start-up error. True for none.
static bool cert_file_serves(const char* path, int argc, char** argv)
{
    std::string problem;
    if (!path || ca_file_check(path, &problem)) return true;
    fprintf(stderr, "%s: cert file '%s' %s\n", program_name(argc, argv), path, problem.c_str());
    fputs(option_hint, stderr);
    return false;
}

int tollard_main(int argc, char** argv)
{
    // Stored strings are private copies; a new value frees the old one.
    free(opt.user);
    free(opt.pass);
    opt.user = strdup("");
    opt.pass = strdup("");
    if (!opt.user || !opt.pass) return 1;

    parse_command_line(argc, argv);

    if (!opt.benchmark && !opt.url) {
        fprintf(stderr, "%s: no URL supplied\n", program_name(argc, argv));
        fputs(option_hint, stderr);
        return 1;
    }
    if (!cert_file_serves(opt.cert, argc, argv)) return 1;
    if (!complete_userpass()) return 1;
    if (!opt.benchmark && !pool_list_complete()) return 1;
    // A backup pool's own CA file would fail only once the miner moves to that pool.
    for (int i = 1; i < pool_count(); i++)
        if (!cert_file_serves(pool_at(i).cert, argc, argv)) return 1;

    // The five locks (log_lock, meter_lock and current_work_lock in base/state.cpp, socket_lock
    // and work_lock in the stratum context) are constant-initialised: they exist before main
    // runs, so there is nothing left to create here.

    // The https test is case-sensitive on purpose: only a URL written "https:" asks for the
    // SSL layer there. A Stratum URL over TLS needs it too (its scheme is compared ignoring
    // case, as everywhere else).
    const bool ssl = opt.benchmark || (opt.url && strncmp(opt.url, "https:", 6) == 0) ||
                     stratum_url_transport(opt.url) == stratum_transport::tls || (pool_count() > 1 && any_pool_over_tls());
    if (curl_global_init(ssl ? CURL_GLOBAL_ALL : CURL_GLOBAL_WIN32) != CURLE_OK) {
        log_message(LOG_ERR, "CURL initialization failed");
        return 1;
    }

    print_banner();

    if (opt.threads == 0) opt.threads = default_thread_count();
    const int n = opt.threads;

    if (!allocate_thread_state(n)) return 1;
    if (!start_monitoring(n)) return 1;
    const int status = start_threads(n);
    if (status != 0) return status;

    log_message(LOG_INFO, "%d miner threads started, using '%s' algorithm.", n, "m7");

    // A supervisor or script must tell a pool or node that failed from a clean end.
    void* workio_end = nullptr;
    pthread_join(thread_records[workio_index].handle, &workio_end);
    log_message(LOG_INFO, "workio thread dead, exiting.");
    api_server_stop();
    return workio_status(workio_end);
}
