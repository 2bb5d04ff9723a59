// The workio thread: every getwork fetch and share submission, one request at a time. Its end
// ends the program.
#pragma once

// Thread entry; record is the thread's own thread_record (index workio_index). Serves
// workio_request items from its queue until it takes a null item, then freezes its queue and
// returns.
void* workio_thread(void* record);
