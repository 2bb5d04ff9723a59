// The Stratum client's state: the one connection record of the process and the pool job it
// holds. The stratum thread owns the connection and stores jobs, the workio thread sends shares
// over the socket, and miner threads build work from the job.
//
// Locks:
// - socket_lock guards every send on socket and every replacement or release of http_handle.
//   Receiving happens only in the stratum thread and takes no lock.
// - work_lock guards pending_difficulty, session_id, the extranonce fields, job and live_jobs.
// - Order: current_work_lock is taken before work_lock; socket_lock is never held together with
//   current_work_lock or work_lock; log_lock (inside log_message) may be taken under either.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "base/work.h"
#include "net/pool_list.h"
#include "gpu/m7_header.h"

// The current pool job. Multi-byte fields hold the bytes in the order the pool's hex text gives
// them (most significant first); work built from the job stores them little-endian.
struct stratum_job {
    char* job_id = nullptr;          // malloc'ed; null until the first accepted notify
    // The extranonce2 value the next work carries; malloc'ed. Advanced by every work built
    // from any job and kept when the job changes, so that within the pool session no job id
    // (one that comes again after others, or after a clean job voided it) gets a value twice
    // until the counter wraps. Zeroed only when a subscription changes the size.
    uint8_t* extranonce2 = nullptr;
    // Bytes in extranonce2. A new subscription may change the context's extranonce2_size while
    // this job is still held, so the buffer's own length is kept here and compared with it.
    size_t extranonce2_size = 0;
    bool clean = false;              // miners must abandon older work at once
    double difficulty = 0;           // pending_difficulty at the time of the notify
    uint8_t hdr_a[32] = {};          // header bytes 0-31
    uint8_t hdr_b[32] = {};          // header bytes 32-63
    uint8_t hdr_c[32] = {};          // header bytes 64-95
    uint8_t hdr_e[8] = {};           // the notify's integer sign-extended, big-endian; bytes 104-111
    uint8_t hdr_d[8] = {};           // big-endian; header bytes 96-103
    uint8_t hdr_f[2] = {};           // big-endian; header bytes 120-121
    // What the notifies since the stratum thread last turned the job into current_work ask of
    // it: current_work must be rebuilt (a new job, new content or another difficulty), and why
    // every miner must be restarted (stratum_restart_reason bits). Set by the notify itself, not
    // found later by comparing with current_work: a miner whose share ran out may already have
    // built current_work from the new job, and the restart must not be lost with that.
    bool rebuild = false;
    unsigned restart = 0;
};

// Why a notify restarts every miner.
enum stratum_restart_reason : unsigned {
    restart_clean = 1,     // a clean job voided the others
    restart_target = 2,    // the job's difficulty changed: the target of the work in hand is wrong
    restart_content = 4,   // the job id came again with new content: the old content is void
    restart_evicted = 8,   // a job miners may still hold left the bounded job table
};

// The jobs of the connection the pool still takes shares for, each with the difficulty the pool
// last attached to it and the layout of its work. A pool keeps its older jobs valid when it
// sends a new one, until a clean job voids every other job id or the connection changes (a new
// subscription may bring another extranonce1 or session).
//
// A miner stays on a job until its scan ends (up to a minute) even when newer non-clean jobs
// have come, so the table keeps a job for stratum_live_job_keep seconds after a newer one
// replaced it: by then every miner has moved on. Bounded all the same, against a pool that
// floods notifies: at most stratum_live_job_limit jobs and stratum_live_job_id_bytes of job ids
// (the newest job always stays); a job pushed out earlier than its time may still be in a
// miner's hands, and the notify that pushed it out restarts every miner.
constexpr size_t stratum_live_job_limit = 1024;
constexpr size_t stratum_live_job_id_bytes = 256 * 1024;
constexpr int64_t stratum_live_job_keep = 120;  // seconds
struct stratum_live_job {
    char* job_id = nullptr;          // malloc'ed
    double difficulty = 0;           // the difficulty of the job's last notify
    int64_t notified = 0;            // monotonic seconds of the job's last notify
    // The job's header with a zero nonce field: a share's bytes 0-111 and 120-121 must be these.
    uint8_t layout[m7_header_size] = {};
};
struct stratum_job_table {
    // A ring: entry i (0 = the oldest notify) is entries[(first + i) % stratum_live_job_limit].
    stratum_live_job entries[stratum_live_job_limit] = {};
    size_t first = 0;
    size_t count = 0;
    size_t id_bytes = 0;             // the job ids' lengths, added up
};

// What a pool may make the client hold or wait for. A pool (or a path) that sends bytes without
// a newline must not take the memory, and one that never answers must not hold the session.
// The defaults are far above what real pools need: a notify with a long job id still fits.
// Tests and fuzz targets set smaller ones in their context.
constexpr size_t stratum_line_limit = size_t(16) << 20;  // bytes of one line, newline not counted
struct stratum_limits {
    size_t line_bytes = stratum_line_limit;  // a longer line drops the connection
    int log_in_seconds = 30;                 // for the answer to mining.authorize, as for the subscribe
    int connect_seconds = 30;                // TCP connection and, inside TLS, the handshake
};

struct stratum_context {
    char* url = nullptr;             // "stratum+tcp://host:port" (or stratum+ssl, stratum+tls) in use; malloc'ed
    CURL* http_handle = nullptr;     // owns the socket; non-null means connected
    char* connect_url = nullptr;     // "http" (TLS: "https") + the part of url from "://"; malloc'ed
    char error_text[CURL_ERROR_SIZE] = {};  // libcurl's text for the last connection attempt
    int socket = -1;                 // the connection's raw socket, captured while libcurl opens it
    // The connection runs inside TLS: libcurl holds the TLS session, so every byte goes through
    // curl_easy_send and curl_easy_recv (receives too under socket_lock, as one TLS session must
    // not be read and written at once); the raw socket only serves readiness waits. Set with
    // socket under socket_lock.
    bool tls = false;
    // Received bytes not yet returned as lines, line_buffer_length of them (a zero byte among
    // them counts like any other), followed by a terminator. line_buffer_size is the capacity:
    // 2048 at first, growing in steps of 2048 and, past 64 KiB, by doubling; a buffer that a
    // huge line made large is given back once the line is gone. line_buffer_scanned bytes at
    // the front are known to hold no newline, so each received byte is looked at once.
    size_t line_buffer_size = 0;
    char* line_buffer = nullptr;
    size_t line_buffer_length = 0;
    size_t line_buffer_scanned = 0;
    stratum_limits limits;
    std::mutex socket_lock;
    double pending_difficulty = 0;   // the difficulty announced last; 1.0 after each subscribe
    char* session_id = nullptr;      // offered again on the next subscribe; malloc'ed or null
    size_t extranonce1_size = 0;
    uint8_t* extranonce1 = nullptr;  // the pool's per-connection nonce prefix; malloc'ed
    size_t extranonce2_size = 0;     // extranonce2 bytes the miner must supply
    stratum_job job;
    stratum_job_table live_jobs;     // the jobs shares may still be sent for
    std::mutex work_lock;
    // The pool the connection serves: its proxy and CA file (null members are the options',
    // -x and cert), and, under work_lock, its index and session serial, which every work built
    // from the job carries.
    pool_route route;
    int pool = 0;
    uint32_t pool_serial = 0;
};
static_assert(CURL_ERROR_SIZE == 256);

// Job table operations; the caller holds work_lock of the table's context.
// What a notify did to the table besides noting its job.
struct live_jobs_change {
    bool voided = false;             // a clean notify voided other jobs
    bool evicted = false;            // the bounds pushed out a job replaced less than stratum_live_job_keep ago
};
// A notify of job_id (taken over: malloc'ed, freed here when it is not kept) with the
// difficulty it brings and the layout of its work, at monotonic time now (seconds): the job
// becomes the newest live one (an entry it had is replaced); a clean notify voids every other
// job first; jobs replaced stratum_live_job_keep seconds ago or more are forgotten, and the
// bounds push out the oldest.
live_jobs_change live_jobs_note(stratum_job_table* table, char* job_id, double difficulty, bool clean,
                                const uint8_t layout[m7_header_size], int64_t now);
// Every job void: a new subscription.
void live_jobs_clear(stratum_job_table* table);
// The live entry of job_id, or null when the pool has voided it or never sent it.
const stratum_live_job* live_jobs_find(const stratum_job_table* table, const char* job_id);
// Entry index of the table, 0 being the job notified longest ago; index < count.
const stratum_live_job* live_jobs_at(const stratum_job_table* table, size_t index);

// The connection is to serve another pool, or the pool in a new session: the job, every live
// job, the session id (never offered to another pool), extranonce1 and the pending difficulty
// go, and the context takes pool and serial, under work_lock. No work can be built from it
// until the new pool's first job.
void stratum_forget_session(stratum_context* context, int pool, uint32_t serial);

// Whether the pool still takes a share of w, a work built from one of its jobs: its job id is
// live, its header is the layout of that job's work (bytes 0-111 and 120-121: the pool may send
// a job id again with new content), it carries the connection's current extranonce1 from byte
// 112 and extranonce2 of the connection's size. When it is, *difficulty is the one the pool last
// attached to the job. Takes work_lock.
bool stratum_share_is_live(stratum_context* context, const work* w, double* difficulty);

// The process's one Stratum record, constant-initialised (zero pointers and sizes, socket -1),
// so that its locks exist before main runs; it lives until the process ends.
extern stratum_context stratum;
