// The stratum thread: owns the Stratum connection for the life of the program.
#pragma once

// Thread entry; record is the thread's own thread_record (index stratum_index). Waits on its
// queue for a Stratum URL, from start-up or from an HTTP server's X-Stratum header.
void* stratum_thread(void* record);
