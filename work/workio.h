// The workio thread: every getwork fetch and share submission, one request at a time. Its end
// ends the program.
#pragma once

#include <curl/curl.h>

#include "base/work.h"

// Thread entry; record is the thread's own thread_record (index workio_index). Serves
// workio_request items from its queue until it takes a null item or a request uses up its
// retries, then freezes its queue and returns.
void* workio_thread(void* record);

// Fetches getwork work for the request's requester and pushes it onto the requester's queue;
// after a switch to Stratum the pushed work is all zero. Retries a failed attempt after
// retry-pause seconds, up to the retries option (-1: without limit). False ends the thread.
bool fetch_upstream_work(const workio_request* request, CURL* handle);

// Submits the request's work, retrying a failed exchange like a fetch. False ends the thread.
bool submit_with_retries(const workio_request* request, CURL* handle);
