// The workio thread: every getwork fetch and share submission, one request at a time. Its end
// ends the program.
#pragma once

#include <curl/curl.h>

#include <cstdint>

#include "base/work.h"

// The process exit statuses the end of the workio thread calls for: 1 when it could not start
// (as for the other start-up errors), 2 when it stopped because the pool or node failed.
constexpr int exit_start_failed = 1;
constexpr int exit_upstream_failed = 2;

// Thread entry; record is the thread's own thread_record (index workio_index). Serves
// workio_request items from its queue until it takes a null item or a request uses up its
// retries, then freezes its queue and returns. Its thread result carries the exit status its
// end calls for (workio_status reads it).
void* workio_thread(void* record);

inline void* workio_result(int status)
{
    return reinterpret_cast<void*>(intptr_t(status));
}
inline int workio_status(void* thread_result)
{
    return int(reinterpret_cast<intptr_t>(thread_result));
}

// Fetches getwork work for the request's requester and pushes it onto the requester's queue;
// after a switch to Stratum the pushed work is all zero. Retries a failed attempt after
// retry-pause seconds, up to the retries option (-1: without limit). False ends the thread.
bool fetch_upstream_work(const workio_request* request, CURL* handle);

// Submits the request's work, retrying a failed exchange like a fetch. False ends the thread.
bool submit_with_retries(const workio_request* request, CURL* handle);
