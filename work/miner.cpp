#include "work/miner.h"

#include <cstdlib>

#include "app/state.h"
#include "work/queue.h"
#include "work/work.h"

void* miner_thread(void* record)
{
    auto* self = static_cast<thread_record*>(record);

    // Start-up of the thread belongs here, before the first scan: the idle scheduling priority
    // and the set-up of CUDA device self->id with its gpu_context.

    // Until the scan loop exists the thread only takes what arrives on its queue: the answers
    // to its fetches, heap work records it owns.
    for (;;) {
        auto* answer = static_cast<work*>(queue_pop(self->queue, nullptr));
        if (!answer) continue;
        release_work(answer);
        free(answer);
    }
    return nullptr;
}
