// A miner thread: drives one GPU through scans of the current work.
#pragma once

// Thread entry; record is the thread's own thread_record (index 0 to threads-1, which is also
// its CUDA device number).
void* miner_thread(void* record);
