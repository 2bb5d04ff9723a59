// A miner thread: drives one GPU through scans of the current work.
#pragma once

#include <cstdint>

// A miner's share of the 32-bit search counter nonce_hi: it starts at start and is used up
// once nonce_hi reaches range_end. The last 32 values in front of the next share's start
// belong to no share.
struct nonce_share {
    uint32_t start;
    uint32_t range_end;
};

// The share of miner id among threads miners (0 <= id < threads).
nonce_share miner_nonce_share(int id, int threads);

// Thread entry; record is the thread's own thread_record (index 0 to threads-1, which is also
// its CUDA device number).
void* miner_thread(void* record);
