// The longpoll thread: holds a long-poll request open on the server and installs the work it
// pushes.
#pragma once

// Thread entry; record is the thread's own thread_record (index long_poll_index). Waits on its
// queue for the long-poll path that the HTTP client finds in a server reply, then polls it
// until a request fails (and waits for a new path), the miner switches to Stratum, or its
// queue is frozen.
void* longpoll_thread(void* record);

// The URL to poll for path: path itself when it holds "://", else url and path joined by
// exactly one "/". malloc'ed, null when memory runs out.
char* long_poll_url(const char* url, const char* path);
