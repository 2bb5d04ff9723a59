// The stratum thread: owns the Stratum connection for the life of the program.
#pragma once

#include "net/stratum_context.h"

// Thread entry; record is the thread's own thread_record (index stratum_index). Waits on its
// queue for a Stratum URL, from start-up or from an HTTP server's X-Stratum header, then
// connects, subscribes and logs in (again after every failure, pausing retry-pause seconds;
// with retries of 0 or more, that many failures in a row end the program through the workio
// thread) and serves the pool's lines.
void* stratum_thread(void* record);

// Makes the pool's job current_work when it is a new one (another job id, current_work not
// usable after a reconnection, or the job notified again with another difficulty), under
// current_work_lock, and stamps current_work_time. When the job asks for clean work, logs
// "Stratum requested work restart" and restarts every miner; when its target is harder than
// the one current_work had, restarts every miner too (with debug on, "DEBUG: job difficulty
// raised, restarting miners"). True when current_work was rebuilt.
bool stratum_refresh_work(stratum_context* context);
