// The work record: one unit of mining work, and the request record miners send to the workio
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct thread_record;

struct work {
    // The block header: bytes 0..121 are the M7 header, bytes 122..127 stay zero. Bytes 0..115
    // (everything in front of nonce_hi) decide whether two works are the same work.
    alignas(8) uint8_t data[128];
    // The share target: a 256-bit little-endian number, eight 32-bit words, word 7 on top.
    alignas(8) uint8_t target[32];
    char* job_id;               // owned; stratum job id, null for getwork and benchmark work
    size_t extranonce2_size;    // bytes in extranonce2
    uint8_t* extranonce2;       // owned; null when there is none
    // The pool (its index in the pool list) and the serial of the pool session the work came
    // from: a share goes to that pool only, and only while that session lasts.
    int32_t pool;
    uint32_t pool_serial;
};

// Copies every field of source into destination, then gives destination its own copies of
// job_id and extranonce2 (when present). Returns false when a copy could not be allocated.
// destination and source are two different records.
bool duplicate_work(work* destination, const work* source);

// Frees the owned parts of a work record (not the record) and nulls them.
void release_work(work* w);

enum workio_kind : int32_t { fetch = 0, submit = 1 };

struct workio_request {
    int32_t kind;               // fetch or submit
    thread_record* requester;   // the answer to a fetch goes onto its queue
    struct work* work;          // submit: a heap work owned by the request; fetch: null
};

// Frees a request; for a submit request also its work's owned parts and the work record.
void free_workio_request(workio_request* request);
