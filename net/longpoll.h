// The longpoll thread: holds a long-poll request open on the server and installs the work it
// pushes.
#pragma once

// Thread entry; record is the thread's own thread_record (index long_poll_index). Waits on its
// queue for the long-poll path that the HTTP client finds in a server reply.
void* longpoll_thread(void* record);
