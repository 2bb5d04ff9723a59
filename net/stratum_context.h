// The Stratum client's state: the one connection record of the process and the pool job it
// holds. The stratum thread owns the connection and stores jobs, the workio thread sends shares
// over the socket, and miner threads build work from the job.
//
// Locks:
// - socket_lock guards every send on socket and every replacement or release of http_handle.
//   Receiving happens only in the stratum thread and takes no lock.
// - work_lock guards pending_difficulty, session_id, the extranonce fields and job.
// - Order: current_work_lock is taken before work_lock; socket_lock is never held together with
//   current_work_lock or work_lock; log_lock (inside log_message) may be taken under either.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

// The current pool job. Multi-byte fields hold the bytes in the order the pool's hex text gives
// them (most significant first); work built from the job stores them little-endian.
struct stratum_job {
    char* job_id = nullptr;          // malloc'ed; null until the first accepted notify
    // The extranonce2 value the next work carries; malloc'ed. Zeroed whenever the job id
    // changes and advanced by every work built from the job.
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
};

struct stratum_context {
    char* url = nullptr;             // "stratum+tcp://host:port" in use; malloc'ed
    CURL* http_handle = nullptr;     // owns the socket; non-null means connected
    char* connect_url = nullptr;     // "http" + the part of url from "://"; malloc'ed
    char error_text[CURL_ERROR_SIZE] = {};  // libcurl's text for the last connection attempt
    int socket = -1;                 // the connection's raw socket, captured while libcurl opens it
    size_t line_buffer_size = 0;     // capacity of line_buffer; 2048 at first, grows by 2048
    char* line_buffer = nullptr;     // received bytes not yet returned as lines; terminated
    std::mutex socket_lock;
    double pending_difficulty = 0;   // the difficulty announced last; 1.0 after each subscribe
    char* session_id = nullptr;      // offered again on the next subscribe; malloc'ed or null
    size_t extranonce1_size = 0;
    uint8_t* extranonce1 = nullptr;  // the pool's per-connection nonce prefix; malloc'ed
    size_t extranonce2_size = 0;     // extranonce2 bytes the miner must supply
    stratum_job job;
    std::mutex work_lock;
};
static_assert(CURL_ERROR_SIZE == 256);

// The process's one Stratum record, constant-initialised (zero pointers and sizes, socket -1),
// so that its locks exist before main runs; it lives until the process ends.
extern stratum_context stratum;
