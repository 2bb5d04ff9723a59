// The stratum thread: owns the Stratum connection for the life of the program.
#pragma once

#include "net/stratum_context.h"

// Thread entry; record is the thread's own thread_record (index stratum_index). Waits on its
// queue for a Stratum URL, from start-up or from an HTTP server's X-Stratum header, then
// connects, subscribes and logs in (again after every failure, pausing retry-pause seconds;
// with retries of 0 or more, that many failures in a row end the program through the workio
// thread) and serves the pool's lines.
void* stratum_thread(void* record);

// Carries out what the notifies since the last call marked on the job (see on_notify): rebuilds
// current_work from the job when asked to, or when current_work is not usable (after a
// reconnection), under current_work_lock, and stamps current_work_time; then restarts every
// miner once when asked to, logging "Stratum requested work restart" for a clean job and, with
// debug on, "DEBUG: <why>, restarting miners" for the other reasons. True when current_work was
// rebuilt.
bool stratum_refresh_work(stratum_context* context);
